// Requests that can never be whole: a client that closes (or stops sending)
// in the middle of its request has its connection ended at once, and a
// request that begins with a control byte or holds a NUL in its header block
// is answered 400 at once, instead of either waiting for the request
// deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/process_frame.h"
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

// The real listener; the request deadline stays at its 60 s default, far
// above the waits below.
class CutShortTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    port_ = ReserveLoopbackPort();
    ASSERT_GT(port_, 0);
    Configure("WebPort=" + std::to_string(port_) + "\r\nMaxWebThreads=4\r\n");
    base_ = ActiveThreadCount.load();
    ASSERT_TRUE(StartWorkerThread(kWebListenerThreadName, ThreadListenForConnections));
    ASSERT_TRUE(WaitForWebListener());
  }
  void TearDown() override {
    ShutdownFlag = 1;
    CloseWebListeners();
    for (int i = 0; i < 1000 && ActiveThreadCount.load() > base_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ShutdownFlag = 0;
    WebServerTest::TearDown();
  }
  int base_ = 0;
};

const std::string kPartials[] = {
    "GET / HTTP/1.1\r\nHost: x",
    "POST /?Phone=1 HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc",
    "GET / HTT",
    "\r\n\r\n",
    std::string("\x16\x03\x01", 3),
};

TEST_F(CutShortTest, ClosedPartialRequestsEndAtOnce) {
  const int total = 2000;
  auto start = Clock::now();
  std::vector<int> halfClosed;
  for (int i = 0; i < total; ++i) {
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0) << i;
    const std::string& text = kPartials[i % std::size(kPartials)];
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    if (i % 10 == 0) {
      // Stops sending but still listens: it sees the server close.
      shutdown(fd, SHUT_WR);
      halfClosed.push_back(fd);
    } else {
      close(fd);
    }
  }
  // Nothing is left waiting for the 60 s request deadline.
  while (WatchedWebConnections() > 0 && MsSince(start) < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WatchedWebConnections(), 0u);
  EXPECT_LT(MsSince(start), 20000);
  for (int fd : halfClosed) {
    char b[256];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // Either nothing or a 400 for the control byte, then the close.
    ssize_t n;
    while ((n = recv(fd, b, sizeof b, 0)) > 0) {
    }
    EXPECT_EQ(n, 0);
    close(fd);
  }
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n\r\n").body, "<html>menu</html>");
}

TEST_F(CutShortTest, RequestsThatCannotBeginAreRefusedAtOnce) {
  struct Row {
    std::string text;
    const char* status;
  };
  const Row rows[] = {
      {std::string("\x16\x03\x01\x00\xa5\x01\x00", 7), "HTTP/1.1 400 Bad Request"},  // TLS on the plain port
      {"\x01GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\x7f", "HTTP/1.1 400 Bad Request"},
      {std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n", 26), "HTTP/1.1 400 Bad Request"},
      // Line ends and blanks between requests are still passed over.
      {"\r\n \t\r\nGET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status + std::string(" for request of ") + std::to_string(row.text.size()) + " bytes");
    Client c(port_);
    ASSERT_TRUE(c.Ok());
    auto t = Clock::now();
    c.Send(row.text);
    EXPECT_EQ(c.Read(20000).statusLine, row.status);
    EXPECT_TRUE(c.ClosedByServer(20000));
    EXPECT_LT(MsSince(t), 20000);
  }
}

// A connection thread reading on its own (as TLS connections do) refuses the
// same way.
TEST_F(WebServerTest, ReaderRefusesAControlByteFirst) {
  StartServer();
  Client c(port_);
  c.Send("\x02GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.Read(20000).statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(c.ClosedByServer(20000));
}

}  // namespace
