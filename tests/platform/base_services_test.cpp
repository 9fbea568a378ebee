// Events, the clock seam, the event store and the folder getters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base_test_util.h"
#include "platform/base/eventlog.h"
#include "platform/base/events.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/record_arena.h"
#include "platform/base/sysclock.h"

TEST(AutoResetEventTest, OneSetWakesOneWaiterAndResets) {
  AutoResetEvent ev;
  // A zero time-out only polls, so the steps up to the threads run without a second thread.
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  ev.Set();  // not counted: still one wake-up
  EXPECT_TRUE(ev.Wait(0));
  // The first Wait used up the event, so this one has to run into its time-out.
  EXPECT_FALSE(ev.Wait(30));
  ev.Set();
  ev.Reset();
  EXPECT_FALSE(ev.Wait(0));

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (ev.Wait(10000)) ++woken;
    });
  // Gives both threads time to block, so that the single Set meets two waiters at once.
  SleepMs(50);
  ev.Set();
  for (int i = 0; i < 200 && woken < 1; ++i) SleepMs(5);
  // The loop above ends at the first wake-up; this pause gives a wrong second one time to show
  // before the count is checked.
  SleepMs(50);
  EXPECT_EQ(1, woken.load());
  // Releases the remaining waiter. Without this Set it would time out after ten seconds and the
  // count would stay at 1.
  ev.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(2, woken.load());
}

namespace {
// Each test starts in UTC. The override is taken away in TearDown, which also runs after a failed
// assertion, so a frozen clock cannot leak into later tests.
class ClockTest : public testing::Test {
 protected:
  void SetUp() override { UseUtcAsLocalTime(); }
  void TearDown() override { ClockSetWallOverride(nullptr); }
};
}  // namespace

TEST_F(ClockTest, WallClockSeamAndLocalTime) {
  g_testNowMs = 1700000000123;  // Tuesday 2023-11-14 22:13:20.123 UTC
  ClockSetWallOverride(TestNow);
  SystemTime st;
  GetLocalSystemTime(st);
  EXPECT_EQ(2023u, st.year);
  EXPECT_EQ(11u, st.month);
  EXPECT_EQ(14u, st.day);
  EXPECT_EQ(2u, st.dayOfWeek);
  EXPECT_EQ(22u, st.hour);
  EXPECT_EQ(13u, st.minute);
  EXPECT_EQ(20u, st.second);
  EXPECT_EQ(123u, st.milliseconds);
  EXPECT_EQ(1700000000, WallClockSeconds());

  g_testNowMs = -1;  // just before the epoch stays in its own second
  // Rounding toward zero would give second 0 and -1 ms. Rounding down gives second -1 and 999 ms,
  // which is 23:59:59.999 on 31 December 1969.
  GetLocalSystemTime(st);
  EXPECT_EQ(1969u, st.year);
  EXPECT_EQ(59u, st.second);
  EXPECT_EQ(999u, st.milliseconds);

  ClockSetWallOverride(nullptr);
  // time() drops the fraction, so the two clocks may differ by up to a second even when they
  // agree; the limit leaves as much again.
  EXPECT_LE(std::llabs(WallClockMs() - static_cast<int64_t>(time(nullptr)) * 1000), 2000);
  uint64_t t0 = MonotonicMs();
  SleepMs(20);
  EXPECT_GE(MonotonicMs() - t0, 20u);
}

// The local time a crash handler can compute agrees with localtime_r for
// every hour of the next two years, across the zone's changes (a one-hour
// change, and Lord Howe's half-hour one).
TEST_F(ClockTest, SignalSafeLocalTimeFollowsTheZone) {
  for (const char* zone : {"UTC", "Europe/London", "Australia/Lord_Howe", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    // localtime_r may not be called from a signal handler, so the zone is noted ahead in ordinary
    // code. This has to follow tzset, and has to be repeated after each change of zone.
    NoteLocalTimeZone();
    time_t now = time(nullptr);
    int mismatches = 0;
    // The extra 17 seconds move the samples through the minutes and seconds of the hour. Two years
    // give about 17,400 samples for each zone.
    for (time_t t = now; t < now + 2 * 365 * 86400; t += 3600 + 17) {
      SystemTime want, got = SignalSafeLocalTime(t);
      ToLocalSystemTime(t, want);
      bool same = got.year == want.year && got.month == want.month && got.day == want.day &&
                  got.dayOfWeek == want.dayOfWeek && got.hour == want.hour && got.minute == want.minute &&
                  got.second == want.second;
      // Prints just the first three mismatches of a zone but counts them all, so a wrong offset
      // does not flood the output.
      if (!same && ++mismatches < 4)
        ADD_FAILURE() << t << ": " << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":"
                      << got.minute << " want " << want.year << "-" << want.month << "-" << want.day << " "
                      << want.hour << ":" << want.minute;
    }
    EXPECT_EQ(mismatches, 0);
  }
  UseUtcAsLocalTime();
  // The noted zone is separate from TZ, and the fixture does not reset it, so it is put back here
  // for later tests.
  NoteLocalTimeZone();
}

// The local time of one second follows a change of zone made between two
// calls (the last second converted is kept per thread).
TEST_F(ClockTest, LocalTimeOfTheSameSecondFollowsTheZone) {
  g_testNowMs = 1700000000123;
  ClockSetWallOverride(TestNow);
  const time_t t = 1700000000;
  // The sign in a POSIX zone string is reversed: "XYZ-5:30" is ahead of UTC, so 22:13 becomes
  // 03:43 on the next day, while "XYZ+3" gives 19:13. UTC comes again at the end to catch a stale
  // result from the first round.
  for (const char* zone : {"UTC", "XYZ-5:30", "XYZ+3", "Australia/Lord_Howe", "UTC"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    struct tm want {};
    ASSERT_TRUE(localtime_r(&t, &want));
    // The first pass converts after the change of zone; the second asks for the same second again
    // and must get the same answer from what was kept.
    for (int i = 0; i < 2; ++i) {
      SystemTime got;
      GetLocalSystemTime(got);
      EXPECT_EQ(got.day, static_cast<unsigned>(want.tm_mday));
      EXPECT_EQ(got.hour, static_cast<unsigned>(want.tm_hour));
      EXPECT_EQ(got.minute, static_cast<unsigned>(want.tm_min));
      EXPECT_EQ(got.milliseconds, 123u);
    }
  }
  ClockSetWallOverride(nullptr);
  UseUtcAsLocalTime();
}

TEST_F(ClockTest, EventStoreNewestFirstAndUnforgeable) {
  TempHome home;
  g_testNowMs = 1700000000123;
  ClockSetWallOverride(TestNow);
  EXPECT_TRUE(ReadEvents().empty());  // no file yet
  ReportEvent(kEventInformation, "Vantrel", "first");
  g_testNowMs += 1000;
  ReportEvent(kEventWarning, "Vantrel", "second");
  // The text tries to pass for a second record: a line break followed by a full set of
  // tab-separated fields.
  ReportEvent(kEventError, "Src\twith tab", "real\r\n2001-01-01 00:00:00\tError\tForger\tfake");

  struct stat st;
  ASSERT_EQ(0, stat((home / "LOGS").c_str(), &st));
  EXPECT_EQ(0770u, st.st_mode & 0777);
  std::string raw;
  ASSERT_TRUE(osf::ReadWholeFile(home / "LOGS/EVENTLOG.TXT", raw));
  // One newline for each event shows that the line break inside the last text did not start a
  // fourth line.
  EXPECT_EQ(3, std::count(raw.begin(), raw.end(), '\n'));
  EXPECT_EQ(0u, raw.find("2023-11-14 22:13:20\tInformation\tVantrel\tfirst\n"));

  std::vector<EventEntry> ev = ReadEvents();
  ASSERT_EQ(3u, ev.size());
  EXPECT_EQ(kEventError, ev[0].type);
  EXPECT_EQ("Src with tab", ev[0].source);
  // CR and LF each became a space, hence the two in a row. Tabs may stay in the text because it is
  // the last field of a line, whereas the tab in the source had to go.
  EXPECT_EQ("real  2001-01-01 00:00:00\tError\tForger\tfake", ev[0].text);
  EXPECT_EQ("2023-11-14 22:13:21", ev[0].time);
  EXPECT_EQ("second", ev[1].text);
  EXPECT_EQ(kEventWarning, ev[1].type);
  EXPECT_EQ("first", ev[2].text);
  EXPECT_EQ("2023-11-14 22:13:20", ev[2].time);

  // The limit counts from the newest event, so "first" is the one left out.
  ev = ReadEvents(2);
  ASSERT_EQ(2u, ev.size());
  EXPECT_EQ("second", ev[1].text);

  EXPECT_TRUE(ClearEvents());
  EXPECT_TRUE(ReadEvents().empty());
  EXPECT_EQ(0, osf::FileSize(home / "LOGS/EVENTLOG.TXT"));
  EXPECT_STREQ("Warning", EventTypeName(kEventWarning));
}

TEST(EventStore, ConcurrentWritersKeepLinesWhole) {
  TempHome home;
  std::vector<std::thread> writers;
  // 300 characters make each line long enough that writes mixed into one another would show,
  // either as a wrong count or as a damaged text. Four writers with 50 events each give 200.
  const std::string text(300, 'x');
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ReportEvent(kEventInformation, "Writer", text.c_str());
    });
  for (auto& w : writers) w.join();
  std::vector<EventEntry> ev = ReadEvents();
  ASSERT_EQ(200u, ev.size());
  for (const EventEntry& e : ev) EXPECT_EQ(text, e.text);
}

TEST(Paths, DataHomeAndProgramDir) {
  setenv("VANTREL_HOME", "/srv/data", 1);
  EXPECT_EQ("/srv/data/", DataHome());
  unsetenv("VANTREL_HOME");
  EXPECT_EQ("/var/lib/vantrel/", DataHome());

  // DataHome keeps a copy per thread: every way the variable can change
  // reaches it.
  setenv("VANTREL_HOME", "/a", 1);
  EXPECT_EQ("/a/", DataHome());
  setenv("VANTREL_HOME", "/b/", 1);
  // A slash that is already there is not doubled.
  EXPECT_EQ("/b/", DataHome());
  for (int i = 0; i < 40; ++i) setenv(("VANTREL_TEST_PAD" + std::to_string(i)).c_str(), "x", 1);  // moves it
  EXPECT_EQ("/b/", DataHome());
  static char entry[] = "VANTREL_HOME=/c";
  // putenv places this very array in the environment without copying it, so it has to be writable
  // and has to outlive the block: hence static.
  putenv(entry);
  EXPECT_EQ("/c/", DataHome());
  // Index 14, the character before the NUL. The pointer in the environment stays the same, so a
  // kept copy checked by address alone would still answer "/c/".
  entry[sizeof entry - 2] = 'd';  // putenv's string changed in place
  EXPECT_EQ("/d/", DataHome());
  for (int i = 0; i < 40; ++i) unsetenv(("VANTREL_TEST_PAD" + std::to_string(i)).c_str());
  EXPECT_EQ("/d/", DataHome());
  unsetenv("VANTREL_HOME");
  EXPECT_EQ("/var/lib/vantrel/", DataHome());

  setenv("VANTREL_PROGRAM_DIR", "/opt/vantrel/bin", 1);
  EXPECT_EQ("/opt/vantrel/bin/", ProgramDir());
  unsetenv("VANTREL_PROGRAM_DIR");
  char real[4096];
  ASSERT_NE(nullptr, realpath(VANTREL_BIN_DIR, real));
  EXPECT_EQ(std::string(real) + "/", ProgramDir());
}

// Room for records across several blocks, from several threads: each at
// its alignment, none overlapping another (each keeps what was written to
// it), and room given back is taken again before new room.
TEST(RecordArena, RoomIsAlignedApartAndReused) {
  constexpr size_t kSize = 3100;  // a stride of 3136: 668 to a block
  osf::RecordArena arena(kSize, 64);
  constexpr int kThreads = 4, kEach = 600;
  // Each thread appends to its own inner vector and the outer one never changes size, so no lock
  // is needed.
  std::vector<std::vector<unsigned char*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The 2400 records are more than three blocks of 668 can hold, so the threads also meet
        // while new blocks are being added.
        auto* room = static_cast<unsigned char*>(arena.Take());
        ASSERT_NE(room, nullptr);
        const int id = t * kEach + i;
        // The same unique number goes to the first and last bytes of the room, so an overlap from
        // either neighbour changes one of them. The check runs after all threads have ended;
        // checking at once would miss later overwrites.
        std::memcpy(room, &id, sizeof id);
        std::memcpy(room + kSize - sizeof id, &id, sizeof id);
        taken[t].push_back(room);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      unsigned char* room = taken[t][i];
      ASSERT_EQ(reinterpret_cast<uintptr_t>(room) % 64, 0u);
      int first = -1, last = -1;
      std::memcpy(&first, room, sizeof first);
      std::memcpy(&last, room + kSize - sizeof last, sizeof last);
      EXPECT_EQ(first, t * kEach + i);
      EXPECT_EQ(last, t * kEach + i) << "overwritten by another record";
    }
  arena.GiveBack(taken[1][5]);
  // The room given back comes out first. The next Take must then give another one, or a single
  // return would have been handed out twice.
  EXPECT_EQ(arena.Take(), taken[1][5]);
  EXPECT_NE(arena.Take(), taken[1][5]);
  // A record of 3 MiB can never fit a block, and the arena answers with null instead of growing
  // one to suit.
  EXPECT_EQ(osf::RecordArena(size_t{3} << 20, 64).Take(), nullptr) << "larger than a block";
}
