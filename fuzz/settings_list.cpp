// Fuzz target: the settings list parser of the MMS service centre. The
// output always ends in an empty entry inside the buffer, holds as many
// entries as it says, and none of them is empty or holds ',' or ';'.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // a value read from a file holds no NUL
  size_t outSize = 2 + data[0] % 64;
  if (data[0] & 0x80) outSize = mmsc::kSettingsListSize;
  std::string out(outSize + 8, '\x55');
  size_t count = mmsc::ParseSettingsList(text.c_str(), out.data(), outSize);
  FUZZ_CHECK(out.compare(outSize, 8, std::string(8, '\x55')) == 0);  // nothing written past the buffer
  size_t seen = 0, at = 0;
  while (at < outSize && out[at] != '\0') {
    size_t len = std::strlen(out.c_str() + at);
    FUZZ_CHECK(at + len < outSize);
    std::string entry = out.substr(at, len);
    FUZZ_CHECK(entry.find_first_of(",;") == std::string::npos);
    ++seen;
    at += len + 1;
  }
  FUZZ_CHECK(at < outSize);
  FUZZ_CHECK(seen == count);
  return 0;
}
