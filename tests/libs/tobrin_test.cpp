// Tobrin on SQLite: the SMSC message-id store across a crash and restart,
// its folders, batches, the integrity test on damaged files, and the small
// stores.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/base/sysclock.h"
#include "tests/libs/libs_fixture.h"

using namespace gw;

namespace {

class TobrinTest : public LibsTest {
 protected:
  void SetUp() override {
    LibsTest::SetUp();
    ASSERT_NE(LoadTobrinDLL(), nullptr);
  }
  static std::string Today() {
    SystemTime t;
    GetLocalSystemTime(t);
    char name[32];
    std::snprintf(name, sizeof name, "%04u%02u%02u.DB", t.year, t.month, t.day);
    return name;
  }
  // Overwrites bytes of a file at an offset.
  static void Damage(const std::string& path, long offset, size_t count) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    std::string junk(count, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
};

TEST_F(TobrinTest, MessageIdStoredBeforeACrashIsFoundAfterRestart) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A program that stores the id and dies without closing anything.
    int ok = Tobrin.sqlSMSCMessageIdAdd("SMPP1", "0A1B2C", "MSG00000012", "alice", "+4477001", "+4488002");
    _exit(ok == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(home_ + "SMPPData/SMPP1/" + Today()));

  ForgetAllBindings();  // the restarted program binds anew
  ASSERT_NE(LoadTobrinDLL(), nullptr);
  char local[kSqlIdSize], account[kSqlTextSize], recipient[kSqlTextSize], sender[kSqlTextSize];
  time_t stored = 0;
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdGet2("smpp1", "0A1B2C", local, account, recipient, sender, &stored), 1);
  EXPECT_STREQ(local, "MSG00000012");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "+4477001");
  EXPECT_STREQ(recipient, "+4488002");
  EXPECT_LE(std::labs(static_cast<long>(stored - time(nullptr))), 120L);
  // Ids are exact and belong to their connection.
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("SMPP1", "0a1b2c", local, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("UCP1", "0A1B2C", local, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(local, "");
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdGetQuick("SMPP1", "0A1B2C", local), 1);
  EXPECT_STREQ(local, "MSG00000012");
}

TEST_F(TobrinTest, OlderDaysAndTheTrackingFolderSetting) {
  std::string track = home_ + "TRACK";
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nMessageIDTrackingDir=" + track + "\r\n");
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("HTTP", "old-id", "MSG1", "bob", "s", "r"), 1);
  Tobrin.sqlSMSCMessageIdCloseAll();
  std::string dir = track + "/HTTP/";
  ASSERT_TRUE(std::filesystem::exists(dir + Today()));
  // Yesterday's database (an older name) is searched as well.
  std::filesystem::rename(dir + Today(), dir + "20000101.DB");
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("HTTP", "new-id", "MSG2", "bob", "s", "r"), 1);
  char local[kSqlIdSize];
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("HTTP", "old-id", local, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(local, "MSG1");
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("HTTP", "new-id", local, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(local, "MSG2");
  // A connection name cannot leave the tracking folder.
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("../../escape", "x", "MSG3", "", "", ""), 1);
  EXPECT_FALSE(std::filesystem::exists(home_ + "escape"));
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("../../escape", "x", local, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(TobrinTest, BatchedAddsAreAllStored) {
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAddBegin("SMPP2"), 1);
  for (int i = 0; i < 50; ++i) {
    std::string id = "id" + std::to_string(i);
    ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP2", id.c_str(), ("M" + std::to_string(i)).c_str(), "", "", ""), 1);
    if (i == 25) {
      EXPECT_EQ(Tobrin.sqlSMSCMessageIdYield("SMPP2"), 1);
    }
  }
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAddEnd("SMPP2"), 1);
  Tobrin.sqlSMSCMessageIdCloseAll();
  char local[kSqlIdSize];
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("SMPP2", "id49", local, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(local, "M49");
}

TEST_F(TobrinTest, DamagedDatabaseIsReported) {
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP1", "a", "b", "c", "d", "e"), 1);
  for (int i = 0; i < 200; ++i) {  // a few pages of rows
    std::string id = "id" + std::to_string(i);
    EXPECT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP1", id.c_str(), std::string(200, 'x').c_str(), "", "", ""), 1);
  }
  Tobrin.sqlSMSCMessageIdCloseAll();
  std::string good = home_ + "SMPPData/SMPP1/" + Today();
  ASSERT_EQ(Tobrin.sqlTestDatabaseOK(good.c_str()), 1);

  std::string pages = home_ + "pages.DB";
  std::string header = home_ + "header.DB";
  std::filesystem::copy_file(good, pages);
  std::filesystem::copy_file(good, header);
  Damage(pages, 4096, 16384);       // pages 2 to 5: the tables
  Damage(header, 0, 16);            // the file no longer says it is a database
  WriteText(home_ + "text.DB", "not a database at all, just some text that is long enough to matter\n");
  EXPECT_EQ(Tobrin.sqlTestDatabaseOK(pages.c_str()), 0);
  EXPECT_EQ(Tobrin.sqlTestDatabaseOK(header.c_str()), 0);
  EXPECT_EQ(Tobrin.sqlTestDatabaseOK((home_ + "text.DB").c_str()), 0);
  EXPECT_EQ(Tobrin.sqlTestDatabaseOK((home_ + "missing.DB").c_str()), 0);
  EXPECT_EQ(Tobrin.sqlTestDatabaseOK(good.c_str()), 1);
}

TEST_F(TobrinTest, DatabaseRenamedAwayIsNotWrittenAgain) {
  // The integrity check renames a damaged day database and a fresh one takes
  // its place; an open store must follow the name, not the old file.
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP1", "first", "M1", "", "", ""), 1);
  std::string path = home_ + "SMPPData/SMPP1/" + Today();
  std::filesystem::rename(path, path + "20240101000000.damaged");
  ASSERT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP1", "second", "M2", "", "", ""), 1);
  ASSERT_TRUE(std::filesystem::exists(path));
  char local[kSqlIdSize];
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("SMPP1", "second", local, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdGet2("SMPP1", "first", local, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(TobrinTest, SarReferenceIsSharedBySegmentsOfOneMessageOnly) {
  unsigned ref = 99;
  EXPECT_EQ(Tobrin.sqlSARIDGet("Alice", "+4477", 7, 3, 1, &ref), 0);
  EXPECT_EQ(ref, 0u);
  ASSERT_EQ(Tobrin.sqlSARIDAdd("Alice", "+4477", 7, 3, 1, 1234), 1);
  EXPECT_EQ(Tobrin.sqlSARIDGet("alice", "+4477", 7, 3, 2, &ref), 1);  // account without regard to case
  EXPECT_EQ(ref, 1234u);
  ASSERT_EQ(Tobrin.sqlSARIDAdd("alice", "+4477", 7, 3, 2, 1234), 1);
  EXPECT_EQ(Tobrin.sqlSARIDGet("Alice", "+4488", 7, 3, 2, &ref), 0);  // another recipient
  EXPECT_EQ(Tobrin.sqlSARIDGet("Alice", "+4477", 7, 4, 2, &ref), 0);  // another count
  // Segment 1 again: a new message that reuses the client's reference.
  EXPECT_EQ(Tobrin.sqlSARIDGet("Alice", "+4477", 7, 3, 1, &ref), 0);
}

TEST_F(TobrinTest, ShortURLsAndEMailTracking) {
  ASSERT_EQ(Tobrin.sqlShortURLAdd("Ab-9.xYz", "/MMS/20240101/10/ABCDEFGH?x=1"), 1);
  EXPECT_EQ(Tobrin.sqlShortURLAdd("Ab-9.xYz", "/other"), 0);  // a code in use
  char path[kSqlShortURLPathSize];
  ASSERT_EQ(Tobrin.sqlShortURLGet("Ab-9.xYz", path), 1);
  EXPECT_STREQ(path, "/MMS/20240101/10/ABCDEFGH?x=1");
  EXPECT_EQ(Tobrin.sqlShortURLGet("ab-9.xyz", path), 0);  // codes are exact
  EXPECT_EQ(Tobrin.sqlShortURLCleanUp(), 1);
  EXPECT_EQ(Tobrin.sqlShortURLGet("Ab-9.xYz", path), 1);  // recent links stay

  char email[kSqlTextSize], subject[kSqlTextSize];
  time_t when = 0;
  EXPECT_EQ(Tobrin.sqlSMSEMailTrackGet("+4477", "carol@example.com", email, subject, &when), 0);
  ASSERT_EQ(Tobrin.sqlSMSEMailTrackAdd("+4477", "1234", "carol@example.com", "Hello"), 1);
  ASSERT_EQ(Tobrin.sqlSMSEMailTrackAdd("+4477", "1234", "dave@example.com", "Re: Hello"), 1);  // latest wins
  ASSERT_EQ(Tobrin.sqlSMSEMailTrackGet("+4477", "1234", email, nullptr, &when), 1);
  EXPECT_STREQ(email, "dave@example.com");
  EXPECT_GT(when, 0);
}

TEST_F(TobrinTest, MmscUserEntryPointsReportNotFound) {
  char out[kSqlTextSize] = "x";
  EXPECT_EQ(Tobrin.sqlMMSCGetUserCount(), 0);
  EXPECT_EQ(Tobrin.sqlMMSCOpenUserDB(), nullptr);
  EXPECT_EQ(Tobrin.sqlMMSCFindAlias("alias", out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Tobrin.sqlMMSCFindUserRecordNumber("+4477"), -1);
}

TEST_F(TobrinTest, MMSIdsMapRemoteToLocalAndLocalToItsOrigin) {
  char address[kSqlTextSize] = "x", route[kSqlTextSize] = "x";
  EXPECT_EQ(Tobrin.sqlMMSLocalIDGet("20240101/10/ABC", address, route), 0);
  EXPECT_STREQ(address, "");
  EXPECT_STREQ(route, "");
  ASSERT_EQ(Tobrin.sqlMMSLocalIDAdd("20240101/10/ABC", "+4790000002/TYPE=PLMN", "r1"), 1);
  ASSERT_EQ(Tobrin.sqlMMSLocalIDAdd("20240101/10/DEF", "alice@example.com", nullptr), 1);
  ASSERT_EQ(Tobrin.sqlMMSLocalIDGet("20240101/10/ABC", address, route), 1);
  EXPECT_STREQ(address, "+4790000002/TYPE=PLMN");
  EXPECT_STREQ(route, "r1");
  ASSERT_EQ(Tobrin.sqlMMSLocalIDGet("20240101/10/DEF", address, route), 1);
  EXPECT_STREQ(route, "");
  EXPECT_EQ(Tobrin.sqlMMSLocalIDGet("20240101/10/abc", address, route), 0);  // ids are exact

  char id[kSqlTextSize] = "peer-7";
  EXPECT_EQ(Tobrin.sqlMMSRemoteIDGet(id), 0);
  EXPECT_STREQ(id, "peer-7");  // unknown: left as it was
  ASSERT_EQ(Tobrin.sqlMMSRemoteIDAdd("peer-7", "20240101/10/ABC"), 1);
  ASSERT_EQ(Tobrin.sqlMMSRemoteIDGet(id), 1);
  EXPECT_STREQ(id, "20240101/10/ABC");
  ASSERT_EQ(Tobrin.sqlMMSRemoteIDAdd("peer-7", "20240101/10/DEF"), 1);  // the latest wins
  std::snprintf(id, sizeof id, "peer-7");
  ASSERT_EQ(Tobrin.sqlMMSRemoteIDGet(id), 1);
  EXPECT_STREQ(id, "20240101/10/DEF");

  // Nothing that could not be asked for whole is stored.
  const std::string longId(kSqlTextSize, 'a');
  EXPECT_EQ(Tobrin.sqlMMSRemoteIDAdd(longId.c_str(), "x"), 0);
  EXPECT_EQ(Tobrin.sqlMMSRemoteIDAdd("", "x"), 0);
  EXPECT_EQ(Tobrin.sqlMMSLocalIDAdd(longId.c_str(), "x", "r"), 0);
  EXPECT_EQ(Tobrin.sqlMMSLocalIDAdd("", "x", "r"), 0);

  // The stores are on disk: closed and opened again, the ids are still known.
  CloseTobrinMessageIdStores();
  std::snprintf(id, sizeof id, "peer-7");
  EXPECT_EQ(Tobrin.sqlMMSRemoteIDGet(id), 1);
  EXPECT_TRUE(std::filesystem::exists(PrivateDir() + "MMSIDS.DB"));
}

}  // namespace
