// Fuzz target: the MMS PDU route with whole request texts, live, into a
// scratch data folder with one MMSC user ("+4790000001", "pw") and one
// service-provider account. Properties: every request the dispatch sends
// to the route is answered once: one status line, and after its headers
// exactly the body its Content-Length names; nothing is read past
// the request (ASan); the route never takes longer than its input allows.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/http_message.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/web/mm1_route.h"
#include "mmsc/web/web_dispatch.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

// One status line, its headers and exactly the body its Content-Length
// names: the body (an echoed transaction id) may itself hold any text.
static bool IsOneAnswer(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return false;
  size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::string head = answer.substr(0, headEnd + 2);
  size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string::npos || head.find("\r\nContent-Length: ", at + 1) != std::string::npos) return false;
  size_t length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
  return answer.size() == headEnd + 4 + length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h + "PRIVATE");
    std::filesystem::create_directories(h + "VASPIN/acme");
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nHostName=mmsc.example\r\nMMSMessageSizeLimit=100\r\n"
                                         "RouteEAIFDeliveryReport=Yes\r\n");
    osf::WriteFileAtomic(h + "KORVEL.INI", "[KORVEL]\r\nLocalSystemPassword=pw\r\n");
    osf::WriteFileAtomic(h + "VASPIN/acme/VASP.INI", "[VASP]\r\nAllowHTTPPost=Yes\r\n");
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    SMSIniSetFilename((h + "KORVEL.INI").c_str());
    mmsc::LoadMMSCSettings();
    MMSCMigrateUserDB();
    MMSCUserRecord rec{};
    std::strcpy(rec.phoneNumber, "+4790000001");
    std::strcpy(rec.password, "pw");
    MMSCAddUser(&rec);
    return h;
  }();
  for (const char* dir : {"MMSCDATA", "Q"}) std::filesystem::remove_all(home + dir);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  mmsc::WebRouteDecision d = mmsc::DecideWebRoute(text.data(), size);
  if (d.route != mmsc::WebRoute::kMMSPdu) return 0;
  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
  int big = 4 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  mmsc::WebRequest req;
  req.socket = pair[0];
  req.text = text.data();
  req.length = size;
  size_t headerEnd = core::GetHeaderEndOffset(text.data());
  req.headerLength = headerEnd ? headerEnd : size;
  req.peer = "127.0.0.1";
  req.http11 = true;
  req.keepAlive = true;
  mmsc::ProcessMMSPduRequest(req);
  shutdown(pair[0], SHUT_WR);
  std::string answer;
  char chunk[65536];
  ssize_t n;
  while ((n = read(pair[1], chunk, sizeof chunk)) > 0) answer.append(chunk, size_t(n));
  close(pair[0]);
  close(pair[1]);
  FUZZ_CHECK(IsOneAnswer(answer));
  return 0;
}
