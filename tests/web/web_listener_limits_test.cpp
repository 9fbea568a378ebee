// The web server as the listener runs it: replies in one write with
// TCP_NODELAY, password guesses refused at once without a thread per guess, and slow clients that neither take threads beyond the
// bound nor keep their connection past the request deadline.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "gateway/web/web_listener.h"
#include "gateway/web/web_threads.h"
#include "gateway/web/web_watcher.h"
#include "tests/web/web_fixture.h"

using namespace gw;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The highest ActiveThreadCount seen while it runs.
class ThreadPeak {
 public:
  ThreadPeak() : worker_([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), ActiveThreadCount.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~ThreadPeak() { Stop(); }
  int Stop() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread worker_;
};

class ListenerTest : public WebServerTest {
 protected:
  void TearDown() override {
    StopListener();
    WebConnectionThreadLimit = 128;
    WebRequestTimeoutMs = 60000;
    WebServerTest::TearDown();
  }
  // The real listener on a free port, with these [KORVEL] lines.
  void StartListener(const std::string& lines) {
    port_ = ReserveLoopbackPort();
    ASSERT_GT(port_, 0);
    Configure("WebPort=" + std::to_string(port_) + "\r\n" + lines);
    base_ = ActiveThreadCount.load();
    ASSERT_TRUE(StartWorkerThread(kWebListenerThreadName, ThreadListenForConnections));
    ASSERT_TRUE(WaitForWebListener());
    running_ = true;
  }
  void StopListener() {
    if (!running_) return;
    ShutdownFlag = 1;
    CloseWebListeners();
    for (int i = 0; i < 1000 && ActiveThreadCount.load() > base_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ActiveThreadCount.load(), base_);
    ShutdownFlag = 0;
    running_ = false;
  }
  int base_ = 0;
  bool running_ = false;
};

TEST_F(WebServerTest, ReplyLeavesInOneWrite) {
  // On a record socket every send is one record: a header sent apart from
  // its body shows as two.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  std::thread server([s = sv[1]] { ProcessWebConnection(s, nullptr); });
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(sv[0], request, sizeof request - 1, MSG_NOSIGNAL), (ssize_t)(sizeof request - 1));
  char buf[8192];
  ssize_t n = recv(sv[0], buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  std::string first(buf, static_cast<size_t>(n));
  EXPECT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\n\r\n<html>menu</html>"), std::string::npos) << first;
  shutdown(sv[0], SHUT_RDWR);
  server.join();
  close(sv[0]);
}

// The server end of a loopback connection whose client end is clientFd.
int ServerEndOf(int clientFd) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  getsockname(clientFd, reinterpret_cast<sockaddr*>(&mine), &len);
  for (int fd = 0; fd < 4096; ++fd) {
    if (fd == clientFd) continue;
    sockaddr_in peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
      return fd;
  }
  return -1;
}

TEST_F(ListenerTest, AcceptedSocketsSendAtOnceAndKeepAlive) {
  StartListener("");
  Client c(port_);
  ASSERT_TRUE(c.Ok());
  HttpReply r = c.Get("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
  int server = ServerEndOf(c.Fd());
  ASSERT_GE(server, 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
  // The connection stays usable for further requests.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Get("GET / HTTP/1.1\r\n\r\n").body, "<html>menu</html>");
}

TEST_F(ListenerTest, GuessesAreRefusedAtOnceWithoutAThreadEach) {
  AddUser("anna", "right-one");
  // Longer than the run: after the first failure the address is held.
  const long unit = 5000;
  WaitKnobsForTests().failedLoginDelayUnitMs = unit;
  // With the pool, finished threads wait for work instead of ending, so
  // the count shows no thread on its way out.
  StartListener("WebAuth=Yes\r\nMaxWebThreads=8\r\nEnableThreadPool=Yes\r\n");
  const int guesses = 300;
  const int right = 250;
  struct Result {
    std::string status;
    std::string retryAfter;
  };
  std::vector<Result> results(guesses);
  ThreadPeak peak;
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < guesses; ++i) {
    clients.emplace_back([&, i] {
      // Sent one a millisecond, each on a fresh connection, none waiting
      // for another's answer.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
      Client c(port_);
      std::string password = i == right ? "right-one" : "guess" + std::to_string(i);
      HttpReply r = c.Get("GET /?User=anna&Password=" + password + " HTTP/1.1\r\n\r\n", 120000);
      results[i] = {r.statusLine, r.Header("Retry-After")};
    });
  }
  for (auto& t : clients) t.join();
  long took = MsSince(start);
  int peakThreads = peak.Stop();
  for (int i = 0; i < guesses; ++i) {
    EXPECT_EQ(results[i].status, "HTTP/1.1 401 Authorization Required") << i;
    EXPECT_FALSE(results[i].retryAfter.empty()) << i;
  }
  // No guess waited out a hold (each would take 5 s and more).
  EXPECT_LT(took, unit);
  // Listener, watcher and the bound.
  EXPECT_LE(peakThreads, base_ + 2 + 8);
}

TEST_F(ListenerTest, NameHoldsOnlyAddressesThatFailedAndOnlyForSeconds) {
  AddUser("anna", "right-one");
  const long unit = 300;
  WaitKnobsForTests().failedLoginDelayUnitMs = unit;
  StartListener("WebAuth=Yes\r\n");
  // One failure each from three addresses: the name is held three units.
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    Fetch("GET /?User=anna&Password=x HTTP/1.1\r\n\r\n", from);
  auto held = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(unit + 100));
  // 127.0.0.2's own hold has passed, the name's has not: refused unchecked.
  if (MsSince(held) < 3 * unit) {
    HttpReply r = Fetch("GET /?User=anna&Password=right-one HTTP/1.1\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 401 Authorization Required");
    EXPECT_EQ(r.Header("Retry-After"), "1");
  }
  // An address that has not failed is checked at once.
  auto t = Clock::now();
  EXPECT_EQ(Fetch("GET /?User=anna&Password=right-one HTTP/1.1\r\n\r\n", "127.0.0.9").statusLine,
            "HTTP/1.1 200 OK");
  EXPECT_LT(MsSince(t), unit);
}

TEST_F(ListenerTest, SlowClientsTakeNoThreadsAndMeetTheDeadline) {
  StartListener("MaxWebThreads=4\r\nWebRequestTimeout=3\r\nEnableThreadPool=Yes\r\n");
  const int slow = 300;
  std::vector<int> fds;
  for (int i = 0; i < slow; ++i) {
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  ThreadPeak peak;
  auto start = Clock::now();
  std::vector<bool> closed(slow, false);
  const std::string head = "GET / HTTP/1.1\r\nX-Slow: ";
  bool answered = false;
  for (int tick = 0; MsSince(start) < 20000; ++tick) {
    // One more byte on every slow connection, a few times a second.
    int open = 0;
    for (int i = 0; i < slow; ++i) {
      if (closed[i]) continue;
      char b = tick < static_cast<int>(head.size()) ? head[tick] : 'a';
      if (send(fds[i], &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        closed[i] = true;
        continue;
      }
      char tmp[64];
      ssize_t n = recv(fds[i], tmp, sizeof tmp, MSG_DONTWAIT);
      if (n == 0) closed[i] = true;
      if (!closed[i]) ++open;
    }
    if (tick == 3) {
      // A valid request meanwhile is answered at once.
      auto t = Clock::now();
      HttpReply r = Fetch("GET / HTTP/1.1\r\n\r\n");
      answered = r.statusLine == "HTTP/1.1 200 OK";
      EXPECT_LT(MsSince(t), 2000);
    }
    if (open == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(answered);
  long took = MsSince(start);
  EXPECT_EQ(std::count(closed.begin(), closed.end(), false), 0) << "still open after " << took << " ms";
  // Trickling bytes did not stretch the 3 s limit much.
  EXPECT_LT(took, 12000);
  EXPECT_LE(peak.Stop(), base_ + 2 + 4);
  for (int fd : fds) close(fd);
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, BusyThreadsLeaveReadyRequestsWaitingNotLost) {
  StartListener("MaxWebThreads=2\r\n");
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 40; ++i) {
    clients.emplace_back([&] {
      Client c(port_);
      for (int k = 0; k < 5; ++k) {
        if (c.Get("GET / HTTP/1.1\r\n\r\n").body == "<html>menu</html>") ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 200);
}

}  // namespace
