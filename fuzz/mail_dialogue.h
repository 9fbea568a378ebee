// The mail servers' fuzz targets: a dialogue run on a socket pair, the input
// written as the client's bytes, in a scratch data folder made once.
#pragma once
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/wait_knobs.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

// The data folder of the run: MMSC.INI with an address list that
// authorises 10.0.0.1, a distribution list with binary lines; the login
// throttle's unit shortened.
inline const std::string& MailFuzzHome() {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h + "DLists");
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.test\r\nMMSMessageSizeLimit=4\r\n"
                                         "SMTPIPAddressList=10.0.0.1\r\nAllowPlainTextLogin=Yes\r\n");
    osf::WriteFileAtomic(h + "KORVEL.INI", "[KORVEL]\r\n");
    osf::WriteFileAtomic(h + "DLists/staff.TXT", std::string("+47 1\n\x01\xff\n4722\n", 13));
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    SMSIniSetFilename((h + "KORVEL.INI").c_str());
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
    // Failed logins are held for a millisecond a failure, not a second.
    core::WaitKnobsForTests().failedLoginDelayUnitMs = 1;
    return h;
  }();
  return home;
}

// Runs serve(sock, client) with input written to the other end (then shut)
// and returns what the server answered; the dialogue must end once the
// input does.
inline std::string RunMailDialogue(void (*serve)(int, const std::string&), const std::string& input,
                                   const char* client) {
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
  std::thread server([&] { serve(sv[0], client); });
  std::thread writer([&] {
    size_t at = 0;
    while (at < input.size()) {
      ssize_t n = ::write(sv[1], input.data() + at, input.size() - at);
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
  return out;
}
