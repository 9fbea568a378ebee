// Hourly retention on a real file tree (file times set with utimensat, the
// log dates through the clock seam) and the repair of damaged message-id
// databases with the real sqlite3 program.
#include "core/retention.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/debug_log.h"
#include "platform/base/osfile.h"
#include "platform/base/spawn.h"
#include "tests/core_files/files_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs core's log, data and database retention on a temporary data folder and checks which files
// are left. The log test moves the test clock, because there the age comes from the date in the
// file name; the data test sets file times relative to the real clock, so its ages are seconds
// before now. The database test damages a real SQLite file and reads the repaired one back through
// the sqlite3 program. The debug log is started after the base set-up and stopped before the base
// tear-down, since some tests look for a message in it.
class RetentionTest : public FilesTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function, so it is checked here
    // before the log is started.
    ASSERT_NO_FATAL_FAILURE(FilesTest::SetUp());
    RestartDebugLog(true);
  }
  void TearDown() override {
    StopDebugLog();
    FilesTest::TearDown();
  }
  // A file last written ageSeconds ago (by the real clock).
  void Aged(const std::string& path, time_t ageSeconds) {
    WriteText(path, "x");
    // Both the access and the write time are set, and only after WriteText, because writing the
    // file would bring its write time back to now.
    struct timespec t[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  std::string DebugLog() const { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }
  std::string Sqlite(const std::string& db, const std::string& sql) {
    std::string out = home_ + "sqlite.out";
    // -init /dev/null takes the place of the user's own start-up file, whose settings could change
    // the output. The text comes back with its line end, so results read like "ok\n".
    RunProcess({"/usr/bin/sqlite3", "-batch", "-init", "/dev/null", db, sql}, "", out, out, 60000);
    return ReadText(out);
  }
};

constexpr time_t kHour = 3600;
constexpr time_t kDay = 86400;

TEST_F(RetentionTest, DailyLogsGoByTheDateInTheirName) {
  Ini("[KORVEL]\r\nLogRetainDays=30\r\n");
  const std::string logs = home_ + "LOGS/";
  // Names that must survive the runs: letters in place of a date, month 00, month 13, a date still
  // to come, another prefix, and a date only 17 days before 1 February.
  const char* kept[] = {"SMSOUT-abcdefgh.LOG", "SMSWEB-20240001.LOG", "SMSWEB-20241301.LOG",
                        "SMSIN-20250101.LOG",  "OTHER-20200101.LOG",  "SMSIN-20240115.LOG"};
  for (const char* name : kept) WriteText(logs + name, "x");
  WriteText(logs + "SMSOUT-20240101.LOG", "x");
  WriteText(logs + "sms-20231201.log", "x");
  WriteText(home_ + "USERS/alice/SMSOUT-20231101.LOG", "x");
  WriteText(home_ + "USERS/alice/SMSOUT-20240120.LOG", "x");

  // On 31 January the file of 1 January is 30 days old and stays, even at 23:00. One hour later
  // the date makes it 31 days and it goes, so age counts in whole dates.
  SetNow(2024, 1, 31, 23, 0);
  core::ApplyLogRetention();
  EXPECT_TRUE(Exists(logs + "SMSOUT-20240101.LOG"));
  EXPECT_FALSE(Exists(logs + "sms-20231201.log"));
  EXPECT_FALSE(Exists(home_ + "USERS/alice/SMSOUT-20231101.LOG"));
  EXPECT_TRUE(Exists(home_ + "USERS/alice/SMSOUT-20240120.LOG"));

  SetNow(2024, 2, 1, 0, 0);
  core::ApplyLogRetention();
  EXPECT_FALSE(Exists(logs + "SMSOUT-20240101.LOG"));
  for (const char* name : kept) EXPECT_TRUE(Exists(logs + name)) << name;

  // A value that is no number gives 90 days.
  Ini("[KORVEL]\r\nLogRetainDays=thirty\r\n");
  WriteText(logs + "SMS-20231105.LOG", "x");  // 88 days before 1 February
  core::ApplyLogRetention();
  EXPECT_TRUE(Exists(logs + "SMS-20231105.LOG"));
}

TEST_F(RetentionTest, DataRetentionOnAFileTree) {
  // Zero days leaves a failed message no time at all: even the .ERR file written 60 seconds ago
  // has to go.
  Ini("[KORVEL]\r\nErrorQRetainDays=0\r\n");
  const std::string q = home_ + "Q/", priv = home_ + "PRIVATE/", track = home_ + "SMPPData/";
  Aged(q + "fresh.ERR", 60);
  Aged(q + "RT_-_route/old.err", 10 * kDay);
  // The age limit for .LCK files lies between the three and five hours used here. The .REQ file
  // shows that a queued message is not removed for its age, even at 30 days.
  Aged(q + "stale.LCK", 5 * kHour);
  Aged(q + "RT_-_route/young.LCK", 3 * kHour);
  Aged(q + "queued.REQ", 30 * kDay);
  // Below TEMP even a .dat file goes by age, and the subfolder it leaves empty goes with it.
  // Outside TEMP the .TMP ending is matched in either case and at any depth, as deep/er/left.tmp
  // shows.
  Aged(priv + "TEMP/sub/old.dat", 5 * kHour);
  Aged(priv + "TEMP/new.dat", kHour);
  Aged(priv + "left.TMP", 5 * kHour);
  Aged(priv + "deep/er/left.tmp", 5 * kHour);
  Aged(priv + "young.TMP", kHour);
  // CONN1 holds nothing but an old database, so the folder itself must disappear; CONN2 still has
  // a file one hour old and stays.
  Aged(track + "CONN1/20240101.DB", 20 * kDay);
  Aged(track + "CONN2/20240301.DB", 20 * kDay);
  Aged(track + "CONN2/today.DB", kHour);
  // Same folder and same age, so only the ending decides: .D21 goes and .DAT stays.
  Aged(priv + "MMSINQ/old.D21", 20 * kDay);
  Aged(priv + "MMSINQ/old.DAT", 20 * kDay);
  // Links are never followed out of the tree.
  Aged(home_ + "outside/keep.dat", 30 * kDay);
  fs::create_symlink(home_ + "outside", priv + "TEMP/outside-link");
  // AT_SYMLINK_NOFOLLOW ages the link itself. Without it the call would change the times of the
  // outside folder, and the link would look new.
  struct timespec linkTime[2] = {{time(nullptr) - 5 * kHour, 0}, {time(nullptr) - 5 * kHour, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (priv + "TEMP/outside-link").c_str(), linkTime, AT_SYMLINK_NOFOLLOW), 0);
  // The SMPP server holds the flag of a live session locked.
  Aged(priv + "SMPPDATA/ActiveUsers/live.FLG", kHour);
  Aged(priv + "SMPPDATA/ActiveUsers/gone.FLG", kHour);
  // Has to stay open until after the retention run: both .FLG files are an hour old, and this
  // handle is all that sets live.FLG apart.
  osf::File held;
  ASSERT_EQ(osf::OpenFile(priv + "SMPPDATA/ActiveUsers/live.FLG", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting,
                          false, held),
            0);

  core::ApplyDataRetention();

  // symlink_status looks at the link and not its target, so a link left dangling would still count
  // as present.
  for (const char* gone :
       {"Q/fresh.ERR", "Q/RT_-_route/old.err", "Q/stale.LCK", "PRIVATE/TEMP/sub/old.dat", "PRIVATE/TEMP/sub",
        "PRIVATE/left.TMP", "PRIVATE/deep/er/left.tmp", "SMPPData/CONN1", "SMPPData/CONN2/20240301.DB",
        "PRIVATE/MMSINQ/old.D21", "PRIVATE/SMPPDATA/ActiveUsers/gone.FLG", "PRIVATE/TEMP/outside-link"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ + gone))) << gone;
  for (const char* kept : {"Q/RT_-_route/young.LCK", "Q/queued.REQ", "PRIVATE/TEMP/new.dat", "PRIVATE/young.TMP",
                           "SMPPData/CONN2/today.DB", "PRIVATE/MMSINQ/old.DAT", "outside/keep.dat",
                           "PRIVATE/SMPPDATA/ActiveUsers/live.FLG"})
    EXPECT_TRUE(Exists(home_ + kept)) << kept;

  // With no value, failed messages stay three days.
  Ini("[KORVEL]\r\nErrorQRetainDays=\r\n");
  Aged(q + "two-days.ERR", 2 * kDay);
  Aged(q + "four-days.ERR", 4 * kDay);
  core::ApplyDataRetention();
  EXPECT_TRUE(Exists(q + "two-days.ERR"));
  EXPECT_FALSE(Exists(q + "four-days.ERR"));
}

// A tracking folder set to the data folder itself is not emptied whole.
TEST_F(RetentionTest, TrackingFolderHoldingTheDataFolderIsLeftAlone) {
  // The file is 60 days old, old enough to go if the data folder were treated as a tracking
  // folder. The log line proves that the folder was recognised and not just passed over.
  Ini("[KORVEL]\r\nMessageIDTrackingDir=" + home_ + "\r\n");
  Aged(home_ + "USERS/alice/old.dat", 60 * kDay);
  core::ApplyDataRetention();
  EXPECT_TRUE(Exists(home_ + "USERS/alice/old.dat"));
  EXPECT_NE(DebugLog().find("holds the data folder"), std::string::npos);
}

// Today's database, filled and then damaged in one of its pages, is moved
// aside and rebuilt from every row that can still be read; a file that is
// no database at all is moved aside too.
TEST_F(RetentionTest, DamagedDatabaseIsRebuiltFromItsReadableRows) {
  // The start-up check finds its file by today's date, so the name is built from the local date
  // here.
  SystemTime t;
  GetLocalSystemTime(t);
  char today[16];
  snprintf(today, sizeof today, "%04u%02u%02u.DB", t.year, t.month, t.day);
  const std::string dir = home_ + "SMPPData/SMPP1/";
  const std::string db = dir + today;
  fs::create_directories(dir);
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // Table a is filled first with 200 short rows, then b with 3000 rows of forty letters. The end
    // of the file therefore belongs to b, and damage there costs no row of a.
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT);"
                           "CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<199)"
                           "  INSERT INTO a SELECT i, printf('a%05d', i) FROM n;"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2999)"
                           "  INSERT INTO b SELECT i, printf('%.40c', 'b') FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  int64_t size = osf::FileSize(db);
  // The junk starts three pages before the end, at 4096 bytes a page. A file of more than eight
  // pages keeps that spot away from table a at the front.
  ASSERT_GT(size, 8 * 4096);
  {
    // One leaf page of b near the end becomes garbage.
    int fd = open(db.c_str(), O_RDWR);
    std::string junk(4096, '\xff');
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), size - 3 * 4096), 4096);
    close(fd);
  }
  WriteText(dir + "20200101.DB", "this is no database at all");

  core::CheckDatabaseIntegrity(true);
  std::vector<std::string> damaged;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".damaged") damaged.push_back(e.path().filename().string());
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].rfind(today, 0), 0u) << damaged[0];
  // The dated name has 11 characters and ".damaged" has 8, with 14 between them: 33 in all.
  EXPECT_EQ(damaged[0].size(), std::string(today).size() + 14 + 8);
  EXPECT_FALSE(Exists(db + ".tmp"));
  EXPECT_NE(DebugLog().find("DatabaseIsCorrupt"), std::string::npos);
  EXPECT_EQ(Sqlite(db, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM a"), "200\n");
  // One lost leaf costs fewer than a hundred of the 3000 rows, so the count must fall, but not by
  // much. An error text in place of a number would give 0 and fail the first check.
  int rowsB = std::atoi(Sqlite(db, "SELECT count(*) FROM b").c_str());
  EXPECT_GT(rowsB, 2000);
  EXPECT_LT(rowsB, 3000);
  // Start-up looked at today's file only.
  EXPECT_TRUE(Exists(dir + "20200101.DB"));

  core::CheckDatabaseIntegrity(false);
  int moved = 0;
  // The prefix goes one character past the original name, so a new 20200101.DB in the old place is
  // not counted as the moved file.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("20200101.DB2", 0) == 0) ++moved;
  EXPECT_EQ(moved, 1);
  // Either outcome is accepted for a file with no readable rows: no database in its place, or a
  // sound one.
  if (Exists(dir + "20200101.DB")) {
    EXPECT_EQ(Sqlite(dir + "20200101.DB", "PRAGMA integrity_check"), "ok\n");
  }
  EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM a"), "200\n");  // the rebuilt one is sound
}

// sqlite3 ends a dump that met errors with this ROLLBACK line, and loading it would discard the
// rows that were read; COMMIT keeps them. The text counts only at the start of a line, so the one
// behind "-- " stays, as do a normal dump and an empty file.
TEST(DumpTailTest, RollbackAfterErrorsBecomesCommit) {
  std::string dir = MakeTempHome("dump");
  const std::pair<std::string, std::string> cases[] = {
      {"BEGIN TRANSACTION;\nINSERT INTO t VALUES(1);\nROLLBACK; -- due to errors\n",
       "BEGIN TRANSACTION;\nINSERT INTO t VALUES(1);\nCOMMIT;\n"},
      {"BEGIN TRANSACTION;\nCOMMIT;\n", "BEGIN TRANSACTION;\nCOMMIT;\n"},
      {"x\n-- ROLLBACK; -- due to errors\n", "x\n-- ROLLBACK; -- due to errors\n"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    WriteText(dir + "d.tmp", in);
    core::CommitPartialDump(dir + "d.tmp");
    EXPECT_EQ(ReadText(dir + "d.tmp"), want) << in;
  }
  RemoveTempHome(dir);
}

}  // namespace
