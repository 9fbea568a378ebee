// Gastrov: modem arbitration between threads through its lock files, and the
// dial-up calls that are not available.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/libs/libs_fixture.h"

using namespace gw;

namespace {

class GastrovTest : public LibsTest {
 protected:
  void SetUp() override {
    LibsTest::SetUp();
    ASSERT_NE(LoadGastrovDLL(), nullptr);
  }
};

TEST_F(GastrovTest, ModemPassesToTheWaiterThatAskedForIt) {
  std::atomic<int> shutdown{0};
  ModemHandle sms = Gastrov.ModemAllocate("Modem1", 5, &shutdown);
  ASSERT_NE(sms, nullptr);
  EXPECT_EQ(Gastrov.ModemRequested(sms), 0);
  // Busy: another user without waiting gets nothing (names ignore case).
  EXPECT_EQ(Gastrov.ModemAllocate("MODEM1", 0, &shutdown), nullptr);
  EXPECT_EQ(Gastrov.ModemRequested(sms), 0);

  std::atomic<ModemHandle> data{nullptr};
  std::thread waiter([&] { data = Gastrov.ModemAllocate("modem1", 30, &shutdown); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Gastrov.ModemRequested(sms) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Gastrov.ModemRequested(sms), 1);
  EXPECT_EQ(data.load(), nullptr);
  Gastrov.ModemRelease(sms);
  waiter.join();
  ASSERT_NE(data.load(), nullptr);
  EXPECT_EQ(Gastrov.ModemRequested(data.load()), 0);
  // Another modem is independent.
  ModemHandle other = Gastrov.ModemAllocate("Modem2", 0, &shutdown);
  EXPECT_NE(other, nullptr);
  Gastrov.ModemRelease(other);
  Gastrov.ModemRelease(data.load());
}

TEST_F(GastrovTest, WaitEndsAtShutdown) {
  std::atomic<int> shutdown{0};
  ModemHandle held = Gastrov.ModemAllocate("Modem1", 0, &shutdown);
  ASSERT_NE(held, nullptr);
  std::atomic<bool> done{false};
  ModemHandle got = reinterpret_cast<ModemHandle>(1);
  std::thread waiter([&] {
    got = Gastrov.ModemAllocate("Modem1", 300, &shutdown);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shutdown = 1;
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(got, nullptr);
  Gastrov.ModemRelease(held);
}

TEST_F(GastrovTest, DialUpCallsAnswerNotAvailable) {
  int code = Gastrov.WSPRasDial("profile", "apn", "user", "pass", "10.0.0.1");
  EXPECT_EQ(code, kGastrovNotAvailable);
  ASSERT_NE(Gastrov.WSPRasGetErrorString, nullptr);
  char text[200];
  Gastrov.WSPRasGetErrorString(code, text, sizeof text);
  EXPECT_NE(std::strstr(text, "not available"), nullptr);
  char session[100] = {0};
  EXPECT_EQ(Gastrov.WSPConnect(-1, "10.0.0.1", "", session, "profile"), 0);
  char* reply = reinterpret_cast<char*>(1);
  unsigned len = 7;
  EXPECT_EQ(Gastrov.WSPRequest(-1, "10.0.0.1", session, "GET / HTTP/1.1\r\n\r\n", 18, &reply, &len, "profile"), 0);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(len, 0u);
}

}  // namespace
