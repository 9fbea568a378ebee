// Fuzz target: single-line base64 values (Basic authentication, SMTP AUTH).
// Property: the output keeps to its size and holds no NUL.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_mime_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const size_t outSize = 1 + size % 100;
  std::string out = mmsc::Base64DecodeString(text.c_str(), outSize);
  FUZZ_CHECK(out.size() <= outSize - 1 && out.find('\0') == std::string::npos);
  FUZZ_CHECK(mmsc::Base64DecodeString(mmsc::Base64EncodeWithLineBreaks(text.substr(0, 57)).c_str(), 100) ==
             text.substr(0, std::min<size_t>(57, text.size())));
  return 0;
}
