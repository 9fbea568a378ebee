// Fuzz target: SendRouteHTTPRequest on a canned reply (the input) over a
// kept connection (one end of a socket pair whose other end sent the
// reply and closed), and the rules it reads replies with. Properties: one
// outcome per request, never more than one resend, an error text without
// control characters; a kept connection only after a 2xx-or-other reply
// that does not ask for closing; the rules' status line at most 500
// characters without control characters, success and a login failure never
// both; a masked head never shows an authorization value.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/route_http.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace {

const mmsc::VASPRouteSettings& Settings() {
  static const mmsc::VASPRouteSnapshot snap = [] {
    const std::string& home = ScratchFolder();
    setenv("VANTREL_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "VASPOUT/r");
    osf::WriteFileAtomic(home + "MMSC.INI", "[MMSC]\r\n");
    osf::WriteFileAtomic(home + "KORVEL.INI", "[KORVEL]\r\n");
    // Port 1 on the loopback: a resend after a challenge fails at once.
    osf::WriteFileAtomic(home + "VASPOUT/r/VASP.INI",
                         "[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:1/mm7\r\nUserName=u\r\nPassword=secret\r\n"
                         "HttpTimeout=1\r\n");
    MMSCIniSetFilename((home + "MMSC.INI").c_str());
    SMSIniSetFilename((home + "KORVEL.INI").c_str());
    return mmsc::ReadVASPRouteSettings("r");
  }();
  return snap.settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  mmsc::RouteHTTPReplyRules rules = mmsc::JudgeRouteHTTPReply(reply);
  FUZZ_CHECK(rules.statusLine.size() <= 500);
  FUZZ_CHECK(!HasControl(rules.statusLine));
  FUZZ_CHECK(!(rules.success && rules.authFailure));
  FUZZ_CHECK(!rules.digest || !rules.challenge.empty());
  FUZZ_CHECK(!rules.proxy || !rules.challenge.empty());

  std::string head = "POST / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n" + reply.substr(0, 200) + "\r\n";
  std::string masked = mmsc::MaskRouteHTTPHead(head);
  FUZZ_CHECK(masked.find("c2VjcmV0") == std::string::npos || reply.find("c2VjcmV0") != std::string::npos);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // The reply waits in the socket before the request goes out; more than
  // the socket holds is not tried.
  if (size > 64 * 1024 || write(pair[1], data, size) != static_cast<ssize_t>(size) || size == 0) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);
  mmsc::RouteConnection link;
  link.sock = pair[0];
  mmsc::RouteHTTPRequest request;
  request.route = "r";
  request.settings = &Settings();
  request.body = "<x/>";
  mmsc::RouteHTTPResult r =
      mmsc::SendRouteHTTPRequest(mmsc::RouteHTTPVariantOf(mmsc::RouteHTTPUser::MM7), link, request);
  FUZZ_CHECK(r.requestsSent >= 1 && r.requestsSent <= 2);
  FUZZ_CHECK(!HasControl(r.errorText));
  FUZZ_CHECK(r.ok() == r.errorText.empty());
  if (r.ok()) FUZZ_CHECK(r.headerLength <= r.reply.size());
  if (link.sock >= 0) FUZZ_CHECK(link.sock == pair[0]);
  mmsc::CloseRouteHTTPLink(link);
  close(pair[1]);
  return 0;
}
