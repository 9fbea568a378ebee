// Fuzz target: the HTTP-style reply builder over whatever the WSP reply
// decoder takes from the input, and the request side (an HTTP-style request
// text to a WSP method PDU). The reply text keeps one head: no CR or LF
// from the input inside a header line, the body exactly as decoded.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/wsp_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  if (std::optional<core::WSPReply> reply = core::DecodeWSPReply(copy.get(), size)) {
    std::string text = core::BuildHTTPReplyText(*reply);
    size_t head = text.find("\r\n\r\n");
    FUZZ_CHECK(head != std::string::npos);
    FUZZ_CHECK(text.size() - head - 4 == reply->body.size());
    std::string lines = text.substr(0, head + 2);
    for (size_t at = 0; at < lines.size();) {
      size_t end = lines.find("\r\n", at);
      FUZZ_CHECK(end != std::string::npos && end > at);
      FUZZ_CHECK(lines.substr(at, end - at).find_first_of("\r\n") == std::string::npos);
      at = end + 2;
    }
  }
  if (std::optional<core::HTTPRequestText> request = core::ParseHTTPRequestText(copy.get(), size)) {
    FUZZ_CHECK(request->body.size() <= size);
    (void)core::BuildWSPMethod(*request);
  }
  return 0;
}
