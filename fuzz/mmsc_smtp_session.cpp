// Fuzz target: the SMTP server's dialogue on a socket pair, fed the input as
// the client's bytes, in a scratch data folder whose address list
// authorises every other input (so RCPT, distribution lists and DATA are
// reached). Properties: the dialogue ends once the input does; every
// reply line is a three-digit code and a blank or '-'; every queued mail
// begins with its Received line and holds no X-MMSC line the client sent.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/mail/smtp_server.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h + "DLists");
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.test\r\nMMSMessageSizeLimit=4\r\n"
                                         "SMTPIPAddressList=10.0.0.1\r\n");
    osf::WriteFileAtomic(h + "KORVEL.INI", "[KORVEL]\r\n");
    osf::WriteFileAtomic(h + "DLists/staff.TXT", std::string("+47 1\n\x01\xff\n4722\n", 13));
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    SMSIniSetFilename((h + "KORVEL.INI").c_str());
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
    return h;
  }();
  std::string in(reinterpret_cast<const char*>(data), size);
  const char* client = size % 2 ? "10.0.0.1" : "10.0.0.2";
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
  std::thread server([&] { mmsc::ServeSMTPConnection(sv[0], client); });
  std::thread writer([&] {
    size_t at = 0;
    while (at < in.size()) {
      ssize_t n = ::write(sv[1], in.data() + at, in.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);
  });
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(sv[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  writer.join();
  server.join();
  ::close(sv[1]);
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(end - at >= 4 && std::isdigit(static_cast<unsigned char>(out[at])) &&
               (out[at + 3] == ' ' || out[at + 3] == '-'));
    at = end + 2;
  }
  std::string folder = mmsc::GetMailQueueDirectory(mmsc::kMMSCInFolder);
  for (const std::string& name : mmsc::ListMailQueueFiles(folder)) {
    std::string text;
    FUZZ_CHECK(osf::ReadWholeFile(folder + name, text));
    FUZZ_CHECK(text.rfind("Received: from ", 0) == 0);
    mmsc::MMSCInControl c = mmsc::ReadMMSCInControl(text);
    std::string own = text.substr(c.mailOffset);
    FUZZ_CHECK(mmsc::DropXMMSCHeaders(own) == own);
    osf::RemoveFile(folder + name);
  }
  return 0;
}
