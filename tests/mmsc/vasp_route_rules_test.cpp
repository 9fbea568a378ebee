// The rules of the route threads on the clock seam: retry wait and age
// from MMSC.INI then KORVEL.INI, the rest after route failures, the
// status code lists, the send limit and its pacing across threads, the
// shared route state and the skip list's shape.
#include "mmsc/core/vasp_route_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/util/datetime_util.h"
#include "tests/mmsc/route_fixture.h"

namespace {

// A whole number of seconds, so the division by 1000 in At and in the route rest checks loses
// nothing.
constexpr int64_t kStart = 1767268800000;  // 2026-01-01 12:00 UTC

class RouteRulesTest : public RouteTest {
 protected:
  // The base fixture goes first because it makes the data folder. The fake time is set before the
  // override goes in, so the first reading through TestNow is already kStart.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RouteTest::SetUp());
    UseUtcAsLocalTime();
    g_testNowMs = kStart;
    ClockSetWallOverride(TestNow);
  }
  // Milliseconds below a full second are dropped. The result is UTC, since SetUp makes UTC the
  // local time.
  static SystemTime At(int64_t ms) {
    SystemTime t;
    ToLocalSystemTime(static_cast<time_t>(ms / 1000), t);
    return t;
  }
  // Whether attempt count, last tried at kStart, is due after seconds.
  static bool DueAfter(uint32_t count, int64_t seconds) {
    // Only the clock moves; the last try stays at kStart. DueAfter(2, 45) asks at kStart + 45000
    // ms. Putting the clock back afterwards keeps each check independent of the one before.
    g_testNowMs = kStart + seconds * 1000;
    bool due = mmsc::IsVASPRetryDue(count, At(kStart));
    g_testNowMs = kStart;
    return due;
  }
  // Both files are written whole, so a key left out of a call is unset from then on, whatever the
  // call before had given. No reload follows: the rules have to pick up the new text by
  // themselves.
  void Settings(const std::string& mmsc, const std::string& korvel) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmsc);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvel);
  }
};

TEST_F(RouteRulesTest, RetryWaitReadsMMSCThenKorvel) {
  // Empty in MMSC.INI, 45 in KORVEL.INI: 45 (attempt 2 waits 1 x 45 s).
  Settings("RetryDelay=\r\n", "RetryDelay=45\r\n");
  EXPECT_TRUE(DueAfter(1, 0));
  EXPECT_FALSE(DueAfter(2, 44));
  EXPECT_TRUE(DueAfter(2, 45));
  // MMSC.INI goes first when set.
  Settings("RetryDelay=10\r\n", "RetryDelay=45\r\n");
  // With the 45 of KORVEL.INI the wait would still have 35 s to run, so being due at 10 s proves
  // which file won.
  EXPECT_TRUE(DueAfter(2, 10));
  // RetryDelayMax=100 with RetryDelay 30: attempt 6 waits 100 s, not 150.
  Settings("RetryDelayMax=100\r\n", "");
  EXPECT_FALSE(DueAfter(6, 99));
  EXPECT_TRUE(DueAfter(6, 100));
  // RetryDelayAfterAttempts=0: attempt n waits n x multiplier x delay.
  Settings("RetryDelayAfterAttempts=0\r\nRetryDelayMultiplier=2\r\n", "RetryDelay=5\r\n");
  // 3 x 2 x 5 s = 30 s. The delay comes from KORVEL.INI and the other two keys from MMSC.INI, so
  // the lookup falls back key by key, not file by file.
  EXPECT_FALSE(DueAfter(3, 29));
  EXPECT_TRUE(DueAfter(3, 30));
  // No last time: due at once.
  EXPECT_TRUE(mmsc::IsVASPRetryDue(9, SystemTime{}));
}

TEST_F(RouteRulesTest, QueueFileAgeAndRouteRest) {
  // The file's age starts from a time the file system stamps, so the real clock has to run while
  // the file is made. The fake clock returns once born is known.
  ClockSetWallOverride(nullptr);
  std::string path = home_ + "VASPQ/x.INI";
  WriteText(path, "[MMS]\r\n");
  osf::File file;
  ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file), 0);
  // Read just after the file is made, so it may lie slightly later than the file's own time. The
  // checks stay a minute to either side of the limit, which absorbs that.
  int64_t born = WallClockMs();
  ClockSetWallOverride(TestNow);
  g_testNowMs = born + 1439 * 60000;
  EXPECT_FALSE(mmsc::IsVASPRetryMaxAgeExceeded(file));
  g_testNowMs = born + 1441 * 60000;  // RetryMaxAge unset: 1440 minutes
  EXPECT_TRUE(mmsc::IsVASPRetryMaxAgeExceeded(file));
  // 1441 minutes are now within the limit, and the open file gets a new answer, so the limit is
  // not remembered from the call before.
  Settings("", "RetryMaxAge=2000\r\n");
  EXPECT_FALSE(mmsc::IsVASPRetryMaxAgeExceeded(file));

  g_testNowMs = kStart;
  time_t now = kStart / 1000;
  Settings("", "");
  // No failures, no rest: the returned time is the present one. One failure rests 20 s, and by the
  // twentieth the rest has reached its 300 s ceiling.
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(0), now);
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(1), now + 20);
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(20), now + 300);
  // A ceiling of 0 switches the rest off, even after five failures.
  Settings("InitRetryDelayMax=0\r\n", "");
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(5), now);
  Settings("InitRetryDelay=7\r\n", "InitRetryDelayAfterAttempts=2\r\n");
  // One failure is still below the two that InitRetryDelayAfterAttempts asks for. The third rests
  // 2 x 7 = 14 s, and a thousand still stop at 300 s, as no ceiling is set here.
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(1), now);
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(3), now + 14);
  EXPECT_EQ(mmsc::GetVASPInitRetryTime(1000), now + 300);
}

// Entries match whole and in any case, so 400 is not found in 4000. Blanks after a comma are
// skipped, but one before a comma belongs to the entry, which is why "a" is not in "a ,b". An
// empty text is in no list, not even one with an empty entry.
TEST(RouteRules, CommaLists) {
  struct Case {
    const char* list;
    const char* text;
    bool in;
  } cases[] = {
      {"2001,4000,4006,4007", "4006", true}, {"2001, 4000,  4007", "4000", true}, {"2001,4000", "400", false},
      {"2001,4000", "40001", false},         {"abc,Def", "DEF", true},            {"", "", false},
      {"a,,b", "", false},                    {"a,b", "", false},                  {"a ,b", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::IsInCommaList(c.list, c.text), c.in) << c.list << " / " << c.text;
}

// The text is count/seconds and the result the gap in ms, seconds x 1000 / count: "5 /2" gives
// 2000 / 5 = 400. A second number that is missing, zero or led by a blank counts as 1, so "5/ 2"
// gives 200. A count of zero or one that does not start with a digit means no limit. Huge numbers
// saturate instead of wrapping: two of them are equal and give 1000.
TEST(RouteRules, SendLimitTexts) {
  struct Case {
    const char* text;
    uint32_t ms;
  } cases[] = {
      {"5", 200},       {"5 /2", 400},   {"5/ 2", 200},           {"0/5", 0},
      {"abc", 0},       {"", 0},         {"10/1", 100},           {"1/60", 60000},
      {"5/0", 200},     {" 5", 0},       {"99999999999/1", 0},    {"1/99999999999", UINT32_MAX},
      {"3/1000", 333333}, {"99999999999999999999999/99999999999999999999999", 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::ParseSendLimit(c.text), c.ms) << c.text;
}

TEST_F(RouteRulesTest, RouteStateIsSharedByName) {
  mmsc::VASPRouteState* a = mmsc::AcquireVASPRouteState("Paced");
  mmsc::VASPRouteState* b = mmsc::AcquireVASPRouteState("PACED");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->references, 2u);
  // The delay follows the file at each load: 1000 / 5 = 200 ms, then 2000 / 5 = 400 ms on the same
  // state.
  Route("Paced", "SendLimit=5\r\n");
  mmsc::LoadVASPOutTickDelay(*a);
  EXPECT_EQ(a->tickDelay, 200u);
  Route("Paced", "SendLimit=5 /2\r\n");
  mmsc::LoadVASPOutTickDelay(*a);
  EXPECT_EQ(a->tickDelay, 400u);
  // Any spelling gives back a reference, and an unknown name changes nothing. One reference is
  // left, so a may still be read below.
  mmsc::ReleaseVASPRouteState("paced");
  mmsc::ReleaseVASPRouteState("nothing such");
  EXPECT_EQ(a->references, 1u);
  // The last reference goes here, and a must not be used after it. The next acquire starts afresh,
  // with a delay of 0 and not the 400 loaded before.
  mmsc::ReleaseVASPRouteState("Paced");
  mmsc::VASPRouteState* fresh = mmsc::AcquireVASPRouteState("paced");
  EXPECT_EQ(fresh->references, 1u);
  EXPECT_EQ(fresh->tickDelay, 0u);
  mmsc::ReleaseVASPRouteState("paced");
}

// A fake tick that moves only when a waiter sleeps.
std::atomic<uint64_t> g_tick{0};
uint64_t FakeTick() { return g_tick.load(); }
// Both senders sleep on the same clock, so one thread's sleep also moves time for the other. The
// addition has to be atomic or a step could be lost.
void FakeSleep(unsigned ms) { g_tick.fetch_add(ms); }

TEST_F(RouteRulesTest, TwoThreadsAtOnePerSecondSendOneASecond) {
  g_tick = 50000;
  ClockSetTickOverride(FakeTick, FakeSleep);
  Route("slow", "SendLimit=1/1\r\n");
  // This reference holds the state through the whole test. Without it, a sender that finished
  // before the other began would drop the state, and the next one would start with no delay
  // loaded.
  mmsc::VASPRouteState* state = mmsc::AcquireVASPRouteState("slow");
  mmsc::LoadVASPOutTickDelay(*state);
  std::vector<uint64_t> sends;
  std::mutex sendsLock;
  auto sender = [&] {
    mmsc::VASPRouteState* mine = mmsc::AcquireVASPRouteState("slow");
    for (int i = 0; i < 5; ++i) {
      // The wait stays outside sendsLock, so the threads meet in the limiter and not at the
      // vector's lock.
      uint64_t sent = mmsc::WaitVASPSendLimit(mine);
      std::lock_guard<std::mutex> guard(sendsLock);
      sends.push_back(sent);
    }
    mmsc::ReleaseVASPRouteState("slow");
  };
  std::thread one(sender), two(sender);
  one.join();
  two.join();
  // A thread can be overtaken between its wait and its push, so the vector need not be in time
  // order.
  std::sort(sends.begin(), sends.end());
  ASSERT_EQ(sends.size(), 10u);
  for (size_t i = 1; i < sends.size(); ++i) EXPECT_GE(sends[i] - sends[i - 1], 1000u) << i;
  // Ten sends have nine gaps of 1000 ms; the 20 ms are slack for sleeps that run over. Together
  // with the lower bound this shows the limit is both kept and used up.
  EXPECT_LE(sends.back() - sends.front(), 9 * 1000u + 20);
  mmsc::ReleaseVASPRouteState("slow");

  // No limit: no wait, no sleep.
  mmsc::VASPRouteState* free = mmsc::AcquireVASPRouteState("free");
  uint64_t before = FakeTick();
  EXPECT_EQ(mmsc::WaitVASPSendLimit(free), 0u);
  EXPECT_EQ(mmsc::WaitVASPSendLimit(free), 0u);
  EXPECT_EQ(mmsc::WaitVASPSendLimit(nullptr), 0u);
  // Only FakeSleep moves this clock, so an unchanged tick proves that none of the three calls
  // slept.
  EXPECT_EQ(FakeTick(), before);
  mmsc::ReleaseVASPRouteState("free");
}

TEST(RouteRules, SkipListHasTheServiceCentresShape) {
  core::SkipQ q = mmsc::MakeVASPSkipQ();
  core::SkipQAppend(q, std::string(80, 'x').c_str());  // too long: never kept
  core::SkipQAppend(q, std::string(79, 'y').c_str());
  EXPECT_EQ(q.count, 1u);
  EXPECT_EQ(q.capacity, 100u);
  // With the 79-letter name this makes 450 entries, more than the first 100 places, so the list
  // has to grow.
  for (int i = 0; i < 449; ++i) core::SkipQAppend(q, ("file" + std::to_string(i) + ".INI").c_str());
  EXPECT_EQ(q.capacity, 500u);
  // Added during a scan: not found before the sort at its end.
  EXPECT_EQ(core::SkipQFind(q, "file7.INI"), nullptr);
  // A scan's end and the next one's start: the sort makes the added names findable, then the marks
  // are cleared. Each find below marks its entry, and the clean drops the entries left unmarked.
  core::SkipQSort(q);
  core::SkipQClearMarks(q);
  for (int i = 0; i < 10; ++i) EXPECT_NE(core::SkipQFind(q, ("file" + std::to_string(i) + ".INI").c_str()), nullptr);
  core::SkipQClean(q);
  EXPECT_EQ(q.count, 10u);
  EXPECT_EQ(q.capacity, 210u);  // past count + 200: shrunk to it
  core::SkipQSort(q);
  EXPECT_NE(core::SkipQFind(q, "file3.INI"), nullptr);
  // Never looked up between clearing the marks and the clean, so it went with file10 to file448.
  EXPECT_EQ(core::SkipQFind(q, std::string(79, 'y').c_str()), nullptr);
  core::SkipQFree(q);
  EXPECT_EQ(q.capacity, 0u);
}

}  // namespace
