// Fuzz target: the sign-up pages' form handler. The bytes are a whole
// request (method, path, headers, body); ProcessSignupRequest answers it on
// a socket pair against a scratch data folder with the sign-up templates.
// Every answer is one HTTP reply; a redirect's Location holds no control
// character; a queue file written holds exactly the four lines of a code
// SMS.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/page_template.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/web_routes.h"
#include "mmsc/web/page_limits.h"
#include "mmsc/web/signup_pages.h"
#include "platform/quillet/quillet.h"

namespace {

void Setup() {
  static bool done = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    std::string program = ScratchFolder() + "program/";
    std::filesystem::create_directories(program + "MMSCSIGNUP");
    setenv("VANTREL_PROGRAM_DIR", program.c_str(), 1);
    for (const char* name : {"INDEX", "AUTHCODE", "ACCOUNT", "SUCCESS"}) {
      std::ofstream(program + "MMSCSIGNUP/" + name + ".HTM")
          << "@@BeginIfError@@\n@@ErrorMessage@@\n@@EndIfError@@\n<p>@@PhoneNumber@@ @@AuthCode@@ @@EMailAlias@@ "
             "@@FullName@@ @@SystemTitle@@</p>\n";
    }
    std::ofstream(ScratchFolder() + "MMSC.INI") << "[MMSC]\r\nCancelRedirectURL=http://portal.example/\r\n";
    MMSCIniSetFilename((ScratchFolder() + "MMSC.INI").c_str());
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  mmsc::ClearSignupCodesForTests();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  mmsc::WebRequest req;
  req.socket = fds[0];
  req.text = text.data();
  req.length = text.size();
  req.peer = "127.0.0.1";
  mmsc::ProcessSignupRequest(req);
  close(fds[0]);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[1], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  close(fds[1]);
  FUZZ_CHECK(reply.rfind("HTTP/1.0 ", 0) == 0);
  size_t loc = reply.find("\r\nLocation: ");
  if (loc != std::string::npos) {
    size_t end = reply.find("\r\n", loc + 2);
    FUZZ_CHECK(end != std::string::npos);
    for (size_t i = loc + 12; i < end; ++i) FUZZ_CHECK(static_cast<unsigned char>(reply[i]) >= 0x20);
  }
  std::string queue = ScratchFolder() + "Q";
  if (std::filesystem::exists(queue)) {
    for (const auto& e : std::filesystem::directory_iterator(queue)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t lines = 0;
      for (char c : file) lines += c == '\n';
      FUZZ_CHECK(lines == 4 && file.rfind("[SMS]\r\nSubmittedBy=SYSTEM - MMS SignUpAuth\r\nPhoneNumber=", 0) == 0);
      std::filesystem::remove(e.path());
    }
  }
  return 0;
}
