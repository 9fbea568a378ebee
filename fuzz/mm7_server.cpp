// Fuzz target: ProcessMM7Request on one end of a socket pair, the account
// acme:pw in a scratch data folder and delivery into its store. The input
// is the whole request (headers and body). Properties: exactly one answer
// with a status line and a Content-Length that counts its body; an answer
// that is no success leaves nothing in the store or the queues.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/wait_knobs.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_login.h"
#include "mmsc/vasp/mm7_server.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace {

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h);
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nHostName=mmsc.example\r\nVASPConfigDir=" + h + "\r\n");
    osf::WriteFileAtomic(h + "KORVEL.INI", "[KORVEL]\r\n");
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    SMSIniSetFilename((h + "KORVEL.INI").c_str());
    mmsc::LoadMMSCSettings();
    VASPUserRecord r{};
    std::strcpy(r.name, "acme");
    std::strcpy(r.password, "pw");
    r.allowMM7 = 1;
    VASPWriteUserRecord(&r);
    core::WaitKnobsForTests().failedLoginDelayUnitMs = 0;
    return h;
  }();
  for (const char* dir : {"MMSCDATA", "Q", "OUTPPGQ", "IPNOTIFY"}) std::filesystem::remove_all(home + dir);
  mmsc::ClearVASPLoginThrottleForTests();
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t end = text.find("\r\n\r\n");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int big = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  mmsc::WebRequest req;
  req.socket = fds[0];
  req.text = text.data();
  req.headerLength = end == std::string::npos ? size : end + 4;
  req.length = size;
  req.peer = "127.0.0.1";
  req.http11 = true;
  req.keepAlive = true;
  mmsc::ProcessMM7Request(req);
  close(fds[0]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[1]);
  FUZZ_CHECK(out.rfind("HTTP/1.1 ", 0) == 0);
  size_t head = out.find("\r\n\r\n");
  FUZZ_CHECK(head != std::string::npos);
  size_t cl = out.find("Content-Length: ");
  FUZZ_CHECK(cl != std::string::npos && cl < head);
  FUZZ_CHECK(std::stoul(out.substr(cl + 16)) == out.size() - head - 4);
  bool success = out.find("<StatusCode>1000</StatusCode>") != std::string::npos ||
                 out.find(">1000</Request-Status>") != std::string::npos ||
                 out.find("code=\"1000\"") != std::string::npos;
  if (!success)
    FUZZ_CHECK(FilesIn(home + "MMSCDATA") + FilesIn(home + "Q") + FilesIn(home + "OUTPPGQ") + FilesIn(home + "IPNOTIFY") == 0);
  return 0;
}
