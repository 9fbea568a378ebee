// The MMS notification listener on a real UDP socket (a port of its own,
// not 2948): datagrams from Python's socket module become SMS-IN files of
// exactly five lines; empty, oversized and not-allowed datagrams do not.
#include "gateway/inbound/ip_notify.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base/spawn.h"
#include "tests/inbound/inbound_fixture.h"

namespace {

std::vector<std::string> InFiles(const std::string& home) {
  std::vector<std::string> out;
  if (!Exists(home + "SMS-IN")) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home + "SMS-IN"))
    // A name beginning with '.' is a file still being written.
    if (e.is_regular_file() && e.path().extension() == ".in" && e.path().filename().string()[0] != '.')
      out.push_back(e.path().string());
  return out;
}

class IPNotifyTest : public GatewayHomeTest {
 protected:
  IPNotifyTest() : GatewayHomeTest("ipnotify") {}
  void TearDown() override {
    if (receiver_.joinable()) {
      core::ShutdownFlag = 1;
      shutdown(sock_, SHUT_RDWR);  // as main does: the wait ends at once
      receiver_.join();
      core::ShutdownFlag = 0;
    }
    if (sock_ >= 0) close(sock_);
    StopDebugLog();
    GatewayHomeTest::TearDown();
  }
  int Listen(const std::string& allowed) {
    RestartDebugLog(true);
    sock_ = gw::OpenIPNotifySocket(0);
    EXPECT_GE(sock_, 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &n);
    receiver_ = std::thread([this, allowed] { gw::ThreadReceiveWAPPushUDP(sock_, allowed); });
    return ntohs(a.sin_port);
  }
  // Python sends the datagrams, hex texts separated by blanks.
  void Send(int port, const std::string& hexList) {
    std::string script =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "for h in sys.argv[2:]:\n"
        "    data = {'big': b'\\x05' * 9000, 'empty': b''}.get(h)\n"
        "    s.sendto(bytes.fromhex(h) if data is None else data, ('127.0.0.1', int(sys.argv[1])))\n";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, std::to_string(port)};
    size_t start = 0;
    while (start < hexList.size()) {
      size_t end = hexList.find(' ', start);
      if (end == std::string::npos) end = hexList.size();
      argv.push_back(hexList.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(RunProcess(argv, "", "", "", 30000).exitCode, 0);
  }
  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }
  int sock_ = -1;
  std::thread receiver_;
};

TEST_F(IPNotifyTest, DatagramsBecomeInboundFiles) {
  int port = Listen("");
  // An empty datagram, one too big for 8192 bytes, then 01 06 03 and one
  // of exactly 8192 bytes.
  std::string full(8192 * 2, 'A');
  Send(port, "empty big 010603 " + full);
  ASSERT_TRUE(WaitUntil([&] { return InFiles(home_).size() == 2; }, 20000));
  std::vector<std::string> contents;
  for (const std::string& f : InFiles(home_)) contents.push_back(ReadText(f));
  std::sort(contents.begin(), contents.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
  EXPECT_EQ(contents[0], "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=010603\r\n");
  EXPECT_EQ(contents[1],
            gw::IPNotifyFileText(reinterpret_cast<const uint8_t*>(std::string(8192, '\xAA').data()), 8192));
  std::string log = DebugLog();
  EXPECT_NE(log.find("Received 3 bytes WAP Push from 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("Dropped a datagram of 9000 bytes from 127.0.0.1: larger than 8192 bytes"), std::string::npos);
}

TEST_F(IPNotifyTest, SendersOutsideTheAllowListAreDropped) {
  int port = Listen("10.1.*");
  Send(port, "010603");
  ASSERT_TRUE(
      WaitUntil([&] { return DebugLog().find("not in MMSNotificationIPAllowed") != std::string::npos; }, 20000));
  EXPECT_TRUE(InFiles(home_).empty());
}

}  // namespace
