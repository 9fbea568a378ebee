// Fuzz target: template texts with @@V@@ placeholders and widths (":N",
// ":-N", huge N) filled by the three replacements. Input: the template,
// a NUL, the value. Properties: the result keeps to the buffer; the buffer
// past it is untouched.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  std::string text = NextFuzzField(p, end);
  std::string value = NextFuzzField(p, end);
  const size_t maxLength = text.size() + 1 + size % 200;
  for (int kind = 0; kind < 4; ++kind) {
    std::string buffer = text;
    buffer.resize(maxLength + 8, '\x55');
    buffer[text.size()] = '\0';
    if (kind == 0) mmsc::ReplaceText(buffer.data(), "@@V@@", value.c_str(), maxLength);
    if (kind == 1) mmsc::ReplaceTextXMLEscaped(buffer.data(), "@@V@@", value.c_str(), maxLength);
    if (kind == 2) mmsc::ReplaceTextXMLEscaped(buffer.data(), "@@V@@", value.c_str(), maxLength, true);
    if (kind == 3) mmsc::ReplaceTextURLEncoded(buffer.data(), "@@V@@", value.c_str(), maxLength);
    FUZZ_CHECK(std::string(buffer.c_str()).size() <= maxLength - 1);
    for (size_t i = maxLength; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == '\x55');
  }
  return 0;
}
