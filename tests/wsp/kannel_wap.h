// Debian Kannel as the WAP gateway of the WSP tests: bearerbox listening
// for WSP on UDP 127.0.0.1:9201 (fixed ports, 9200 too: these tests hold
// the CTest resource lock "udp9200"), wapbox behind it fetching from HTTP
// servers on the loopback. Admin and box ports come from the tests' port
// counter.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/wsp/wsp_pdu.h"
#include "platform/wsp/wtp_initiator.h"
#include "tests/common/net_util.h"

class KannelWap {
 public:
  static bool Installed() {
    struct stat st {};
    return stat("/usr/sbin/bearerbox", &st) == 0 && stat("/usr/sbin/wapbox", &st) == 0;
  }

  // Starts both boxes with their configuration and logs in dir; true when
  // wapbox is connected and the WSP port is bound.
  bool Start(const std::string& dir) {
    dir_ = dir;
    conf_ = dir + "/kannel.conf";
    std::ofstream(conf_) << "group = core\nadmin-port = " << ReserveLoopbackPort()
                         << "\nadmin-password = kannel-test\nwapbox-port = " << ReserveLoopbackPort()
                         << "\nwdp-interface-name = 127.0.0.1\nbox-allow-ip = 127.0.0.1\nlog-file = " << dir
                         << "/bearerbox.log\nlog-level = 1\n\ngroup = wapbox\nbearerbox-host = 127.0.0.1\n"
                            "log-file = "
                         << dir << "/wapbox.log\nlog-level = 1\nsyslog-level = none\n";
    bearerbox_ = std::make_unique<Background>();
    if (!bearerbox_->Start({"/usr/sbin/bearerbox", "-v", "4", conf_})) return false;
    if (!WaitForWSPPort()) return false;
    return StartWapbox();
  }

  // Starts wapbox; true once it answers a WSP Connect (its "Connected to
  // bearerbox" line comes before bearerbox passes it datagrams).
  bool StartWapbox() {
    wapbox_ = std::make_unique<Background>();
    if (!wapbox_->Start({"/usr/sbin/wapbox", "-v", "4", conf_})) return false;
    for (int i = 0; i < 100; ++i) {
      if (Log("wapbox").find("Connected to bearerbox") != std::string::npos) return Serving();
      usleep(100000);
    }
    return false;
  }
  void StopWapbox() { wapbox_.reset(); }
  // Both boxes stopped: nothing listens on the WSP port.
  void Stop() {
    wapbox_.reset();
    bearerbox_.reset();
  }

  std::string Log(const std::string& box) const {
    std::ifstream in(dir_ + "/" + box + ".log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // A WSP session opened and closed again on 127.0.0.1:9201, tried for up
  // to about 30 seconds.
  static bool Serving() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(9201);
    core::WTPLimits quick;
    quick.retryMs = 500;
    quick.maxRetransmits = 1;
    quick.totalMs = 1500;
    for (uint16_t tid = 0x0100; tid < 0x0100 + 20; ++tid) {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s >= 0) close(s);
        return false;
      }
      core::WTPResult r = core::RunWTPTransaction(s, tid, false, core::BuildWSPConnect("", 65536), quick);
      std::optional<uint32_t> session = r.outcome == core::WTPOutcome::Done
                                            ? core::DecodeWSPConnectReply(r.data.data(), r.data.size())
                                            : std::nullopt;
      if (session) core::SendWTPClass0(s, tid + 1, core::BuildWSPDisconnect(*session));
      close(s);
      if (session) return true;
    }
    return false;
  }

  static bool WaitForWSPPort() {
    for (int i = 0; i < 100; ++i) {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(9201);
      bool taken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
      close(s);
      if (taken) return true;
      usleep(100000);
    }
    return false;
  }

  std::string dir_, conf_;
  std::unique_ptr<Background> bearerbox_, wapbox_;
};
