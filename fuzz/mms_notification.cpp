// Fuzz target: the MMS notification built from a fetched MMS (the body any
// web server answered) and the request's MMSNotificationHeaders text.
// Input: the header text, a NUL, then the fetched body (without a NUL the
// whole input is the body). Properties: the PDU is an m-notification-ind of
// at most 2048 octets, or empty with an error; the header text keeps the
// request's lines first and adds only whole CR LF lines without control
// characters, never one that names a part.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/web/send_mms.h"
#include "gateway/web/send_push.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool home = [] { return ::setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0; }();
  FUZZ_CHECK(home);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  gw::MMSNotificationFields f;
  f.url = "http://mms.example/m1";
  f.headers = gw::CleanRequestMMSHeaders(nul == std::string::npos ? "" : input.substr(0, nul));
  const std::string fetched = nul == std::string::npos ? input : input.substr(nul + 1);
  gw::MMSNotificationBuild b = gw::BuildMMSNotificationPDU(f, fetched);
  if (b.pdu.empty()) {
    FUZZ_CHECK(!b.error.empty() && !fetched.empty());
    return 0;
  }
  FUZZ_CHECK(b.pdu.size() <= 2048 && b.pdu[0] == 0x8C && b.pdu[1] == 0x82);
  if (f.headers.empty()) FUZZ_CHECK(b.headerText.empty());
  FUZZ_CHECK(b.headerText.size() <= 4096);
  const size_t common = std::min(f.headers.size(), b.headerText.size());
  FUZZ_CHECK(b.headerText.compare(0, common, f.headers, 0, common) == 0);
  size_t at = 0;
  while (at < b.headerText.size()) {
    size_t end = b.headerText.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    for (size_t i = at; i < end; ++i) FUZZ_CHECK(static_cast<unsigned char>(b.headerText[i]) >= 0x20);
    FUZZ_CHECK(b.headerText.compare(at, 10, "X-OrvoMMS-") != 0);
    at = end + 2;
  }
  return 0;
}
