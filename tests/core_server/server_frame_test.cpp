// The server frame on real loopback sockets, from a program that links the
// shared core alone: a port that is taken is tried again until it is free
// and the failure is reported once a day; a changed port is followed; the
// bounded connection threads refuse or queue past their limit; a client
// that never finishes its TLS handshake is ended without holding up the
// listener; a peer the server does not admit is closed with its refusal
// line; the listener's own stop request and, when asked, a port that
// cannot be had end it; an HTTP server made of the frame and the request loop keeps a
// connection for HTTP/1.1 and closes it for HTTP/1.0 or "Connection:
// close", as curl sees it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/http_serve.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/wait_knobs.h"
#include "platform/sarvek/bind.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

using namespace core;

namespace {

void SetDebugLogOn(bool on) {
  WaitKnobsForTests().debugLogRotatePauseMs = 0;
  ResetDebugLog();
  DebugLogOptions options;
  options.debug = on;
  SetDebugLogOptions(options);
}

class ServerFrameTest : public TempHomeTest {
 protected:
  ServerFrameTest() : TempHomeTest("frame") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    SetDebugLogOn(true);
  }
  void TearDown() override {
    ShutdownFlag = 1;
    if (spec_.socket) ShutListener(spec_);
    if (listener_.joinable()) listener_.join();
    ShutdownFlag = 0;
    SetDebugLogOn(false);
    TempHomeTest::TearDown();
  }

  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }

  // A listener on 127.0.0.1 at port_, with short pauses; onAccepted is the
  // test's, and so is whatever adjust changes in the listener's options
  // before it runs.
  void StartListener(std::function<void(int)> onAccepted, std::function<void(ListenerSpec&)> adjust = nullptr) {
    spec_.tag = "TestListener";
    spec_.openFailure = "Error opening test socket";
    spec_.readPort = [this] { return static_cast<uint16_t>(port_.load()); };
    spec_.bindAddress = [] { return htonl(INADDR_LOOPBACK); };
    spec_.socket = &slot_;
    spec_.banner = "Frame 1.0";
    spec_.failureText = "%s not started, unable to allocate test port %u";
    spec_.eventMarker = "TEST.ERR";
    spec_.changeText = "Closing test port %u, opening test port %u";
    spec_.onListening = [this](uint16_t port) { listeningOn_ = port; };
    spec_.onUnavailable = [this](uint16_t, int error, OpenStep) {
      lastError_ = error;
      ++failures_;
    };
    spec_.onAccepted = std::move(onAccepted);
    spec_.retryPauseMs = 50;
    spec_.waitMs = 50;
    if (adjust) adjust(spec_);
    listener_ = std::thread([this] {
      RunListener(spec_);
      ended_ = true;
    });
  }

  ListenerSpec spec_;
  std::atomic<int> slot_{-1};
  std::atomic<int> port_{0};
  std::atomic<int> listeningOn_{0};
  std::atomic<int> lastError_{0};
  std::atomic<int> failures_{0};
  std::atomic<bool> ended_{false};
  std::thread listener_;
};

// Answers "hi" and closes.
void Greet(int sock) {
  (void)!write(sock, "hi", 2);
  close(sock);
}

TEST_F(ServerFrameTest, TakenPortIsRetriedUntilFreeReportedOnceAndAChangedPortIsFollowed) {
  int first = ReserveLoopbackPort();
  int second = ReserveLoopbackPort();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Someone else holds the first port.
  int blocker = HoldLoopbackPort(first);
  ASSERT_GE(blocker, 0);

  port_ = first;
  StartListener(Greet);
  ASSERT_TRUE(WaitUntil([&] { return failures_ >= 3; }, 20000));
  EXPECT_EQ(lastError_.load(), EADDRINUSE);
  EXPECT_EQ(slot_.load(), -1);
  // Three failures, one event of the day, and its marker.
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  std::string text = "Frame 1.0 not started, unable to allocate test port " + std::to_string(first);
  size_t at = events.find(text);
  ASSERT_NE(at, std::string::npos) << events;
  EXPECT_EQ(events.find(text, at + 1), std::string::npos) << events;
  EXPECT_TRUE(Exists(home_ + "PRIVATE/TEST.ERR"));

  close(blocker);
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == first; }, 20000));
  int c = ConnectLoopback(first);
  ASSERT_GE(c, 0);
  EXPECT_EQ(ReadToClose(c), "hi");
  close(c);

  port_ = second;
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == second; }, 20000));
  c = ConnectLoopback(second);
  ASSERT_GE(c, 0);
  EXPECT_EQ(ReadToClose(c), "hi");
  close(c);
  EXPECT_EQ(ConnectLoopback(first), -1);

  // Shutdown ends the wait at once and the listener closes its socket.
  ShutdownFlag = 1;
  ShutListener(spec_);
  listener_.join();
  EXPECT_EQ(slot_.load(), -1);
  EXPECT_EQ(ConnectLoopback(second), -1);
}

TEST_F(ServerFrameTest, PeerNotAdmittedIsClosedWithItsLineBeforeTheServerSeesIt) {
  std::mutex lock;
  std::vector<std::string> asked;
  std::atomic<int> accepted{0};
  port_ = ReserveLoopbackPort();
  StartListener(
      [&](int s) {
        ++accepted;
        Greet(s);
      },
      [&](ListenerSpec& spec) {
        spec.admitPeer = [&](const std::string& address) {
          std::lock_guard<std::mutex> g(lock);
          asked.push_back(address);
          return address != "127.0.0.2";
        };
        spec.peerRefusedText = "Test connection from %s refused";
      });
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == port_; }, 20000));

  int refused = ConnectLoopbackFrom("127.0.0.2", port_);
  ASSERT_GE(refused, 0);
  EXPECT_EQ(ReadToClose(refused), "");
  close(refused);
  int admitted = ConnectLoopbackFrom("127.0.0.3", port_);
  ASSERT_GE(admitted, 0);
  EXPECT_EQ(ReadToClose(admitted), "hi");
  close(admitted);

  EXPECT_EQ(accepted.load(), 1);
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  }
  std::string log = DebugLog();
  EXPECT_NE(log.find("TestListener:  Test connection from 127.0.0.2 refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.3 refused"), std::string::npos) << log;
}

// The listener's own stop request, without shutdown: it ends the listener
// and closes its port, whether it waits for connections or pauses with no
// port; a connection already handed on stays the server's.
TEST_F(ServerFrameTest, StopRequestEndsTheListenerButNotTheConnectionsItHandedOn) {
  std::atomic<bool> stop{false};
  std::atomic<int> held{-1};
  port_ = ReserveLoopbackPort();
  auto stopOption = [&](ListenerSpec& spec) { spec.stopRequested = [&] { return stop.load(); }; };
  StartListener([&](int s) { held = s; }, stopOption);
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == port_; }, 20000));
  int c = ConnectLoopback(port_);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitUntil([&] { return held >= 0; }, 20000));

  stop = true;
  ASSERT_TRUE(WaitUntil([&] { return ended_.load(); }, 20000));
  listener_.join();
  EXPECT_EQ(slot_.load(), -1);
  EXPECT_EQ(ConnectLoopback(port_), -1);
  ASSERT_EQ(write(held, "x", 1), 1);
  EXPECT_EQ(ReadBytes(c, 1), "x");
  close(held);
  close(c);

  // No port for now: the request ends the minute-long pause.
  stop = false;
  ended_ = false;
  port_ = 0;
  StartListener(Greet, [&](ListenerSpec& spec) {
    stopOption(spec);
    spec.retryPauseMs = 60000;
  });
  SleepMs(100);
  stop = true;
  EXPECT_TRUE(WaitUntil([&] { return ended_.load(); }, 20000));
}

// endWhenUnavailable: the first failed open ends the listener, its hook
// learns the step that failed, and with no failureText no event is raised.
TEST_F(ServerFrameTest, EndWhenUnavailableGivesUpAtTheFirstFailedBindWithoutAnEvent) {
  int port = ReserveLoopbackPort();
  ASSERT_GT(port, 0);
  int blocker = HoldLoopbackPort(port);
  ASSERT_GE(blocker, 0);

  std::atomic<OpenStep> step{OpenStep::kSocket};
  std::atomic<int> stepError{0};
  port_ = port;
  StartListener(Greet, [&](ListenerSpec& spec) {
    spec.endWhenUnavailable = true;
    spec.failureText = "";
    spec.onUnavailable = [&](uint16_t, int error, OpenStep s) {
      step = s;
      stepError = error;
      ++failures_;
    };
  });
  ASSERT_TRUE(WaitUntil([&] { return ended_.load(); }, 20000));
  EXPECT_EQ(failures_.load(), 1);
  EXPECT_EQ(step.load(), OpenStep::kBind);
  EXPECT_EQ(stepError.load(), EADDRINUSE);
  EXPECT_EQ(ReadText(home_ + "LOGS/EVENTLOG.TXT"), "");
  EXPECT_FALSE(Exists(home_ + "PRIVATE/TEST.ERR"));
  std::string log = DebugLog();
  EXPECT_NE(log.find("TestListener:  Error " + std::to_string(EADDRINUSE) + " from socket bind"), std::string::npos)
      << log;
  close(blocker);
}

// A pool of two threads whose serve() waits for a byte from its client (or
// for the socket to be shut), then answers with the byte and closes.
TEST(BoundedThreads, PastTheLimitASocketIsRefusedOrQueuedAndShutdownEndsEveryClientWait) {
  for (bool queue : {false, true}) {
    SCOPED_TRACE(queue ? "queued" : "refused");
    BoundedThreads pool;
    pool.limit = 2;
    std::atomic<int> running{0}, most{0}, served{0};
    auto serve = [&](int sock) {
      int now = ++running;
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      char b = 0;
      if (recv(sock, &b, 1, 0) == 1) (void)!send(sock, &b, 1, MSG_NOSIGNAL);
      --running;
      ++served;
      close(sock);
    };
    int pairs[3][2];
    for (auto& p : pairs) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    for (auto& p : pairs) ServeOnBoundedThread(pool, "TestListener", "TestConnection", p[1], queue, "busy", serve);
    ASSERT_TRUE(WaitUntil([&] { return running == 2; }, 20000));
    if (!queue) {
      // The third client is closed at once, unanswered.
      EXPECT_EQ(ReadToClose(pairs[2][0]), "");
    } else {
      // It waits until a thread is free, then is served by that thread.
      EXPECT_EQ(served.load(), 0);
      ASSERT_EQ(send(pairs[0][0], "a", 1, 0), 1);
      EXPECT_EQ(ReadToClose(pairs[0][0]), "a");
      ASSERT_EQ(send(pairs[2][0], "c", 1, 0), 1);
      EXPECT_EQ(ReadToClose(pairs[2][0]), "c");
    }
    EXPECT_EQ(most.load(), 2);
    // Shutdown: the client still waited on is ended; the pool empties.
    ShutServedSockets(pool);
    EXPECT_EQ(ReadToClose(pairs[1][0]), "");
    ASSERT_TRUE(WaitUntil([&] {
      CSLock g(pool.lock);
      return pool.live == 0;
    }, 20000));
    EXPECT_EQ(served.load(), queue ? 3 : 2);
    EXPECT_TRUE(pool.serving.empty());
    for (auto& p : pairs) close(p[0]);
  }
}

class TlsFrameTest : public ServerFrameTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerFrameTest::SetUp());
    ResetSarvekBindingForTests();
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ASSERT_NE(LoadSarvekDLL(), nullptr);
    ASSERT_EQ(Sarvek.sslGenerateCertificate("localhost"), 1);
    ASSERT_EQ(Sarvek.sslInitLib(), 1);
    Sarvek.sslSetHandshakeTimeout(500);
  }
  void TearDown() override {
    ServerFrameTest::TearDown();
    Sarvek.sslSetHandshakeTimeout(30000);
    ResetSarvekBindingForTests();
  }
};

TEST_F(TlsFrameTest, SilentClientIsEndedByTheHandshakeLimitWhileOthersAreServed) {
  BoundedThreads pool;
  pool.limit = 8;
  port_ = ReserveLoopbackPort();
  StartListener([&pool](int s) {
    ServeOnBoundedThread(pool, "TestListener", "TestTLSConnection", s, false, "busy", [](int sock) {
      SSLSession session = AcceptTLSSession(sock, "TestTLSConnection");
      if (!session) return;  // closed by the frame
      Sarvek.sslSend(session, "ok", 2);
      Sarvek.sslFreeSession(session);
      close(sock);
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == port_; }, 20000));

  int silent = ConnectLoopback(port_);
  ASSERT_GE(silent, 0);
  // A real client served while the silent one still holds its thread.
  int c = ConnectLoopback(port_);
  ASSERT_GE(c, 0);
  Sarvek.sslSetClientOptions(nullptr, 0);
  char info[kSslTextSize] = "";
  SSLSession client = Sarvek.sslInitSession(c, info);
  ASSERT_NE(client, nullptr) << info;
  char buf[8] = {};
  EXPECT_EQ(Sarvek.sslRecv(client, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ok");
  Sarvek.sslFreeSession(client);
  close(c);

  // The silent client is closed without a byte once the limit has passed.
  EXPECT_EQ(ReadToClose(silent), "");
  close(silent);
  ASSERT_TRUE(WaitUntil([&] {
    CSLock g(pool.lock);
    return pool.live == 0;
  }, 20000));
}

// Answers each request with its target; "/close" asks to end the connection.
void EchoTarget(HTTPExchange& ex) {
  if (strcmp(ex.target, "/close") == 0) ex.keepAlive = false;
  SendHTTPReply(ex, "200 OK", "text/plain", "", std::string("target ") + ex.target);
}

TEST_F(ServerFrameTest, HttpLoopKeepsAliveForHttp11AndClosesOtherwise) {
  BoundedThreads pool;
  pool.limit = 4;
  port_ = ReserveLoopbackPort();
  StartListener([&pool](int s) {
    ServeOnBoundedThread(pool, "TestListener", "TestHTTPConnection", s, true, "busy",
                         [](int sock) { ServeHTTPConnection(sock, nullptr, [] { return true; }, EchoTarget); });
  });
  ASSERT_TRUE(WaitUntil([&] { return listeningOn_ == port_; }, 20000));
  std::string base = "http://127.0.0.1:" + std::to_string(port_.load());
  // curl prints, per URL, the body and how many new connections it made.
  auto fetch = [&](const std::string& options, const std::string& a, const std::string& b) {
    return RunCommand("curl -s -m 20 " + options + " -w ' %{num_connects} %{http_version}\\n' " + base + a + " " +
                      base + b);
  };
  struct Case {
    const char* options;
    const char* first;
    const char* second;
    const char* seen;
  } cases[] = {
      {"", "/a", "/b", "target /a 1 1.1\ntarget /b 0 1.1\n"},          // one connection
      {"-0", "/a", "/b", "target /a 1 1\ntarget /b 1 1\n"},  // HTTP/1.0 (curl says "1"): one each
      {"", "/close", "/b", "target /close 1 1.1\ntarget /b 1 1.1\n"},  // the server ended it
      {"-H 'Connection: close'", "/a", "/b", "target /a 1 1.1\ntarget /b 1 1.1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.options, c.first, c.second), c.seen) << c.options << " " << c.first;
  // The pool goes with this scope: its last thread (which may still be
  // closing after curl is done) must have left it.
  ASSERT_TRUE(WaitUntil([&] {
    CSLock g(pool.lock);
    return pool.live == 0;
  }, 20000));
}

}  // namespace
