// Fuzz target: mail header texts through both RFC 2047 decoders. Properties:
// DecodeRFC2047ToUTF8 keeps within its size; the Encoded-string-value has a
// length octet that matches what follows.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::string utf8 = text;
  mmsc::DecodeRFC2047ToUTF8(utf8, 250);
  FUZZ_CHECK(utf8.size() <= 249);
  std::string value = mmsc::ConvertRFC2047ToMMSEncodedString(text);
  if (!value.empty() && static_cast<uint8_t>(value[0]) <= 30 && value.back() == '\0' && value != text) {
    FUZZ_CHECK(static_cast<size_t>(static_cast<uint8_t>(value[0])) == value.size() - 1);
  }
  return 0;
}
