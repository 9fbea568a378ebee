// Fuzz target: the PAP submission reader and its XML walkers, fed a whole
// request as the web server hands it over. A request read as good has
// recipients without "@" or "/TYPE=", a content of at least one byte no
// longer than the request, and bounded texts; the walkers always move on.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "gateway/wap/pap_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  gw::PAPRequest r = gw::ParsePAPRequest(text);
  if (r.ok) {
    FUZZ_CHECK(!r.recipients.empty());
    FUZZ_CHECK(!r.content.empty() && r.content.size() <= size);
    FUZZ_CHECK(r.pushId.size() <= 500 && r.contentType.size() <= 499 && r.applicationId.size() <= 99);
    for (const std::string& rcpt : r.recipients) {
      FUZZ_CHECK(!rcpt.empty() && rcpt.find('@') == std::string::npos);
      FUZZ_CHECK(core::FindStringNoCase(rcpt.c_str(), "/TYPE=") == nullptr);
    }
  } else {
    FUZZ_CHECK(!r.reason.empty());
  }
  size_t pos = 0, steps = 0;
  for (std::string tag = core::GetNextXMLTag(text, pos); !tag.empty(); tag = core::GetNextXMLTag(text, pos)) {
    FUZZ_CHECK(pos < size && tag.size() <= 100);
    std::string name, value;
    for (int n = 1; n <= 4 && core::GetXMLTagAttribute(text, pos, n, name, value); ++n) {
      FUZZ_CHECK(name.size() <= 8192 && value.size() <= 8192);
    }
    ++pos;
    FUZZ_CHECK(++steps <= size);
  }
  return 0;
}
