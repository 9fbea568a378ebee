// The peers' message ids and the e-mail display names in Dravon's indexed
// files: months under the clock seam, what the sqlite3 program sees, and
// what is refused rather than cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/core/mmsc_id_index.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

// Records and looks up message ids and display names in real files under a temporary home, with
// the wall clock set by hand so that months can turn within a test. A recording goes to a database
// under VASPOUT named after the clock's month, and look-ups repeated at later times show how far
// back they reach. Display names lie in one database per user under USERS instead. The process
// remembers the month it last recorded in, so the fixture resets that state both before and after
// a test.
class IdIndexTest : public TempHomeTest {
 protected:
  IdIndexTest() : TempHomeTest("idindex") {}
  void SetUp() override {
    // home_ is used right below, so a fatal failure in the base set-up has to end this one too;
    // without the macro it would only leave the inner function.
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    mmsc::ResetMessageIDTrackingMonthForTests();
    vaspout_ = home_ + "VASPOUT/";
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    mmsc::ResetMessageIDTrackingMonthForTests();
    TempHomeTest::TearDown();
  }
  std::string vaspout_;
};

TEST_F(IdIndexTest, IdRecordedOnLastOfJanuaryIsFoundInFebruaryOnly) {
  SetNow(2025, 1, 31, 23, 30);
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("peer-1@mmsc.example", "20250131/23/0000ABCD"));
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("peer-1@mmsc.example"), "20250131/23/0000ABCD");
  // All of February has January as its previous month. On 1 March that is February, so the id is
  // out of reach a little over 28 days after it was recorded.
  SetNow(2025, 2, 28, 12, 0);
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("peer-1@mmsc.example"), "20250131/23/0000ABCD");
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("PEER-1@mmsc.example"), std::nullopt) << "ids compare exactly";
  SetNow(2025, 3, 1, 0, 0);
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("peer-1@mmsc.example"), std::nullopt);

  // December is January's previous month.
  SetNow(2024, 12, 5, 8, 0);
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("dec", "20241205/08/00000001"));
  SetNow(2025, 1, 2, 8, 0);
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("dec"), "20241205/08/00000001");
}

TEST_F(IdIndexTest, RowsAreReadableBySqliteAndADuplicateReplaces) {
  SetNow(2025, 4, 10, 9, 0);
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("a1", "20250410/09/00000001"));
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("b2", "20250410/09/00000002"));
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("a1", "20250410/09/00000003"));
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("a1"), "20250410/09/00000003");
  int status = -1;
  // The sqlite3 program checks the file name, table and columns apart from the code under test. A
  // duplicate kept as a second row would show as a third line.
  std::string rows =
      RunCommand("sqlite3 -separator '|' '" + vaspout_ + "ID202504.DB' 'SELECT Key, Value FROM IndexRecords ORDER BY Key'",
                 &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rows, "a1|20250410/09/00000003\nb2|20250410/09/00000002\n");
}

TEST_F(IdIndexTest, LongIdsAreRefusedNotCut) {
  SetNow(2025, 4, 10, 9, 0);
  // The longest id accepted and one a character longer with the same beginning: if the longer one
  // were cut, it would overwrite or find the shorter one's row.
  const std::string id255(255, 'i'), id256(256, 'i');
  EXPECT_TRUE(mmsc::AddMM7MessageIDTracking(id255, "short"));
  EXPECT_FALSE(mmsc::AddMM7MessageIDTracking(id256, "other"));
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking(id256), std::nullopt) << "a longer id never finds its cut form";
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking(id255), "short");
  EXPECT_FALSE(mmsc::AddMM7MessageIDTracking("x", std::string(256, 'v')));
  EXPECT_FALSE(mmsc::AddMM7MessageIDTracking("", "v"));
  // The length is given because a string made from the literal alone would end at the NUL and
  // become the valid id "a".
  EXPECT_FALSE(mmsc::AddMM7MessageIDTracking(std::string("a\0b", 3), "v"));
}

TEST_F(IdIndexTest, LookupWithoutIndexMakesOnlyTheFolderAndDamagedIndexIsKept) {
  SetNow(2025, 6, 1, 0, 0);
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("nothing"), std::nullopt);
  EXPECT_TRUE(Exists(vaspout_));
  EXPECT_TRUE(FilesBelow(vaspout_).empty());

  WriteText(vaspout_ + "ID202506.DB", "not a database, and not ours to replace");
  // The damaged file bears the clock's own month, so both the recording and the look-up below meet
  // it.
  EXPECT_FALSE(mmsc::AddMM7MessageIDTracking("a", "b"));
  EXPECT_EQ(ReadText(vaspout_ + "ID202506.DB"), "not a database, and not ours to replace");
  EXPECT_EQ(mmsc::FindMM7MessageIDTracking("a"), std::nullopt);
}

TEST_F(IdIndexTest, OldMonthlyIndexesGoAtTheFirstRecordingOfAMonth) {
  // In January 2025 the previous month is December, so ID202412.DB stays, while October and
  // November go, the journal included. The last four names stay because they are not ID, six
  // digits and .DB.
  for (const char* name : {"ID202410.DB", "ID202411.DB", "ID202411.DB-journal", "ID202412.DB", "ID2024.DB",
                           "IDX20241.DB", "ID202410.D2A", "OTHER.DB"})
    WriteText(vaspout_ + name, "x");
  SetNow(2025, 1, 15, 10, 0);
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("a", "b"));
  EXPECT_EQ(FilesBelow(vaspout_), (std::vector<std::string>{"ID2024.DB", "ID202410.D2A", "ID202412.DB",
                                                            "ID202501.DB", "IDX20241.DB", "OTHER.DB"}));
  // Later recordings of the month look no further; the next month does.
  WriteText(vaspout_ + "ID202409.DB", "x");
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("c", "d"));
  EXPECT_TRUE(Exists(vaspout_ + "ID202409.DB"));
  // January is now the previous month, so December's index, kept by the first recording, goes
  // together with September's.
  SetNow(2025, 2, 1, 0, 0);
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("e", "f"));
  EXPECT_FALSE(Exists(vaspout_ + "ID202409.DB"));
  EXPECT_FALSE(Exists(vaspout_ + "ID202412.DB"));
  EXPECT_TRUE(Exists(vaspout_ + "ID202501.DB"));
}

TEST_F(IdIndexTest, DisplayNamesPerUser) {
  const std::string users = home_ + "USERS/";
  EXPECT_EQ(mmsc::FindEMailDisplayName("carol", "a@example.com"), std::nullopt);
  EXPECT_FALSE(Exists(users)) << "a look-up creates nothing";

  ASSERT_TRUE(mmsc::AddEMailDisplayName("bob", "alice@example.com", "Alice Ørsted"));
  ASSERT_TRUE(mmsc::AddEMailDisplayName("bob", "alice@example.com", "Alice Ø."));
  EXPECT_EQ(mmsc::FindEMailDisplayName("bob", "alice@example.com"), "Alice Ø.");
  EXPECT_TRUE(Exists(users + "bob/EMNAME.DB"));
  EXPECT_EQ(mmsc::FindEMailDisplayName("carol", "alice@example.com"), std::nullopt);
  EXPECT_FALSE(Exists(users + "carol"));

  // A name is cut on a character boundary; an address is never cut.
  const std::string longName = std::string(254, 'n') + "\xC3\xA9";
  // 254 bytes and a two-byte character make 256. A cut at 255 would leave half of that character,
  // so all of it is dropped and 254 bytes remain.
  ASSERT_TRUE(mmsc::AddEMailDisplayName("bob", "long@example.com", longName));
  EXPECT_EQ(mmsc::FindEMailDisplayName("bob", "long@example.com"), std::string(254, 'n'));
  // 250 characters and the six of "@b.com" make 256, one more than a key may have; a cut address
  // would be a different key.
  EXPECT_FALSE(mmsc::AddEMailDisplayName("bob", std::string(250, 'a') + "@b.com", "x"));

  // The user name becomes a folder below USERS, so an empty name, a separator, a colon or a
  // leading dot is refused; "../bob" would lead out of that folder.
  for (const char* user : {"", "../bob", "a/b", ".bob", "x:y"}) {
    EXPECT_FALSE(mmsc::AddEMailDisplayName(user, "z@example.com", "Z")) << user;
    EXPECT_EQ(mmsc::FindEMailDisplayName(user, "alice@example.com"), std::nullopt) << user;
  }
  // One file in the whole home shows that neither the refused names nor the look-ups left anything
  // behind.
  EXPECT_EQ(FilesBelow(home_), (std::vector<std::string>{"USERS/bob/EMNAME.DB"}));
}

}  // namespace
