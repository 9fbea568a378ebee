// Queue folder layout, buckets and user folders.
#include "core/queue_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/user_files.h"
#include "files_fixture.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace {

// Checks which folder a message or user file goes to, from the route, user, file count, delay time
// and INI settings. The tests set the clock, the in-memory settings and the INI files first, then
// call a getter and compare the full path, which ends in a slash when it names a folder. Some
// getters keep counts between calls, so in the bucket and daily tests the order and number of
// calls decide the result. A few tests also look on disk for the folder.
class QueuePathsTest : public FilesTest {};

// A route folder is named RT_-_route_-_user, with the colon of the route turned into a dash. The
// count divided by 10000 gives the ### suffix: 9999 gives 0 and no suffix, 25000 gives ###0002.
// Routes starting with localuser: and the ~~invalid~~ route, in either case of letters, get no
// route folder.
TEST_F(QueuePathsTest, OutboundLayoutTable) {
  struct Case {
    const char* route;
    const char* sub;
    uint32_t count;
    int useRouteQueues;
    const char* expect;  // after QDir
  } cases[] = {
      {"", "", 0, 1, ""},
      {"SMPP - 10.0.0.1:2775", "bob", 0, 1, "RT_-_SMPP - 10.0.0.1-2775_-_bob/"},
      {"SMPP - 10.0.0.1:2775", "", 0, 1, "RT_-_SMPP - 10.0.0.1-2775_-_/"},
      {"localuser:carol", "", 0, 1, ""},
      {"LocalUser:carol", "carol", 0, 1, "carol/"},
      {"~~invalid~~", "carol", 0, 1, "carol/"},
      {"~~INVALID~~", "", 0, 1, ""},  // no route folder and nothing else: QDir itself
      {"", "", 9999, 1, ""},
      {"", "", 10000, 1, "###0001/"},
      {"", "", 25000, 1, "###0002/"},
      {"SMPP - h:2775", "alice", 10000, 1, "RT_-_SMPP - h-2775_-_alice###0001/"},
      {"SMPP - h", "bob", 0, 0, "bob/"},  // UseRouteQueues off: route ignored
      {"SMPP - h", "", 20000, 0, "###0002/"},
  };
  std::string qdir = home_ + "Q/";
  for (const Case& c : cases) {
    // The setting outlives one pass of the loop, so each case sets it anew.
    EditSettings()->UseRouteQueues = c.useRouteQueues;
    EXPECT_EQ(core::GetOutboundQueueDirectory(c.route, c.sub, c.count, nullptr), qdir + c.expect)
        << c.route << " / " << c.sub << " / " << c.count;
  }
}

TEST_F(QueuePathsTest, QDirSettingAndMaxQDirEntriesZero) {
  Ini("[KORVEL]\nQDir=" + home_ + "queue\n");
  EditSettings()->MaxQDirEntries = 0;  // counts as 10000
  EXPECT_EQ(core::GetOutboundQueueDirectory("", "", 10000, nullptr), home_ + "queue/###0001/");
  EditSettings()->MaxQDirEntries = 100;
  // 250 / 100 is 2 with the remainder dropped, hence ###0002.
  EXPECT_EQ(core::GetOutboundQueueDirectory("", "", 250, nullptr), home_ + "queue/###0002/");
}

TEST_F(QueuePathsTest, NamesCannotLeaveTheQueueFolder) {
  // Slashes and control characters become dashes, but a dot does so only as the first character:
  // ../../etc gives -.-..-etc. In the route case the RT_-_ prefix comes first, so both dots of
  // ../x stay.
  struct Case {
    const char* route;
    const char* sub;
    const char* expect;
  } cases[] = {
      {"", "..", "-./"},       {"", "../../etc", "-.-..-etc/"}, {"", ".hidden", "-hidden/"},
      {"", "a\r\nb", "a--b/"}, {"../x", "", "RT_-_..-x_-_/"},   {"", "/abs", "-abs/"},
  };
  for (const Case& c : cases) {
    std::string dir = core::GetOutboundQueueDirectory(c.route, c.sub, 0, nullptr);
    EXPECT_EQ(dir, home_ + "Q/" + c.expect) << c.sub;
  }
  EXPECT_EQ(core::GetUserDirectory(".."), home_ + "USERS/-./");
  EXPECT_EQ(core::GetUserQueueDirectory("../../x"), home_ + "USERS/-.-..-x/Q/");
  EXPECT_EQ(core::GetUserLogDirectory("a/b"), home_ + "USERS/a-b/");
}

TEST_F(QueuePathsTest, DelayFoldersOnlyForALaterMinute) {
  SetNow(2024, 3, 9, 14, 5, 20);
  // The fourth value is the day and the third is not part of the folder name. This time is the
  // current minute, and the 20 seconds already gone do not matter.
  core::DelayUntilTime now{2024, 3, 0, 9, 14, 5};
  core::DelayUntilTime later{2024, 3, 0, 9, 14, 6};
  EXPECT_EQ(core::GetOutboundQueueDirectory("", "", 0, &now), home_ + "Q/");
  EXPECT_EQ(core::GetOutboundQueueDirectory("", "", 0, &later), home_ + "Q/DELAYQ/20240309/1406/");
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "Q/DELAYQ/20240309/1406"));
  EXPECT_EQ(core::GetOutboundQueueDirectory("SMPP - h", "bob", 0, &later),
            home_ + "Q/DELAYQ/20240309/1406/RT_-_SMPP - h_-_bob/");
  // When the scheduled folders cannot be made the message goes to QDir.
  WriteText(home_ + "Q/DELAYQ/20240309/1407", "a file in the way");
  // A plain file already has the name 1407, so that folder cannot be created.
  core::DelayUntilTime blocked{2024, 3, 0, 9, 14, 7};
  EXPECT_EQ(core::GetOutboundQueueDirectory("", "", 0, &blocked), home_ + "Q/");
}

// An account that comes as "Alice" and as "ALICE" has one account folder:
// a new file goes into the folder as it is spelled already; only without
// one is the path spelled as given.
TEST_F(QueuePathsTest, UserFilesGoIntoTheFolderAsItIsSpelled) {
  ASSERT_TRUE(osf::MakeDirs(home_ + "USERS/Alice/"));
  ASSERT_TRUE(osf::WriteFileAtomic(home_ + "USERS/Alice/2026.qta", ""));
  // Folder and file names are matched separately without regard to case: 2026.QTA finds the
  // existing 2026.qta, while SMS.CTR has no file yet and keeps the spelling given.
  struct Case {
    const char* user;
    const char* name;
    const char* expect;  // after USERS/
  } cases[] = {
      {"ALICE", "QUOTA.ERR", "Alice/QUOTA.ERR"}, {"alice", "2026.QTA", "Alice/2026.qta"},
      {"Alice", "SMS.CTR", "Alice/SMS.CTR"},     {"dave", "QUOTA.ERR", "dave/QUOTA.ERR"},
      {"../x", "SMS.CTR", "-.-x/SMS.CTR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::GetUserFilePath(c.user, c.name), home_ + "USERS/" + c.expect) << c.user << " / " << c.name;
}

TEST_F(QueuePathsTest, UserFoldersFollowTheirSettings) {
  EXPECT_EQ(core::GetUserDirectory(""), home_ + "USERS/");
  EXPECT_EQ(core::GetUserQueueDirectory("alice"), home_ + "USERS/alice/Q/");
  EXPECT_EQ(core::GetUserLogDirectory("alice"), home_ + "USERS/alice/");
  // The three values differ in their trailing slash, and the getters add it where it is missing.
  // The queue getter still puts the user and Q below its own base folder.
  Ini("[KORVEL]\nUsersDir=" + home_ + "u\nUsersQDir=" + home_ + "uq\nUsersLogDir=" + home_ + "ul/\n");
  EXPECT_EQ(core::GetUserDirectory("alice"), home_ + "u/alice/");
  EXPECT_EQ(core::GetUserQueueDirectory("alice"), home_ + "uq/alice/Q/");
  EXPECT_EQ(core::GetUserLogDirectory("alice"), home_ + "ul/alice/");
}

TEST_F(QueuePathsTest, FolderSettingsAndCreatedDefaults) {
  EXPECT_EQ(core::GetSMSInDirectory(), home_ + "SMS-IN/");
  EXPECT_EQ(core::GetPHPDirectory(), home_ + "PHP/");
  EXPECT_EQ(core::GetBulkQueueDirectory(), home_ + "BULKQ/");
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "BULKQ"));
  EXPECT_EQ(core::GetMMSCDataDirectory(), home_ + "MMSCDATA/");
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "MMSCDATA"));
  // This folder is set in MMSC.INI, not in KORVEL.INI like the queue and user folders.
  WriteText(home_ + "MMSC.INI", "[MMSC]\nDataDir=/srv/mmsc\n");
  EXPECT_EQ(core::GetMMSCDataDirectory(), "/srv/mmsc/");
}

TEST_F(QueuePathsTest, BucketsMoveOnAfterMaxQDirEntriesFiles) {
  SetNow(2024, 1, 1, 0, 0, 0);
  // A bucket is named after the clock in seconds, as eight hexadecimal digits.
  uint32_t start = static_cast<uint32_t>(g_testNowMs / 1000);
  EditSettings()->MaxQDirEntries = 3;
  auto hex = [](uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X/", v);
    return std::string(b);
  };
  // At or below MaxQDirEntries files no bucket is used.
  EXPECT_EQ(core::GetSMSInBucketDirectory(3), home_ + "SMS-IN/");
  // Three calls fill the first bucket. The fourth moves on to start + 1 although the clock has not
  // moved, so bucket names can run ahead of the time.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(core::GetSMSInBucketDirectory(4), home_ + "SMS-IN/" + hex(start));
  EXPECT_EQ(core::GetSMSInBucketDirectory(4), home_ + "SMS-IN/" + hex(start + 1));
  // The per-user kind keeps its own count.
  EXPECT_EQ(core::GetUserQueueBucketDirectory("bob"), home_ + "USERS/bob/Q/" + hex(start));
  // Switching this off stops the buckets of the user queues as well as those of SMS-IN, even with
  // a count of 99.
  Ini("[KORVEL]\nEnableBulkSmsIn=No\n");
  EXPECT_EQ(core::GetSMSInBucketDirectory(99), home_ + "SMS-IN/");
  EXPECT_EQ(core::GetUserQueueBucketDirectory("bob"), home_ + "USERS/bob/Q/");
}

TEST_F(QueuePathsTest, DailyFolderSplitsAfterMaxQDirEntriesCalls) {
  SetNow(2024, 5, 6, 10, 0, 0);
  EditSettings()->MaxQDirEntries = 2;
  EXPECT_EQ(core::GetSMSInDailyDirectory(), home_ + "SMS-IN/20240506/");
  EXPECT_EQ(core::GetSMSInDailyDirectory(), home_ + "SMS-IN/20240506/");
  // The limit is 2, so the third call of the day gets the suffix 01. Calls are counted here, not
  // files, as nothing is written into the folder.
  EXPECT_EQ(core::GetSMSInDailyDirectory(), home_ + "SMS-IN/2024050601/");
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "SMS-IN/2024050601"));
  SetNow(2024, 5, 7, 0, 0, 1);  // a new day starts again at 0
  EXPECT_EQ(core::GetSMSInDailyDirectory(), home_ + "SMS-IN/20240507/");
}

}  // namespace

namespace {

// With the normal recheck interval the folder getters keep what they read
// per thread: a write to KORVEL.INI and another data folder reach them at
// once all the same.
TEST_F(QueuePathsTest, KeptFoldersFollowIniWritesAndTheDataFolder) {
  // A nonzero interval lets values be kept between calls; with 0 this test would not show that a
  // write gets past the kept value.
  ini::SetRecheckIntervalMs(1000);
  EXPECT_EQ(core::GetQueueBaseDirectory(), home_ + "Q/");
  EXPECT_EQ(core::GetUserDirectory("bob"), home_ + "USERS/bob/");
  ASSERT_TRUE(SMSIniWriteProfileString("KORVEL", "QDir", (home_ + "q2").c_str()));
  ASSERT_TRUE(SMSIniWriteProfileString("KORVEL", "UsersDir", (home_ + "u2").c_str()));
  EXPECT_EQ(core::GetQueueBaseDirectory(), home_ + "q2/");
  EXPECT_EQ(core::GetUserDirectory("bob"), home_ + "u2/bob/");
  // UsersLogDir is not set, so the log folder follows the new UsersDir.
  EXPECT_EQ(core::GetUserLogDirectory("bob"), home_ + "u2/bob/");
  // A null value removes the key, which brings back the default folder.
  ASSERT_TRUE(SMSIniWriteProfileString("KORVEL", "QDir", nullptr));
  EXPECT_EQ(core::GetQueueBaseDirectory(), home_ + "Q/");

  // The variable is changed in the running process, so a kept folder must be tied to the data
  // folder it was read for. It is set back below to check the way back too.
  setenv("VANTREL_HOME", (home_ + "other").c_str(), 1);
  EXPECT_EQ(core::GetQueueBaseDirectory(), home_ + "other/Q/");
  setenv("VANTREL_HOME", home_.c_str(), 1);
  EXPECT_EQ(core::GetQueueBaseDirectory(), home_ + "Q/");
  // Puts the interval to 0 so that the setting made above does not carry over into later tests.
  ini::SetRecheckIntervalMs(0);
}

}  // namespace
