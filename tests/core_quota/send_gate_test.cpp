// Send gate and connection pacing on a fake clock: the computed schedule of
// a thousand messages, the gate's exclusion between senders, and the two
// pacing functions' edge cases.
#include "gateway/delivery/send_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "core/process_frame.h"
#include "gateway/settings/settings.h"
#include "tests/common/settings_edit.h"

namespace {

// Fake time in microseconds; the tick is its whole milliseconds. A sleep
// moves it on by the asked time plus an optional overshoot, as a real 1 ms
// sleep overshoots.
std::atomic<uint64_t> g_nowUs{0};
std::atomic<unsigned> g_overshootMaxUs{0};
std::atomic<uint64_t> g_sleeps{0};
std::atomic<bool> g_clockStalled{false};
std::mt19937 g_random(7);

uint64_t FakeTick() { return g_nowUs.load() / 1000; }
void FakeSleep(unsigned ms) {
  ++g_sleeps;
  if (g_clockStalled) return;
  unsigned max = g_overshootMaxUs.load();
  uint64_t extra = max ? g_random() % (max + 1) : 0;
  g_nowUs += uint64_t{ms} * 1000 + extra;
}
void Advance(uint64_t ms) { g_nowUs += ms * 1000; }

class SendGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nowUs = 5'000'000'000ull;  // far from 0, as a real tick count is
    g_overshootMaxUs = 0;
    g_sleeps = 0;
    g_clockStalled = false;
    ClockSetTickOverride(FakeTick, FakeSleep);
    gw::ResetSendGateForTests();
    EditSettings()->MessageThrottleDelay = 0;
  }
  void TearDown() override {
    ClockSetTickOverride(nullptr, nullptr);
    EditSettings()->MessageThrottleDelay = 0;
    core::ShutdownFlag = 0;
  }
};

TEST_F(SendGateTest, NoDelayPassesAtOnceInBothModes) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(gw::ApplyMessageThrottle(true));
    EXPECT_TRUE(gw::ApplyMessageThrottle(false));
  }
  EXPECT_EQ(g_sleeps.load(), 0u);
}

TEST_F(SendGateTest, SecondSenderPassesOneDelayAfterTheFirst) {
  EditSettings()->MessageThrottleDelay = 1000;
  EXPECT_TRUE(gw::ApplyMessageThrottle(true));  // the first passes at once
  uint64_t first = FakeTick();
  Advance(400);
  EXPECT_FALSE(gw::ApplyMessageThrottle(false));  // testing the gate in between
  EXPECT_TRUE(gw::ApplyMessageThrottle(true));
  EXPECT_EQ(FakeTick() - first, 1000u);
  Advance(1000);
  EXPECT_TRUE(gw::ApplyMessageThrottle(false));
}

TEST_F(SendGateTest, ShutdownOpensAWaitingGate) {
  EditSettings()->MessageThrottleDelay = 60000;
  EXPECT_TRUE(gw::ApplyMessageThrottle(true));
  core::ShutdownFlag = 1;
  EXPECT_TRUE(gw::ApplyMessageThrottle(true));
  EXPECT_EQ(g_sleeps.load(), 0u);
}

// A thousand messages through the gate: the schedule keeps the configured
// rate exactly when sleeps are exact, and within a few per cent when every
// 1 ms sleep overshoots by up to half a millisecond.
TEST_F(SendGateTest, GateHoldsTheConfiguredRateOverAThousandMessages) {
  struct Case {
    int32_t delayMs;
    unsigned overshootUs;
    double tolerance;
  } cases[] = {{10, 0, 0.0}, {100, 0, 0.0}, {50, 500, 0.03}, {100, 500, 0.03}, {20, 500, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delay " << c.delayMs << " overshoot " << c.overshootUs);
    gw::ResetSendGateForTests();
    EditSettings()->MessageThrottleDelay = c.delayMs;
    g_overshootMaxUs = c.overshootUs;
    std::vector<uint64_t> passes;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(gw::ApplyMessageThrottle(true));
      passes.push_back(FakeTick());
      Advance(i % 3);  // the submission itself takes a little time
    }
    for (size_t i = 1; i < passes.size(); ++i) ASSERT_GE(passes[i] - passes[i - 1], uint64_t(c.delayMs)) << i;
    double perMessage = double(passes.back() - passes.front()) / 999.0;
    EXPECT_LE(perMessage, c.delayMs * (1.0 + c.tolerance));
  }
}

// Four senders share the gate: together they pass one delay apart.
TEST_F(SendGateTest, SendersOfAllConnectionsPassOneAtATime) {
  EditSettings()->MessageThrottleDelay = 20;
  uint64_t start = FakeTick();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([] {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(gw::ApplyMessageThrottle(true));
    });
  for (auto& s : senders) s.join();
  // Only the holder of the gate sleeps, so the fake time is the schedule.
  EXPECT_EQ(FakeTick() - start, 999u * 20u);
}

TEST_F(SendGateTest, CheckThrottleInterval) {
  struct Case {
    uint32_t interval, elapsed;
    bool want;
    uint64_t lastBehindNow;  // when passed
  } cases[] = {{100, 100, true, 0}, {100, 99, false, 0}, {100, 101, true, 1}, {100, 102, true, 0},
               {0, 0, true, 0},     {0, 7, true, 0},     {1, 2, true, 1}};
  for (const Case& c : cases) {
    uint64_t last = FakeTick();
    Advance(c.elapsed);
    uint64_t before = last;
    EXPECT_EQ(gw::CheckThrottleInterval(c.interval, last), c.want) << c.interval << "/" << c.elapsed;
    if (c.want)
      EXPECT_EQ(last, FakeTick() - c.lastBehindNow) << c.interval << "/" << c.elapsed;
    else
      EXPECT_EQ(last, before);
  }
}

TEST_F(SendGateTest, WaitThrottleInterval) {
  uint64_t now = FakeTick();
  EXPECT_EQ(gw::WaitThrottleInterval(0, now), now);
  EXPECT_EQ(gw::WaitThrottleInterval(100, now - 30), now + 70);
  EXPECT_EQ(gw::WaitThrottleInterval(100, now - 500), now + 70);  // already passed
  // A stalled clock ends the wait after 2 x interval sleeps.
  g_clockStalled = true;
  g_sleeps = 0;
  gw::WaitThrottleInterval(50, FakeTick());
  EXPECT_EQ(g_sleeps.load(), 100u);
  g_sleeps = 0;
  core::ShutdownFlag = 1;
  gw::WaitThrottleInterval(50, FakeTick());
  EXPECT_EQ(g_sleeps.load(), 0u);
}

// A connection that paces itself: WaitThrottleInterval before each send (the
// HTTP, UCP, CIMD and modem senders) or polling CheckThrottleInterval (the
// SMPP sender), then the gate. A thousand messages keep the connection's
// rate within a few per cent although each send takes 0-4 ms and sleeps
// overshoot.
TEST_F(SendGateTest, ConnectionHoldsItsIntervalOverAThousandMessages) {
  EditSettings()->MessageThrottleDelay = 5;  // the gate is faster than the connection
  g_overshootMaxUs = 300;
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "CheckThrottleInterval" : "WaitThrottleInterval");
    gw::ResetSendGateForTests();
    const uint32_t interval = 40;
    uint64_t last = 0;
    std::vector<uint64_t> sends;
    for (int i = 0; i < 1000; ++i) {
      if (polling) {
        while (!gw::CheckThrottleInterval(interval, last)) g_nowUs += 250;  // a yield
      } else {
        gw::WaitThrottleInterval(interval, last);
      }
      ASSERT_TRUE(gw::ApplyMessageThrottle(true));
      sends.push_back(FakeTick());
      if (!polling) last = FakeTick();
      Advance(i % 5);
    }
    for (size_t i = 1; i < sends.size(); ++i) ASSERT_GE(sends[i] - sends[i - 1], interval - 1) << i;
    double perMessage = double(sends.back() - sends.front()) / 999.0;
    EXPECT_GE(perMessage, interval * 0.99);
    EXPECT_LE(perMessage, interval * 1.03);
  }
}

}  // namespace
