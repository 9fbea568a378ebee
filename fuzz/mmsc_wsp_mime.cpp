// Fuzz target: a WSP multipart entry through both converters (MIME with and
// without a boundary, the form post) and a Content-Type value through
// DecodeWSPContentType. Properties: no header line of the output holds a
// bare CR or LF inside it; the content type is one line; the text decoder
// keeps to its output size.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_wsp_mime.h"

namespace {

void CheckHeaders(const std::string& headers) {
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = headers.substr(at, end - at);
    FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    at = end + 2;
  }
}

void Check(const std::optional<mmsc::MIMEConversion>& m) {
  if (!m) return;
  CheckHeaders(m->headers);
  FUZZ_CHECK(m->contentType.find('\r') == std::string::npos && m->contentType.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string entry(reinterpret_cast<const char*>(data), size);
  const uint8_t* e = reinterpret_cast<const uint8_t*>(entry.data());
  Check(mmsc::ConvertWSPPartToMIME(e, entry.size(), "b-1", true));
  Check(mmsc::ConvertWSPPartToMIME(e, entry.size(), "", false));
  Check(mmsc::ConvertWSPPartToFormData(e, entry.size(), "b-2"));
  FUZZ_CHECK(mmsc::DecodeWSPContentType(e, e + entry.size(), 64).size() <= 63);
  return 0;
}
