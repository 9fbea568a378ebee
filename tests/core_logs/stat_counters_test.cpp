// Statistics counter files, read back by an independent Python reader.
#include "core/stat_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/process_frame.h"
#include "core/util/datetime_util.h"
#include "logs_fixture.h"

namespace {

// Drives the counters through the core API under a set clock, then checks the files they leave
// with a separate Python script, so writing and reading share no code. The usual path is
// InitStatCounters, some counts, FlushStatCounters or CloseStatCounters, then ReadCounter. Yearly
// counters use one slot per day, numbered from DayOfYear minus 1, while queue sizes keep a single
// level in slot 0. The expected size of 1464 bytes fits 366 slots of four bytes.
class StatCountersTest : public LogsTest {
 protected:
  // The base set-up runs first because stats_ is built from home_.
  void SetUp() override {
    LogsTest::SetUp();
    stats_ = home_ + "PRIVATE/STATS/";
  }

  // "<size> <slot values...> <sum of all slots>" as the Python reader sees it.
  static std::string ReadCounter(const std::string& path, const std::string& slots) {
    // The quotes keep file names with spaces, such as "SMPP - host-2775-2024.CTR", as one shell
    // argument. The slots stay unquoted so that "60 59" arrives as two.
    std::string cmd = "python3 " VANTREL_SOURCE_DIR "/tests/core_logs/read_counters.py '" + path + "' " + slots;
    FILE* p = popen(cmd.c_str(), "r");
    // This text matches no expected result, so the comparison fails and shows the cause.
    if (!p) return "popen failed";
    char buf[512] = "";
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string stats_;
};

// 1 March is 31 + 29 + 1 = 61 in 2024 but 31 + 28 + 1 = 60 in 2023.
TEST(DayOfYear, CumulativeDaysWithTheFourYearRule) {
  struct Case {
    unsigned y, m, d, expect;
  } cases[] = {
      {2024, 1, 1, 1},    {2024, 2, 29, 60},  {2024, 3, 1, 61},   {2023, 3, 1, 60},  {2023, 2, 28, 59},
      {2024, 12, 31, 366}, {2023, 12, 31, 365}, {2000, 3, 1, 61},  {2025, 7, 4, 185},
  };
  for (const Case& c : cases) EXPECT_EQ(core::DayOfYear(c.y, c.m, c.d), c.expect) << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(StatCountersTest, DaySlotsReadBackIndependently) {
  core::InitStatCounters();
  // 1 March: slot 60 in a leap year, 59 otherwise.
  SetNow(2024, 3, 1, 12, 0);
  core::AddStatCounter(gw::STAT_SMSSENT, 5);
  core::AddStatCounter(gw::STAT_SMSSENT, 2);
  // Stepping back a year must not mix the files: the 7 counted for 2024 still has to reach the
  // 2024 file.
  SetNow(2023, 3, 1, 12, 0);
  core::AddStatCounter(gw::STAT_SMSSENT, 4);
  SetNow(2023, 12, 31, 23, 59);
  core::AddStatCounter(gw::STAT_MMSIN_MODEM, 1);
  core::AddStatCounter(gw::STAT_SMSQSIZE, 9);
  core::FlushStatCounters();
  // Asks for the day's slot and its neighbour. The sum equals the day's slot, which proves that
  // nothing landed elsewhere.
  EXPECT_EQ(ReadCounter(stats_ + "SMSSENT-2024.CTR", "60 59"), "1464 7 0 7");
  EXPECT_EQ(ReadCounter(stats_ + "SMSSENT-2023.CTR", "59 60"), "1464 4 0 4");
  EXPECT_EQ(ReadCounter(stats_ + "MMSIN-MODEM-2023.CTR", "364"), "1464 1 1");
  EXPECT_EQ(ReadCounter(stats_ + "SMSQSIZE.CTR", "0"), "1464 9 9");  // levels: slot 0 only
}

TEST_F(StatCountersTest, ShortFileResetAndNewStatsFolder) {
  core::InitStatCounters();
  SetNow(2024, 1, 2, 8, 0);
  // Removed after the init, so the next count has to create the folder again.
  std::filesystem::remove_all(stats_);
  core::AddStatCounter(gw::STAT_SMSFAILED, 1);
  EXPECT_TRUE(std::filesystem::is_directory(stats_));
  core::CloseStatCounters();

  WriteText(stats_ + "SMSRETRY-2024.CTR", "0123456789");  // 10 bytes
  core::InitStatCounters();
  core::AddStatCounter(gw::STAT_SMSRETRY, 3);
  EXPECT_EQ(std::filesystem::file_size(stats_ + "SMSRETRY-2024.CTR"), 1464u);  // reset before counting
  core::FlushStatCounters();
  // A sum of 3 shows that none of the ten old bytes survived the reset.
  EXPECT_EQ(ReadCounter(stats_ + "SMSRETRY-2024.CTR", "1"), "1464 3 3");
  EXPECT_EQ(ReadCounter(stats_ + "SMSFAILED-2024.CTR", "1"), "1464 1 1");
}

TEST_F(StatCountersTest, CountsContinueFromTheFileAndOnlyFlushWrites) {
  core::InitStatCounters();
  SetNow(2024, 6, 1, 8, 0);
  core::AddStatCounter(gw::STAT_SMSSUBMIT, 10);
  // Closing also writes: no flush has run yet, but the restart below finds the 10 in the file.
  core::CloseStatCounters();
  core::InitStatCounters();  // a restart
  core::AddStatCounter(gw::STAT_SMSSUBMIT, 1);
  // 1 June 2024 is day 153, so slot 152.
  unsigned slot = core::DayOfYear(2024, 6, 1) - 1;
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSSUBMIT), 11u);
  // Counting alone leaves the file as it was; the flush writes it.
  EXPECT_EQ(ReadCounter(stats_ + "SMSSUBMIT-2024.CTR", std::to_string(slot)), "1464 10 10");
  core::FlushStatCounters();
  EXPECT_EQ(ReadCounter(stats_ + "SMSSUBMIT-2024.CTR", std::to_string(slot)), "1464 11 11");
}

TEST_F(StatCountersTest, NewYearWritesOldFileAndCountsInTheNewOne) {
  core::InitStatCounters();
  SetNow(2023, 12, 31, 23, 59, 59);
  core::AddStatCounter(gw::STAT_SMSRECEIVED, 2);
  core::AddStatCounter(gw::STAT_SMSSENT, 1);  // dirty, never flushed in 2023
  SetNow(2024, 1, 1, 0, 0, 1);
  // The count notices the new year, not the clock change, and it saves SMSSENT too although that
  // counter is not touched again.
  core::AddStatCounter(gw::STAT_SMSRECEIVED, 1);
  // The first count of 2024 wrote every dirty 2023 counter into its file.
  EXPECT_EQ(ReadCounter(stats_ + "SMSSENT-2023.CTR", "364"), "1464 1 1");
  // Slot 0 is still empty here, so the count for 1 January did not go into the old year's file.
  EXPECT_EQ(ReadCounter(stats_ + "SMSRECEIVED-2023.CTR", "364 0"), "1464 2 0 2");
  core::FlushStatCounters();
  EXPECT_EQ(ReadCounter(stats_ + "SMSRECEIVED-2024.CTR", "0 364"), "1464 1 0 1");
  // Without a count in 2024 the flush creates no file for that year.
  EXPECT_FALSE(Exists(stats_ + "SMSSENT-2024.CTR"));
}

// 3 - 5 gives 0 instead of wrapping around, and the excess is not remembered: 0 + 2 - 1 leaves 1.
TEST_F(StatCountersTest, SubtractStopsAtZero) {
  core::InitStatCounters();
  core::AddStatCounter(gw::STAT_SMSINQSIZE, 3);
  core::SubtractStatCounter(gw::STAT_SMSINQSIZE, 5);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSINQSIZE), 0u);
  core::AddStatCounter(gw::STAT_SMSINQSIZE, 2);
  core::SubtractStatCounter(gw::STAT_SMSINQSIZE, 1);
  core::FlushStatCounters();
  EXPECT_EQ(ReadCounter(stats_ + "SMSINQSIZE.CTR", "0"), "1464 1 1");
  core::AddStatCounter(99, 1);  // unknown type: ignored
  core::SubtractStatCounter(-1, 1);
}

// A named counter's file lies directly in PRIVATE/. The characters ':', '/' and '\' become '-',
// and each kind but NAMED_SENT adds its own suffix after the year.
TEST_F(StatCountersTest, NamedCountersPerConnectionAndKind) {
  core::InitStatCounters();
  SetNow(2024, 3, 1, 9, 0);
  core::AddNamedCounter("SMPP - host:2775", gw::NAMED_SENT, 1);
  core::AddNamedCounter("SMPP - host:2775", gw::NAMED_SENT, 1);
  core::AddNamedCounter("SMPP - host:2775", gw::NAMED_RECEIVED, 4);
  core::AddNamedCounter("a/b\\c", gw::NAMED_RETRY, 1);
  core::AddNamedCounter("COM1", gw::NAMED_FAILED, 1);
  core::FlushStatCounters();
  std::string priv = home_ + "PRIVATE/";
  EXPECT_EQ(core::GetNamedCounterFileName("SMPP - host:2775", gw::NAMED_SENT, 2024),
            priv + "SMPP - host-2775-2024.CTR");
  EXPECT_EQ(ReadCounter(priv + "SMPP - host-2775-2024.CTR", "60"), "1464 2 2");
  EXPECT_EQ(ReadCounter(priv + "SMPP - host-2775-2024-RECEIVED.CTR", "60"), "1464 4 4");
  EXPECT_EQ(ReadCounter(priv + "a-b-c-2024-RETRY.CTR", "60"), "1464 1 1");
  EXPECT_EQ(ReadCounter(priv + "COM1-2024-FAILED.CTR", "60"), "1464 1 1");

  // Closed after 300 s unused, then reopened from its file.
  AdvanceSeconds(301);
  core::FlushStatCounters();
  core::AddNamedCounter("SMPP - host:2775", gw::NAMED_SENT, 1);
  core::CloseStatCounters();
  EXPECT_EQ(ReadCounter(priv + "SMPP - host-2775-2024.CTR", "60"), "1464 3 3");
}

// InitStatCounters recounts the folders. In Q/ the three .REQ files count in either letter case
// and in subfolders, but not below MMSQ__ folders. In SMS-IN/ the .IN and .REC files make 2, and
// the .RCT file counts as a receipt.
TEST_F(StatCountersTest, ThreeQueuedFilesGiveQueueSizeThreeAfterRestart) {
  std::string q = home_ + "Q/", in = home_ + "SMS-IN/";
  WriteText(q + "a.REQ", "x");
  WriteText(q + "RT_-_SMPP - h_-_/b.req", "x");
  WriteText(q + "bob/c.REQ", "x");
  WriteText(q + "MMSQ__bob/m1.REQ", "x");  // mmsc's drop folder: not ours
  WriteText(q + "mmsq__carol/m2.REQ", "x");
  WriteText(q + ".~1.tmp", "x");
  WriteText(in + "1.IN", "x");
  WriteText(in + "20240301/2.REC", "x");
  WriteText(in + "3.RCT", "x");
  WriteText(in + "x.y/4.IN", "x");  // not an inbound folder
  // Whatever the file held before start-up is replaced by the recount.
  std::string junk(1464, '\0');
  // The junk file has full length and a non-zero slot 0, so only the recount can correct it, not
  // the reset of short files.
  junk[0] = 77;
  WriteText(stats_ + "SMSQSIZE.CTR", junk);

  // The second start shows that the recount replaces the stored level: adding to it would give 6.
  for (int run = 0; run < 2; ++run) {  // start, stop, start again
    core::InitStatCounters();
    core::FlushStatCounters();
    EXPECT_EQ(ReadCounter(stats_ + "SMSQSIZE.CTR", "0"), "1464 3 3") << run;
    EXPECT_EQ(ReadCounter(stats_ + "SMSINQSIZE.CTR", "0"), "1464 2 2") << run;
    EXPECT_EQ(ReadCounter(stats_ + "SMSRCPTQSIZE.CTR", "0"), "1464 1 1") << run;
    EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 3u);
    core::CloseStatCounters();
  }
}

// Eight threads of 500 counts make 4000 for each counter, with flushes running in between.
TEST_F(StatCountersTest, ConcurrentCountsAreAllKept) {
  core::InitStatCounters();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        core::AddStatCounter(gw::STAT_SMSSUBMIT, 1);
        core::AddNamedCounter("SMPP - x", gw::NAMED_SENT, 1);
        if (i % 100 == 0) core::FlushStatCounters();
      }
    });
  for (auto& t : threads) t.join();
  core::CloseStatCounters();
  SystemTime now;
  GetLocalSystemTime(now);
  std::string year = std::to_string(now.year);
  // No slots are asked for, only the sum, so a midnight during the run does not matter.
  EXPECT_EQ(ReadCounter(stats_ + "SMSSUBMIT-" + year + ".CTR", ""), "1464 4000");
  EXPECT_EQ(ReadCounter(home_ + "PRIVATE/SMPP - x-" + year + ".CTR", ""), "1464 4000");
}

// Atomic because the flush thread increments them while the test thread polls.
std::atomic<int> g_quotaFlushes{0}, g_creditFlushes{0};

TEST_F(StatCountersTest, FlushThreadRunsQuotaAndCreditFlushesUntilShutdown) {
  gw::FlushUserQuotaFilesHook = [] { ++g_quotaFlushes; };
  gw::FlushUserCreditFilesHook = [] { ++g_creditFlushes; };
  ASSERT_TRUE(core::StartWorkerThread("ThreadFlushCounters", core::ThreadFlushCounters));
  // Waits at most 5 seconds. Two calls show that the thread loops instead of flushing once.
  for (int i = 0; i < 100 && g_creditFlushes < 2; ++i) SleepMs(50);
  EXPECT_GE(g_quotaFlushes.load(), 2);
  EXPECT_GE(g_creditFlushes.load(), 2);
  core::ShutdownFlag = 1;
  for (int i = 0; i < 100 && core::ActiveThreadCount > 0; ++i) SleepMs(20);
  EXPECT_EQ(core::ActiveThreadCount.load(), 0);
  // Cleared only after the wait for the thread to end, as a running thread could otherwise miss
  // the shutdown. The hooks go last for the same reason: nothing should be calling them by then.
  core::ShutdownFlag = 0;
  gw::FlushUserQuotaFilesHook = nullptr;
  gw::FlushUserCreditFilesHook = nullptr;
}

}  // namespace
