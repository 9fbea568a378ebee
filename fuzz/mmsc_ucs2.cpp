// Fuzz target: UCS-2 code units (the input's octet pairs, in machine
// order) to UTF-8. Properties: the output keeps to size - 7 bytes and is
// valid UTF-8 (no surrogate encoded on its own).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> units(size / 2 + 1, 0);
  if (size >= 2) std::memcpy(units.data(), data, size / 2 * 2);
  const size_t limit = 8 + size % 64;
  std::string out = mmsc::UCS2ToUTF8(units.data(), limit);
  FUZZ_CHECK(out.size() <= limit - 7);
  for (size_t i = 0; i + 1 < out.size(); ++i)
    FUZZ_CHECK(!(static_cast<uint8_t>(out[i]) == 0xED && static_cast<uint8_t>(out[i + 1]) >= 0xA0));
  return 0;
}
