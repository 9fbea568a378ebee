// The idle connection-thread pool: FIFO hand-off, abandoned entries, the
// size limit, reuse of a finished thread for the next socket, the end of
// idle threads after their wait, and their wake-up at shutdown.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "gateway/web/web_listener.h"
#include "tests/web/web_fixture.h"

using namespace gw;

namespace {

IdleConnectionEntry* NewEntry(bool live) {
  auto* e = new IdleConnectionEntry;
  if (live) e->wake = std::make_unique<AutoResetEvent>();
  return e;
}

class ThreadPoolTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    EditSettings()->EnableThreadPool = 1;
  }
  void TearDown() override {
    EditSettings()->EnableThreadPool = 0;
    WaitKnobsForTests().idleConnectionWaitMs = 30000;
    WebServerTest::TearDown();
  }
  // Waits until the running-thread count falls to n.
  static bool WaitForThreadCount(int n, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (ActiveThreadCount.load() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ActiveThreadCount.load() == n;
  }
  // A connected pair: the server end is handed to the pool.
  static void Pair(int& clientEnd, int& serverEnd) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    clientEnd = sv[0];
    serverEnd = sv[1];
  }
  static std::string Exchange(int fd, const char* request) {
    send(fd, request, strlen(request), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
  }
};

TEST_F(ThreadPoolTest, QueueHandsOffInOrderAndSkipsAbandoned) {
  IdleConnectionQueue q;
  IdleConnectionEntry* first = NewEntry(true);
  IdleConnectionEntry* gone = NewEntry(false);
  IdleConnectionEntry* second = NewEntry(true);
  ASSERT_EQ(QueueIdleConnectionThread(q, first), 1);
  ASSERT_EQ(QueueIdleConnectionThread(q, gone), 1);
  ASSERT_EQ(QueueIdleConnectionThread(q, second), 1);
  EXPECT_EQ(q.count, 3u);
  EXPECT_EQ(HandSocketToIdleThread(q, 7), 1);
  EXPECT_EQ(first->socket, 7);
  EXPECT_TRUE(first->wake->Wait(0));
  // The abandoned entry is freed on the way to the next live one.
  EXPECT_EQ(HandSocketToIdleThread(q, 0), 1);
  EXPECT_EQ(second->socket, 0);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(HandSocketToIdleThread(q, 9), 0);
  delete first;
  delete second;

  // Abandoned heads are dropped up to the first live entry.
  IdleConnectionEntry* live = NewEntry(true);
  QueueIdleConnectionThread(q, NewEntry(false));
  QueueIdleConnectionThread(q, NewEntry(false));
  QueueIdleConnectionThread(q, live);
  QueueIdleConnectionThread(q, NewEntry(false));
  DropAbandonedIdleEntries(q);
  EXPECT_EQ(q.head, live);
  EXPECT_EQ(q.count, 2u);
  live->wake.reset();
  DropAbandonedIdleEntries(q);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.count, 0u);

  // Off: nothing is queued or handed over.
  EditSettings()->EnableThreadPool = 0;
  IdleConnectionEntry* e = NewEntry(true);
  EXPECT_EQ(QueueIdleConnectionThread(q, e), 0);
  EXPECT_EQ(HandSocketToIdleThread(q, 3), 0);
  delete e;
}

TEST_F(ThreadPoolTest, AtMost401Waiting) {
  IdleConnectionQueue q;
  for (int i = 0; i < 401; ++i) ASSERT_EQ(QueueIdleConnectionThread(q, NewEntry(false)), 1) << i;
  IdleConnectionEntry* extra = NewEntry(false);
  EXPECT_EQ(QueueIdleConnectionThread(q, extra), 0);
  delete extra;
  DropAbandonedIdleEntries(q);
  EXPECT_EQ(q.count, 0u);
}

TEST_F(ThreadPoolTest, FinishedThreadServesTheNextSocketThenEnds) {
  WaitKnobsForTests().idleConnectionWaitMs = 1500;
  int base = ActiveThreadCount.load();
  int client;
  int server;
  Pair(client, server);
  ASSERT_TRUE(StartWorkerThread("ThreadProcessConnection", [server] { ThreadProcessConnection(server); }));
  EXPECT_NE(Exchange(client, "GET / HTTP/1.0\r\n\r\n").find("<html>menu</html>"), std::string::npos);
  // The thread now waits in the queue; the next socket goes to it.
  for (int i = 0; i < 100 && WebIdleConnections.count == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Pair(client, server);
  ASSERT_EQ(HandSocketToIdleThread(WebIdleConnections, server), 1);
  EXPECT_NE(Exchange(client, "GET / HTTP/1.0\r\n\r\n").find("<html>menu</html>"), std::string::npos);
  EXPECT_EQ(ActiveThreadCount.load(), base + 1);
  // Nothing more comes: after its wait the thread ends and its entry goes.
  EXPECT_TRUE(WaitForThreadCount(base, 5000));
  for (int i = 0; i < 100 && WebIdleConnections.count != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(WebIdleConnections.count, 0u);
  EXPECT_EQ(HandSocketToIdleThread(WebIdleConnections, 12345), 0);
}

TEST_F(ThreadPoolTest, ShutdownWakesWaitingThreads) {
  WaitKnobsForTests().idleConnectionWaitMs = 60000;
  int base = ActiveThreadCount.load();
  for (int i = 0; i < 3; ++i) {
    int client;
    int server;
    Pair(client, server);
    ASSERT_TRUE(StartWorkerThread("ThreadProcessConnection", [server] { ThreadProcessConnection(server); }));
    Exchange(client, "GET / HTTP/1.0\r\n\r\n");
  }
  for (int i = 0; i < 200 && WebIdleConnections.count < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(WebIdleConnections.count, 3u);
  auto t = std::chrono::steady_clock::now();
  ShutdownFlag = 1;
  WakeIdleConnectionThreads(WebIdleConnections);
  EXPECT_TRUE(WaitForThreadCount(base, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(3));
  EXPECT_EQ(WebIdleConnections.count, 0u);
  // A thread that finishes after the wake-up does not start waiting.
  IdleConnectionEntry* late = NewEntry(true);
  EXPECT_EQ(QueueIdleConnectionThread(WebIdleConnections, late), 0);
  delete late;
  ShutdownFlag = 0;
}

}  // namespace
