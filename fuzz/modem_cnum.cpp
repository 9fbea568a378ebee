// Fuzz target: the +CNUM answer: the own number is "+" and at most 50
// digits, or nothing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/modem_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string number = gw::ParseCNUMNumber(text.c_str());
  FUZZ_CHECK(number.empty() || (number[0] == '+' && number.size() >= 2 && number.size() <= 51));
  for (size_t i = 1; i < number.size(); ++i) FUZZ_CHECK(number[i] >= '0' && number[i] <= '9');
  return 0;
}
