// Fuzz target: the MMS service centre's dispatch decision and the canonical
// IPv4 form. The decision never reads past the request, is the same for
// the same bytes, and a request that is not a POST never takes a POST-only
// route; the log's copy of a "/user=password" target never shows the
// password. A canonical address is its own canonical form.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/web_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the bytes, NUL-terminated as ProcessRead leaves a request.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  mmsc::WebRouteDecision d = mmsc::DecideWebRoute(text.data(), size);
  mmsc::WebRouteDecision again = mmsc::DecideWebRoute(text.data(), size);
  FUZZ_CHECK(d.route == again.route && d.post == again.post && d.closesConnection == again.closesConnection);
  if (!d.post) FUZZ_CHECK(d.route != mmsc::WebRoute::kMMSPdu && d.route != mmsc::WebRoute::kUnknownPost);
  if (d.route == mmsc::WebRoute::kUnknownPost) FUZZ_CHECK(d.closesConnection);
  // The log's copy of a "/user=password" target never shows the password.
  std::string target = "GET /" + std::string(text.data()).substr(0, 40) + "=SeCrEt HTTP/1.0\r\n\r\n";
  if (target.find_first_of("/?= \r\n", 5) == target.size() - 20)
    FUZZ_CHECK(mmsc::MaskedRequestHead(target.c_str(), target.size()).find("SeCrEt") == std::string::npos);

  std::string address(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  address = address.c_str();
  if (std::optional<std::string> canonical = mmsc::CanonicalizeIPAddress(address)) {
    std::optional<std::string> twice = mmsc::CanonicalizeIPAddress(*canonical);
    FUZZ_CHECK(twice && *twice == *canonical);
  }
  return 0;
}
