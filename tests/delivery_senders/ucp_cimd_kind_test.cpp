// The UCP and CIMD kinds' own rules: the options text handed to the
// library (outside values cannot add items), the sender, who may use the
// receive port, and the texts without the library. The receive port on
// real loopback sockets, with a stand-in for the library's side of each
// connection: who is served, the connection cap, a port that cannot be
// had, and the stop request.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <future>

#include "gateway/delivery/cimd/cimd_kind.h"
#include "gateway/delivery/ucp/ucp_cimd_receive.h"
#include "gateway/delivery/ucp/ucp_kind.h"
#include "platform/fennic/bind.h"
#include "senders_fixture.h"
#include "tests/common/net_util.h"
#include "tests/common/stx_peer.h"

using namespace gw;

namespace {

class UcpCimdKindTest : public SendersTest {};

SMSMessageRecord Record(const char* billing, const char* user, const char* validity = "") {
  SMSMessageRecord r{};
  snprintf(r.BillingInfo, sizeof r.BillingInfo, "%s", billing);
  snprintf(r.SubmitUser, sizeof r.SubmitUser, "%s", user);
  snprintf(r.Validity, sizeof r.Validity, "%s", validity);
  return r;
}

TEST_F(UcpCimdKindTest, OptionsTextKeepsItsItemsWhateverTheValues) {
  struct Case {
    const char* billing;
    const char* user;
    const char* validity;
    const char* options;
  } cases[] = {
      {"X1", "", "", "BillingInfo=X1; OurMsgId=6B2060B0"},
      {"", "", "", "OurMsgId=6B2060B0"},
      {"", "bob", "2d", "LocalUser=bob; OurMsgId=6B2060B0; Validity=2d"},
      // A value cannot add an OurMsgId or LocalUser of its own.
      {"X1;OurMsgId=FORGED", "eve; LocalUser=root\r", "", "BillingInfo=X1OurMsgId=FORGED; LocalUser=eve LocalUser=root; OurMsgId=6B2060B0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildTextLinkOptions(Record(c.billing, c.user, c.validity), "6B2060B0"), c.options) << c.billing;
}

TEST_F(UcpCimdKindTest, SenderIsTheMessagesOnlyWhenAllowed) {
  UcpSet set{};
  snprintf(set.SenderAddressFirst, sizeof set.SenderAddressFirst, "1000");
  snprintf(set.SenderAddress, sizeof set.SenderAddress, "1000,Shop");
  SMSMessageRecord r{};
  snprintf(r.Sender, sizeof r.Sender, "Shop");
  EXPECT_EQ(ChooseTextLinkSender(set, r), "Shop");
  snprintf(r.Sender, sizeof r.Sender, "Other");
  EXPECT_EQ(ChooseTextLinkSender(set, r), "1000");
  set.SenderAddressOverride = 1;
  EXPECT_EQ(ChooseTextLinkSender(set, r), "Other");
}

TEST_F(UcpCimdKindTest, ReceivePortTakesTheSmscHostAndTheAllowList) {
  UcpSet set{};
  const char* name = "UCP - 127.0.0.1#2:9000";
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "127.0.0.1"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, "127.0.0.2"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, ""));
  snprintf(set.ReceiveAllowedIP, sizeof set.ReceiveAllowedIP, "10.0.0.5, 192.168.*.*");
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "10.0.0.5"));
  EXPECT_TRUE(ReceivePeerAllowed(name, set, "192.168.4.20"));
  EXPECT_FALSE(ReceivePeerAllowed(name, set, "10.0.0.6"));
}

TEST_F(UcpCimdKindTest, AllowListIsAConnectionKey) {
  WriteIni("[UCP - h:1]\nReceiveAllowedIP=10.1.*.*\n");
  UcpSet set;
  LoadUcpSet(1, "UCP - h:1", set);
  EXPECT_STREQ(set.ReceiveAllowedIP, "10.1.*.*");
}

// Without Fennic / Zorbel bound (this test binds nothing), each kind fails
// its connect with the kind's own text; no receive thread is started, so
// leaving the kind does not wait.
TEST_F(UcpCimdKindTest, WithoutTheLibraryConnectGivesTheKindsText) {
  struct Case {
    const char* name;
    bool (*setUp)(SenderState&);
    const char* text;
  } cases[] = {
      {"UCP - 127.0.0.1:1", UcpSetUp, "UCP Failure -- Support DLL Fennic.DLL did not initialize"},
      {"CIMD - 127.0.0.1:1", CimdSetUp, "CIMD Failure -- Support DLL Zorbel.DLL did not initialize"},
  };
  for (const Case& c : cases) {
    SenderState state;
    snprintf(state.connectionName, sizeof state.connectionName, "%s", c.name);
    state.ucp.Receive = 1;
    state.ucp.ReceivePort = 1;
    ASSERT_TRUE(c.setUp(state));
    std::string error;
    EXPECT_FALSE(TextLinkConnect(state, error));
    EXPECT_EQ(error, c.text);
    TextLinkTearDown(state);
    EXPECT_FALSE(state.link);
  }
}

// A UCP frame's content with its checksum.
std::string UcpContent(const std::string& head) {
  unsigned sum = 0;
  for (char c : head) sum += static_cast<unsigned char>(c);
  char cc[3];
  snprintf(cc, sizeof cc, "%02X", sum & 0xFF);
  return head + cc;
}

// The real Fennic against an SMSC that answers the login and then falls
// silent: the next due keep-alive finds it, and the link counts as failed.
TEST_F(UcpCimdKindTest, SilentSmscIsCaughtAtTheNextKeepAlive) {
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  ResetFennicBindingForTests();
  ASSERT_NE(LoadFennicDLL(), nullptr);
  Fennic.UCPSetResponseTimeout(300);
  StxPeer peer;
  peer.Listen();
  SenderState state;
  snprintf(state.connectionName, sizeof state.connectionName, "UCP - 127.0.0.1:%u", peer.port);
  snprintf(state.ucp.UserName, sizeof state.ucp.UserName, "gw");
  state.ucp.KeepAlive = 1;
  ASSERT_TRUE(UcpSetUp(state));
  std::string error;
  auto connect = std::async(std::launch::async, [&] { return TextLinkConnect(state, error); });
  ASSERT_TRUE(peer.Accept());
  std::string login = peer.ReadFrame();
  ASSERT_EQ(login.substr(0, 17), "00/00037/O/60/gw/") << login;
  std::string ack = UcpContent("00/00019/R/60/A//");
  peer.Write("\x02" + ack + "\x03");
  ASSERT_TRUE(connect.get()) << error;
  EXPECT_TRUE(TextLinkCheckLink(state));

  SleepMs(1100);
  TextLinkEndOfPass(state, 0);  // the keep-alive is due and gets no answer
  EXPECT_EQ(peer.ReadFrame().substr(9, 5), "O/31/");
  EXPECT_TRUE(state.linkFailed);
  EXPECT_FALSE(TextLinkCheckLink(state));
  TextLinkDisconnect(state);
  TextLinkTearDown(state);
  Fennic.UCPSetResponseTimeout(0);
  ResetFennicBindingForTests();
}

// The library's side of a receive connection, as the receive port drives
// it: accept answers "ok" (so the client knows it is served), the link is
// sound until the client closes, and yield waits on the socket; while hold
// is set, yield does not return, so a test can keep connection threads
// busy past the stop request.
struct FakeLink {
  std::atomic<int> accepted{0};
  std::atomic<bool> hold{false};
};

FakeLink& Link() {
  static FakeLink link;
  return link;
}

bool FakeAccept(int sock, const char*, const UcpSet&) {
  ++Link().accepted;
  return send(sock, "ok", 2, MSG_NOSIGNAL) == 2;
}

int FakeLinkSound(int sock, const char*) {
  char c;
  ssize_t n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void FakeYield(int sock, const char*, int waitMs) {
  while (Link().hold) SleepMs(10);
  pollfd p{sock, POLLIN, 0};
  poll(&p, 1, waitMs);
}

class UcpReceivePortTest : public SendersTest {
 protected:
  static constexpr const char* kName = "UCP - 127.0.0.1:9000";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SendersTest::SetUp());
    RestartDebugLog(true);
    Link().accepted = 0;
    Link().hold = false;
    protocol_.kind = "UCP";
    protocol_.receiveTag = "ThreadProcessUCPReceive";
    protocol_.connectionTag = "ThreadProcessUCPReceiveConnection";
    protocol_.accept = FakeAccept;
    protocol_.linkSound = FakeLinkSound;
    protocol_.yield = FakeYield;
    context_ = std::make_shared<ReceiveThreadContext>();
    snprintf(context_->connectionName, sizeof context_->connectionName, "%s", kName);
    port_ = ReserveLoopbackPort();
  }
  void TearDown() override {
    // The clients first: a connection thread's graceful close waits for its peer.
    for (int c : clients_) close(c);
    Link().hold = false;
    context_->stopRequest = 1;
    if (receiver_.joinable()) receiver_.join();
    SendersTest::TearDown();
  }

  // The receive thread of the connection, its section holding keys (the
  // port is the test's).
  void Start(const std::string& keys = "") {
    WriteIni(std::string("[") + kName + "]\nReceivePort=" + std::to_string(port_) + "\n" + keys);
    receiver_ = std::thread([this] { ThreadProcessTextLinkReceive(protocol_, context_); });
  }
  bool StartListening(const std::string& keys = "") {
    Start(keys);
    std::string started = "UCP Receive started on port " + std::to_string(port_);
    return WaitUntil([&] { return DebugLog().find(started) != std::string::npos; }, 20000);
  }
  // A client from source; the test closes it at the end.
  int Connect(const char* source = "127.0.0.1") {
    int c = ConnectLoopbackFrom(source, port_);
    if (c >= 0) clients_.push_back(c);
    return c;
  }
  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }
  size_t Count(const std::string& text) const {
    std::string log = DebugLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  TextLinkProtocol protocol_{};
  std::shared_ptr<ReceiveThreadContext> context_;
  std::thread receiver_;
  std::vector<int> clients_;
  int port_ = 0;
};

TEST_F(UcpReceivePortTest, ServesTheSmscHostAndTheAllowListAndClosesOthersWithTheirLine) {
  ASSERT_TRUE(StartListening("ReceiveAllowedIP=127.0.0.3\n"));
  struct Case {
    const char* source;
    bool served;
  } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", false}, {"127.0.0.3", true}};
  for (const Case& c : cases) {
    int sock = Connect(c.source);
    ASSERT_GE(sock, 0) << c.source;
    if (c.served) {
      EXPECT_EQ(ReadBytes(sock, 2), "ok") << c.source;
      EXPECT_EQ(Count(std::string("Processing UCP connection from ") + c.source + "..."), 1u) << c.source;
    } else {
      EXPECT_EQ(ReadToClose(sock), "") << c.source;
      EXPECT_EQ(Count(std::string("ThreadProcessUCPReceive:  UCP receive connection from ") + c.source +
                      " refused: address not allowed"),
                1u)
          << DebugLog();
    }
  }
  EXPECT_EQ(Link().accepted.load(), 2);
  EXPECT_EQ(Count("refused"), 1u) << DebugLog();
}

// Eight connections at once are served; the ninth is closed with its line,
// and once one of the eight has gone a new one is served again.
TEST_F(UcpReceivePortTest, NinthConnectionIsRefusedWhileEightAreServed) {
  ASSERT_TRUE(StartListening());
  std::vector<int> served;
  for (int i = 0; i < kMaxReceiveConnections; ++i) {
    int c = Connect();
    ASSERT_GE(c, 0);
    ASSERT_EQ(ReadBytes(c, 2), "ok") << i;
    served.push_back(c);
  }
  int ninth = Connect();
  ASSERT_GE(ninth, 0);
  EXPECT_EQ(ReadToClose(ninth), "");
  EXPECT_EQ(Count("UCP receive connection from 127.0.0.1 refused: 8 connections already served"), 1u) << DebugLog();

  ::shutdown(served[0], SHUT_RDWR);
  ASSERT_TRUE(WaitUntil([&] { return Count("Releasing Connection") == 1; }, 20000));
  int next = Connect();
  ASSERT_GE(next, 0);
  EXPECT_EQ(ReadBytes(next, 2), "ok");
  EXPECT_EQ(Link().accepted.load(), kMaxReceiveConnections + 1);
}

// After the stop request the port closes at once, but ended waits for the
// connection threads: the sender relies on it before it lets the context go.
TEST_F(UcpReceivePortTest, StopRequestClosesThePortAndEndedWaitsForItsConnections) {
  ASSERT_TRUE(StartListening());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ReadBytes(Connect(), 2), "ok");
  Link().hold = true;
  context_->stopRequest = 1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        int c = ConnectLoopback(port_);
        if (c >= 0) close(c);
        return c < 0;
      },
      20000));
  SleepMs(300);  // more than a wait step of the receive threads
  EXPECT_EQ(context_->ended.load(), 0);
  EXPECT_EQ(Count("Releasing Connection"), 0u);

  // Released, each thread closes its connection gracefully: the client
  // sees the end and closes too.
  Link().hold = false;
  for (int c : clients_) {
    EXPECT_EQ(ReadToClose(c), "");
    close(c);
  }
  clients_.clear();
  ASSERT_TRUE(WaitUntil([&] { return context_->ended.load() != 0; }, 20000));
  EXPECT_EQ(Count("Releasing Connection"), 2u);
  receiver_.join();
}

// A port that cannot be had is written as a System line and ends the
// receive thread; it is not tried again. A port past 65535 is one (cut to
// 16 bits it would be a free port of the test's).
TEST_F(UcpReceivePortTest, PortThatCannotBeHadEndsTheReceiverWithItsFailure) {
  struct Case {
    const char* keys;
    bool taken;
    int over;  // added to the test's port
  } cases[] = {{"", true, 0}, {"BindIP=not-an-address\n", false, 0}, {"", false, 65536}};
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ++failures;
    int blocker = -1;
    if (c.taken) {
      blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(listen(blocker, 1), 0);
    }
    context_ = std::make_shared<ReceiveThreadContext>();
    snprintf(context_->connectionName, sizeof context_->connectionName, "%s", kName);
    port_ += c.over;
    Start(c.keys);
    port_ -= c.over;
    ASSERT_TRUE(WaitUntil([&] { return context_->ended.load() != 0; }, 20000));
    receiver_.join();
    EXPECT_EQ(Count("ThreadProcessUCPReceive:  UCP Receive Failure -- Socket Bind Error"), failures) << DebugLog();
    EXPECT_EQ(Count("Receive started"), 0u);
    std::string out = SmsOutLog();
    size_t lines = 0;
    for (size_t at = out.find("UCP Receive Failure -- Socket Bind Error"); at != std::string::npos;
         at = out.find("UCP Receive Failure -- Socket Bind Error", at + 1))
      ++lines;
    EXPECT_EQ(lines, failures) << out;
    if (blocker >= 0) close(blocker);
  }
}

}  // namespace
