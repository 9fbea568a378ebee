// The MMS service centre's retention on a real folder tree under a set
// clock: store day folders by calendar days, logs by their name's date,
// web-view copies by age, orphan VASP queue records, and the old-layout
// user files moved and merged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mmsc/core/mmsc_retention.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

// Builds a folder tree in a temporary home, runs one clean-up on it and checks which names are
// left. Stored messages and logs are aged by the date in their name against a clock set by hand,
// so a folder written a moment ago can count as years old. The web-view copies go by modification
// time and the real clock instead. The move of the old user files and the reading of date names
// are tested at the end.
class MMSCRetentionTest : public TempHomeTest {
 protected:
  MMSCRetentionTest() : TempHomeTest("mmscret") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    // A test may rewrite MMSC.INI just after set-up, so the file has to be looked at again without
    // a waiting time.
    ini::SetRecheckIntervalMs(0);
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }
  // The message lies two levels down, so a day folder can go only once its hour folder has been
  // emptied.
  void Day(const std::string& name) { WriteText(home_ + "MMSCDATA/" + name + "/10/0000ABCD.MMS", "pdu"); }
  bool Kept(const std::string& name) { return Exists(home_ + "MMSCDATA/" + name); }
};

TEST_F(MMSCRetentionTest, StoreFoldersGoByCalendarDays) {
  SetNow(2024, 3, 31, 12, 0);
  // Names count as whole days although the clock stands at noon. The default keeps 30 days, so 1
  // March is the oldest day left on 31 March.
  for (const char* d : {"20240229", "20240301", "20240401", "20240300", "2024030x", "202403011"}) Day(d);
  mmsc::DeleteOldMMSCData();
  EXPECT_FALSE(Kept("20240229"));  // 31 days ago
  EXPECT_TRUE(Kept("20240301"));   // 30 days ago
  EXPECT_TRUE(Kept("20240401"));   // tomorrow
  EXPECT_TRUE(Kept("20240300"));   // day 00: no date
  EXPECT_TRUE(Kept("2024030x"));
  EXPECT_TRUE(Kept("202403011"));
}

TEST_F(MMSCRetentionTest, MonthZeroCountsAsJanuaryAndYearsAreCounted) {
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDataRetainDays=10\r\n");
  SetNow(2025, 1, 5, 9, 0);
  for (const char* d : {"20241228", "20241225", "20240010", "20230105"}) Day(d);
  mmsc::DeleteOldMMSCData();
  EXPECT_TRUE(Kept("20241228"));   // 8 days across the new year
  EXPECT_FALSE(Kept("20241225"));  // 11 days
  EXPECT_FALSE(Kept("20240010"));  // 10 January 2024
  EXPECT_FALSE(Kept("20230105"));  // two years, not "the same day of the year"
}

TEST_F(MMSCRetentionTest, NeitherLinksNorHeldFilesAreRemoved) {
  SetNow(2024, 6, 1, 0, 0);
  WriteText(home_ + "outside/keep.txt", "x");
  std::filesystem::create_directories(home_ + "MMSCDATA");
  // The link has an old date for a name, so by its name alone it would go; it has to stay, and so
  // does the folder it points to.
  symlink((home_ + "outside").c_str(), (home_ + "MMSCDATA/20200101").c_str());
  Day("20200102");
  WriteText(home_ + "MMSCDATA/20200102/link-target", "");
  // This link goes with its old folder, but the file it points to has to stay.
  symlink((home_ + "outside/keep.txt").c_str(), (home_ + "MMSCDATA/20200102/10/link").c_str());
  Day("20200103");
  int fd = open((home_ + "MMSCDATA/20200103/10/0000ABCD.MMS").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // While this shared lock is held, the clean-up leaves the message in place, and its folder with
  // it. Closing the descriptor drops the lock, and the next run removes both.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);  // a reader holds the stored message
  mmsc::DeleteOldMMSCData();
  EXPECT_TRUE(Exists(home_ + "outside/keep.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(home_ + "MMSCDATA/20200101"));
  EXPECT_FALSE(Kept("20200102"));
  EXPECT_TRUE(Exists(home_ + "MMSCDATA/20200103/10/0000ABCD.MMS"));
  close(fd);
  mmsc::DeleteOldMMSCData();
  EXPECT_FALSE(Kept("20200103"));
}

TEST_F(MMSCRetentionTest, LogsByTheirNamesDate) {
  SetNow(2024, 6, 1, 0, 0);
  // The limit is 90 days: 3 March to 1 June is 28 + 30 + 31 + 1 = 90 and stays. Prefix and ending
  // match in either case, a name without a full date is left alone, and so is a date still to
  // come.
  for (const char* n : {"MMSC-20240201.LOG", "MMSC-20240303.LOG", "MMSC-2024.LOG", "MMSC-20240701.LOG",
                        "mmsc-20230101.log", "SMSOUT-20200101.LOG"})
    WriteText(home_ + "LOGS/" + n, "x");
  mmsc::DeleteOldMMSCLogs();
  EXPECT_FALSE(Exists(home_ + "LOGS/MMSC-20240201.LOG"));  // 121 days
  EXPECT_TRUE(Exists(home_ + "LOGS/MMSC-20240303.LOG"));   // 90 days
  EXPECT_TRUE(Exists(home_ + "LOGS/MMSC-2024.LOG"));
  EXPECT_TRUE(Exists(home_ + "LOGS/MMSC-20240701.LOG"));
  EXPECT_FALSE(Exists(home_ + "LOGS/mmsc-20230101.log"));
  EXPECT_TRUE(Exists(home_ + "LOGS/SMSOUT-20200101.LOG"));  // the gateway's own
}

TEST_F(MMSCRetentionTest, WebViewCopiesByAge) {
  auto aged = [&](const std::string& rel, int days) {
    std::string path = home_ + "MMSSMS/" + rel;
    WriteText(path, "x");
    // UTIME_OMIT leaves the access time as it is; only the modification time is set back.
    struct timespec t[2] = {{0, UTIME_OMIT}, {time(nullptr) - days * 86400L, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
  };
  aged("user1/a/old.jpg", 16);
  aged("user1/a/new.jpg", 14);
  aged("user2/old.txt", 16);
  // A folder with a dot in its name is passed over, even with a file as old as those removed.
  aged("keep.me/old.txt", 16);
  // The ages were counted from the real time, so no set clock may be in force when they are
  // judged.
  ClockSetWallOverride(nullptr);
  mmsc::DeleteOldMMSSMSData();
  EXPECT_FALSE(Exists(home_ + "MMSSMS/user1/a/old.jpg"));
  EXPECT_TRUE(Exists(home_ + "MMSSMS/user1/a/new.jpg"));
  EXPECT_FALSE(Exists(home_ + "MMSSMS/user2"));  // emptied, so gone
  EXPECT_TRUE(Exists(home_ + "MMSSMS/keep.me/old.txt"));
}

TEST_F(MMSCRetentionTest, OrphanQueueRecordsGo) {
  WriteText(home_ + "VASPQ/1234ABCD.INI", "[Routing]\r\n");
  WriteText(home_ + "VASPQ/5678ABCD.INI", "[Routing]\r\n");
  // The message differs from its record in case only, and it still has to count as the record's
  // partner.
  WriteText(home_ + "VASPQ/5678abcd.mms", "pdu");
  mmsc::DeleteOrphanVASPQRecords();
  EXPECT_FALSE(Exists(home_ + "VASPQ/1234ABCD.INI"));
  EXPECT_TRUE(Exists(home_ + "VASPQ/5678ABCD.INI"));
}

// Builds a full file of 366 four-byte slots, low byte first; slots not named are 0.
std::string Counts(std::initializer_list<std::pair<int, uint32_t>> slots) {
  std::string bytes(1464, '\0');
  for (auto [slot, v] : slots)
    for (int b = 0; b < 4; ++b) bytes[slot * 4 + b] = static_cast<char>(v >> (8 * b));
  return bytes;
}

uint32_t SlotOf(const std::string& bytes, int slot) {
  uint32_t v = 0;
  // Starts at the highest byte. Without the cast, a byte above 127 could turn negative and set all
  // the higher bits.
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(bytes[slot * 4 + b]);
  return v;
}

TEST_F(MMSCRetentionTest, OldUserFilesMoveAndQuotasMerge) {
  // The folders are the first six digits of the number, the next three, and then the whole number.
  std::string target = home_ + "MMSCUSERS/447700/900/447700900123/";
  WriteText(target + "447700900123-2024.QTA", Counts({{0, 5}, {1, 1}, {365, 7}}));
  // Cut to 100 bytes, this file has only 25 slots; the merge has to treat the others as 0.
  WriteText(home_ + "MMSCUsers/447700900123-2024.QTA", Counts({{0, 2}, {1, 9}}).substr(0, 100));
  WriteText(home_ + "MMSCUsers/447700900999-2024.QTA", Counts({{3, 3}}));
  WriteText(home_ + "MMSCUsers/447700900999-x.ERR", "err");
  WriteText(home_ + "MMSCUsers/nodash.QTA", "x");
  mmsc::MoveMMSCUsersFiles();
  std::string merged = ReadText(target + "447700900123-2024.QTA");
  ASSERT_EQ(merged.size(), 1464u);
  EXPECT_EQ(SlotOf(merged, 0), 5u);
  // Each slot takes the larger count, not the sum: 5 against 2 gives 5, and 1 against 9 gives 9.
  // Slot 365 lies past the end of the short file and keeps its 7.
  EXPECT_EQ(SlotOf(merged, 1), 9u);
  EXPECT_EQ(SlotOf(merged, 365), 7u);
  EXPECT_FALSE(Exists(home_ + "MMSCUsers/447700900123-2024.QTA"));
  EXPECT_TRUE(Exists(home_ + "MMSCUSERS/447700/900/447700900999/447700900999-2024.QTA"));
  EXPECT_TRUE(Exists(home_ + "MMSCUSERS/447700/900/447700900999/447700900999-x.ERR"));
  // Without a hyphen there is no end to the number, so the file has no folder to go to and stays
  // where it is.
  EXPECT_TRUE(Exists(home_ + "MMSCUsers/nodash.QTA"));
}

TEST(MMSCDateNames, OnlyEightDigitDates) {
  // Days are counted from 1 January 1970 as day 0. A name that is no date gives -1: below these
  // are a letter, month 13, day 00 and too few digits.
  EXPECT_EQ(mmsc::DayOfDateName("19700102"), 1);
  EXPECT_EQ(mmsc::DayOfDateName("19700002"), 1);  // month 00 as January
  EXPECT_EQ(mmsc::DayOfDateName("1970130x"), -1);
  EXPECT_EQ(mmsc::DayOfDateName("19701301"), -1);
  EXPECT_EQ(mmsc::DayOfDateName("19700100"), -1);
  EXPECT_EQ(mmsc::DayOfDateName("2024"), -1);
}

}  // namespace
