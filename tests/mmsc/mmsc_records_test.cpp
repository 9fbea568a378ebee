// What the MMS service centre leaves on disk for operators and the
// gateway's pages: counters (written through, and per route), its daily
// log lines, route error markers with their events, the short ids and
// the MMSC user store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/stat_counters.h"
#include "mmsc/core/mmsc_alerts.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_ids.h"
#include "mmsc/core/mmsc_logs.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

// Writes counters, log lines, route errors and user records into a temporary home and reads back
// the files they leave. A counter file holds one year as 366 four-byte slots, low byte first, with
// 1 January in slot 0, and this function takes one slot out of the raw bytes. The clock is set by
// hand because it picks both the file and the slot, and the day's log as well. Counters and log
// are open across calls, so the fixture closes them after each test.
uint32_t SlotOf(const std::string& bytes, int slot) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(bytes[slot * 4 + b]);
  return v;
}

class MMSCRecordsTest : public TempHomeTest {
 protected:
  MMSCRecordsTest() : TempHomeTest("mmscrec") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    // The set of counters has to be chosen before InitStatCounters sets them up.
    mmsc::UseMMSCStatCounters();
    core::InitStatCounters();
  }
  void TearDown() override {
    // Counters and log are closed before the base tear-down, because their files lie in its
    // folder.
    core::CloseStatCounters();
    mmsc::CloseMMSCLog();
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }
};

TEST_F(MMSCRecordsTest, GlobalCountersAreOnDiskAtOnce) {
  SetNow(2024, 3, 1, 10, 0);
  // No flush follows: a global counter has to reach its file within this call, unlike the route
  // counters further down.
  mmsc::AddStatCounter(mmsc::MMSIN_USER, 2);
  std::string file = ReadText(home_ + "PRIVATE/STATS/MMSIN-USER-2024.CTR");
  ASSERT_EQ(file.size(), 1464u);
  EXPECT_EQ(SlotOf(file, 60), 2u);  // 1 March of a leap year
  SetNow(2023, 3, 1, 10, 0);
  mmsc::AddStatCounter(mmsc::MMSRETRIEVED, 1);
  // Without a 29 February, 1 March has 31 + 28 = 59 days before it, so the same date lies one slot
  // lower than in 2024.
  EXPECT_EQ(SlotOf(ReadText(home_ + "PRIVATE/STATS/MMSRETRIEVED-2023.CTR"), 59), 1u);
  // A short file is made whole before counting.
  WriteText(home_ + "PRIVATE/STATS/MMSOUT-SMTP-2023.CTR", std::string(100, '\x7f'));
  mmsc::AddStatCounter(mmsc::MMSOUT_SMTP, 3);
  file = ReadText(home_ + "PRIVATE/STATS/MMSOUT-SMTP-2023.CTR");
  ASSERT_EQ(file.size(), 1464u);
  // The short file was full of 0x7F bytes, so a 0 here shows that its old content was dropped and
  // not just padded.
  EXPECT_EQ(SlotOf(file, 0), 0u);
  EXPECT_EQ(SlotOf(file, 59), 3u);
  // The gateway's queue-size files are none of this program's business.
  EXPECT_FALSE(Exists(home_ + "PRIVATE/STATS/SMSQSIZE.CTR"));
}

TEST_F(MMSCRecordsTest, RouteCountersReachTheirFileWithTheFlush) {
  SetNow(2024, 12, 31, 10, 0);
  mmsc::AddRouteCounter("MM7:Partner/1", core::NAMED_FAILED, 4);
  // The colon and the slash of the route name become hyphens in the file name, and the file lies
  // in PRIVATE itself, not in STATS.
  std::string path = home_ + "PRIVATE/MMSCROUTE--MM7-Partner-1-2024-FAILED.CTR";
  EXPECT_EQ(mmsc::GetRouteCounterFileName("MM7:Partner/1", core::NAMED_FAILED, 2024), path);
  core::FlushStatCounters();
  // 31 December of a leap year is day 366 and so uses the last slot, 365.
  EXPECT_EQ(SlotOf(ReadText(path), 365), 4u);
}

TEST_F(MMSCRecordsTest, LogLinesAreFieldsOnOneLine) {
  SetNow(2024, 5, 6, 23, 59, 59);
  ASSERT_TRUE(mmsc::OpenMMSCLog(false));
  // A line break within a field would start a line of its own in the log. CR and LF each become a
  // space, hence the two before MMSOUT; the comma stays. The closing 0 adds no field, while 1234
  // below does.
  mmsc::WriteMMSCLog("MMSIN", "+4477", "a\r\nMMSOUT,forged", "", "OK", "x", 0);
  SetNow(2024, 5, 7, 0, 0, 1);
  // Two seconds later the date has changed, and the line has to go to a new file without the log
  // being opened again.
  mmsc::WriteMMSCLog("MMSRETRIEVE", "1", "2", "3", "4", "5", 1234);
  EXPECT_EQ(ReadText(home_ + "LOGS/MMSC-20240506.LOG"), "2024-05-06 23:59:59,MMSIN,+4477,a  MMSOUT,forged,,OK,x\r\n");
  EXPECT_EQ(ReadText(home_ + "LOGS/MMSC-20240507.LOG"), "2024-05-07 00:00:01,MMSRETRIEVE,1,2,3,4,5,1234\r\n");
  std::string z(2000, 'z');
  const char* const big[5] = {z.c_str(), "", "", "", ""};
  SystemTime t{2024, 5, 0, 7, 0, 0, 1, 0};
  std::string line = mmsc::FormatMMSCLogLine(t, "MMSIN", big, 9);
  // If the number and the line end were added before the cut, they would be lost and the next line
  // would run on into this one.
  EXPECT_EQ(line.size(), 1023u + 2 + 2);  // cut before ",9" and CR LF
}

TEST_F(MMSCRecordsTest, LogLinesOfManyThreadsStayWhole) {
  SetNow(2024, 5, 6, 12, 0, 0);
  ASSERT_TRUE(mmsc::OpenMMSCLog(false));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // Each thread has its own letter and length, from 100 times 'a' to 170 times 'h', so a line
      // mixed from two threads shows as a wrong length or a foreign letter.
      std::string field(100 + t * 10, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) mmsc::WriteMMSCLog("MMSIN", field.c_str(), std::to_string(i).c_str(), "", "", "", 0);
    });
  for (std::thread& th : threads) th.join();
  std::string text = ReadText(home_ + "LOGS/MMSC-20240506.LOG");
  size_t lines = 0;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
    std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.rfind("2024-05-06 12:00:00,MMSIN,", 0), 0u) << line;
    // 26 is the length of the prefix checked above: 19 for date and time, 5 for MMSIN and two
    // commas.
    std::string field = line.substr(26, line.find(',', 26) - 26);
    ASSERT_EQ(field.size(), 100u + (field[0] - 'a') * 10) << line;
    ASSERT_EQ(field.find_first_not_of(field[0]), std::string::npos) << line;
  }
  // 8 threads with 200 lines each; fewer would mean that lines were lost.
  EXPECT_EQ(lines, 1600u);
  mmsc::CloseMMSCLog();
}

// The echo on standard output is decided when the log is opened: none
// while that stream goes to /dev/null (a write per message for nothing).
TEST_F(MMSCRecordsTest, LogEchoSkippedOnlyWhileStandardOutputIsDiscarded) {
  // Text still buffered would otherwise come out after the switch and land in the echo file.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  for (bool discarded : {false, true}) {
    std::string echo = home_ + (discarded ? "echo-discarded.txt" : "echo.txt");
    int at_open = open(discarded ? "/dev/null" : echo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(at_open, STDOUT_FILENO);
    close(at_open);
    // The second round starts with the log still open from the first; closing it makes OpenMMSCLog
    // decide about the echo afresh.
    mmsc::CloseMMSCLog();
    bool opened = mmsc::OpenMMSCLog(true);
    // From here on standard output is a file in both cases.
    int later = open(echo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(later, STDOUT_FILENO);
    close(later);
    mmsc::WriteMMSCLog("MMSIN", "echoed", "", "", "", "", 0);
    // Standard output is put back before the checks, so that their failure messages can be seen.
    dup2(saved, STDOUT_FILENO);
    EXPECT_TRUE(opened);
    EXPECT_EQ(ReadText(echo).find(",MMSIN,echoed,") != std::string::npos, !discarded) << discarded;
  }
  close(saved);
  mmsc::CloseMMSCLog();
}

TEST_F(MMSCRecordsTest, RouteErrorAndRecoveryAreOneEventEach) {
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
  std::string marker = home_ + "PRIVATE/MMSCROUTE--MM7-Partner.ERR";
  // The marker file stands for the error state: it holds the error text until the route recovers
  // and is then removed. Its name has a hyphen for the colon, while the event keeps the route's
  // name as it is.
  mmsc::ReportConnectionInitError("MM7:Partner", "Connection refused");
  EXPECT_EQ(ReadText(marker), "Connection refused");
  mmsc::ReportConnectionErrorResolved("MM7:Partner");
  EXPECT_FALSE(Exists(marker));
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_EQ(CountOf(events, "Error initializing MMSC Route 'MM7:Partner'.  Connection refused"), 1u) << events;
  EXPECT_EQ(CountOf(events, "MMSC Route 'MM7:Partner' successfully initiaized.  Error condition resolved."), 1u);
}

TEST(MMSCIds, CodesAndDigits) {
  // The four digits change places: last, first, third, second, so 1234 gives 4132, and 7, taken as
  // 0007, gives 7000.
  EXPECT_EQ(mmsc::MMSSMSCodeOf(1234), 4132u);
  EXPECT_EQ(mmsc::MMSSMSCodeOf(7), 7000u);
  std::set<unsigned> seen;
  for (int i = 0; i < 100; ++i) {
    unsigned code = mmsc::GetNextMMSSMSCode();
    EXPECT_LT(code, 10000u);
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 100u);  // consecutive codes differ
  const std::pair<unsigned, char> digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {31, 'V'}, {35, 'Z'}};
  for (auto [value, c] : digits) {
    EXPECT_EQ(mmsc::GetBase62Digit(value), c);
    EXPECT_EQ(mmsc::GetBase62DigitValue(c), static_cast<int>(value));
  }
  // A lower-case letter has the value of its capital, so 'v' gives 31 just as 'V' does, and
  // turning the value back gives 'V'.
  EXPECT_EQ(mmsc::GetBase62DigitValue('v'), 31);
  EXPECT_EQ(mmsc::GetBase62DigitValue('-'), -1);
  EXPECT_EQ(mmsc::GetBase62DigitValue('\0'), -1);
}

// Starting from zeros leaves the fields not set here at 0. snprintf cuts a text that is too long
// and still ends it with a NUL.
MMSCUserRecord UserRecord(const char* number, const char* alias) {
  MMSCUserRecord rec{};
  std::snprintf(rec.phoneNumber, sizeof rec.phoneNumber, "%s", number);
  std::snprintf(rec.alias, sizeof rec.alias, "%s", alias);
  rec.limitPerDay = 7;
  return rec;
}

TEST_F(MMSCRecordsTest, UserStoreKeysNumbersWithoutCaseAndListsInKeyOrder) {
  EXPECT_EQ(MMSCGetUserCount(), 0);  // no store yet
  MMSCUserRecord found{};
  EXPECT_EQ(MMSCFindUserRecord("TestEntry", &found), 0);
  ASSERT_EQ(MMSCMigrateUserDB(), 1);
  ASSERT_EQ(MMSCMigrateUserDB(), 1);  // again: nothing changes
  // The users are added out of key order, so that the listing below can't pass by returning them
  // as they came.
  const std::pair<const char*, const char*> users[] = {{"4479001", "b"}, {"Shop", "c"}, {"4470001", "a"}};
  for (auto [number, alias] : users) {
    MMSCUserRecord rec = UserRecord(number, alias);
    ASSERT_EQ(MMSCAddUser(&rec), 1) << number;
  }
  MMSCUserRecord again = UserRecord("SHOP", "d");  // the same account
  ASSERT_EQ(MMSCAddUser(&again), 1);
  // Four additions leave three users, because "SHOP" replaced the record of "Shop".
  EXPECT_EQ(MMSCGetUserCount(), 3);
  ASSERT_EQ(MMSCFindUserRecord("shop", &found), 1);
  EXPECT_STREQ(found.alias, "d");
  const uint32_t perDay = found.limitPerDay;  // a packed field: read by value
  EXPECT_EQ(perDay, 7u);
  // Numbers that cannot be keys are neither stored nor found.
  std::string tooLong(sizeof found.phoneNumber, '1');
  // As many digits as the field has bytes leave no room for the closing NUL.
  EXPECT_EQ(MMSCFindUserRecord(tooLong.c_str(), &found), 0);
  EXPECT_EQ(MMSCFindUserRecord("", &found), 0);
  EXPECT_EQ(MMSCFindUserRecord("x' OR '1'='1", &found), 0);

  MMSCUserHandle handle = nullptr;
  ASSERT_EQ(MMSCOpenUserFile(&handle, kDravonGenericRead), 1);
  std::string order;
  // The index counts up from 0, and the loop ends when no record is left at it.
  for (int i = 0; MMSCGetUserRecord(handle, i, &found); ++i) order += found.alias;
  MMSCCloseUserFile(handle);
  // Key order is 4470001, 4479001, shop, with the aliases a, b and the replaced d.
  EXPECT_EQ(order, "abd");
  EXPECT_EQ(MMSCDeleteUser("4479001"), 1);
  EXPECT_EQ(MMSCDeleteUser("4479001"), 0);
  EXPECT_EQ(MMSCGetUserCount(), 2);
}

TEST_F(MMSCRecordsTest, UserStoreThatIsNoDatabaseFindsNothing) {
  // These bytes have no SQLite header, so the file can't be read as a database, and each call
  // below reports 0 instead of an error of its own.
  WriteText(home_ + "PRIVATE/MMSCUSERS.DB", std::string(3000, 'x'));
  MMSCUserRecord found{};
  EXPECT_EQ(MMSCMigrateUserDB(), 0);
  EXPECT_EQ(MMSCGetUserCount(), 0);
  EXPECT_EQ(MMSCFindUserRecord("4470001", &found), 0);
  MMSCUserRecord rec = UserRecord("4470001", "a");
  EXPECT_EQ(MMSCAddUser(&rec), 0);
}

}  // namespace
