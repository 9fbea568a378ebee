// Fuzz target: the +CSCA answer: a service centre number is "+" and digits
// of 6 to 49 characters, or nothing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/modem_answers.h"
#include "gateway/delivery/modem/sms_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string number = gw::ParseCSCANumber(text.c_str());
  FUZZ_CHECK(number.empty() || (number.size() >= 6 && number.size() <= 49));
  for (size_t i = 0; i < number.size(); ++i)
    FUZZ_CHECK((number[i] >= '0' && number[i] <= '9') || (i == 0 && number[i] == '+'));
  // A learned number goes into every PDU: it must always encode.
  if (!number.empty()) FUZZ_CHECK(!gw::EncodeAddressField(number.c_str()).empty());
  return 0;
}
