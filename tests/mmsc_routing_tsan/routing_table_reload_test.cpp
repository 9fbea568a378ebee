// The outbound routing table read by eight routing threads while its
// section is edited a hundred times: every answer is a route of some edit,
// and each edit shows once 15 seconds have passed on the tick seam. Run
// under ThreadSanitizer (label tsan) and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mmsc/routing/outbound_routing.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

std::atomic<uint64_t> g_tick{5000000};
uint64_t FakeTick() { return g_tick.load(); }
void NoSleep(unsigned) {}

class RoutingTableReloadTest : public TempHomeTest {
 protected:
  RoutingTableReloadTest() : TempHomeTest("mmscroutingtsan") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    ClockSetTickOverride(FakeTick, NoSleep);
    mmsc::ResetOutboundRoutingTableForTests();
  }
  void TearDown() override {
    ClockSetTickOverride(nullptr, nullptr);
    mmsc::ResetOutboundRoutingTableForTests();
    TempHomeTest::TearDown();
  }
  void Edit(int n) {
    PublishText(home_ + "MMSC.INI", "[MMSC]\r\n[Outbound MMS Routing]\r\nRoute" + std::to_string(n) +
                                        "=+44*,+33*\r\nOther" + std::to_string(n) + "=*@example.com\r\n");
  }
};

TEST_F(RoutingTableReloadTest, EditsWhileEightThreadsRoute) {
  Edit(0);
  std::atomic<bool> stop{false};
  std::atomic<long> routed{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const char* recipient = t % 2 ? "+447700900123/TYPE=PLMN" : "+33612345678";
      while (!stop.load()) {
        auto route = mmsc::CheckOutboundRouting("+15550001", recipient, {}, true, true);
        if (!route || route->rfind("Route", 0) != 0) ++wrong;
        ++routed;
      }
    });
  }
  for (int n = 1; n <= 100; ++n) {
    Edit(n);
    g_tick += 15000;
    EXPECT_EQ(mmsc::CheckOutboundRouting("+15550001", "+447700900123", {}, true, true).value_or(""),
              "Route" + std::to_string(n));
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(routed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
