// Fuzz target: XML character references and escaping. Properties: decoding
// never lengthens the text; escaping only grows the text.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded = text;
  mmsc::DecodeXMLEntities(decoded);
  FUZZ_CHECK(decoded.size() <= text.size());
  std::string escaped = text;
  mmsc::EscapeXMLText(escaped);
  FUZZ_CHECK(escaped.size() >= text.size() && escaped.size() <= text.size() * 6);
  std::string back = escaped;
  mmsc::DecodeXMLEntities(back);
  FUZZ_CHECK(back == text || text.find('&') != std::string::npos);
  mmsc::XMLEscapeValue(text, size % 7, size % 2, size % 3 == 0);
  return 0;
}
