// SMS user store on SQLite: add/replace, find ignoring case, index order,
// delete, count, access modes, concurrent writers and damaged files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/quillet/quillet.h"
#include "tests/quillet/quillet_fixture.h"

namespace {

using UserStoreTest = QuilletTest;

// Drives the user store through its handle calls: open, add, find, walk by index, delete, count
// and close, on a fresh data folder per test. MakeRecord builds the input, while Name and
// WalkNames turn what comes back into strings to compare. Apart from the count, a call that
// returns an int gives 0 for failure or not found and nonzero for success. The last test goes
// behind these calls, writing the store file directly or through SQLite, and therefore closes its
// handle first each time.
constexpr unsigned kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Equal arguments give equal bytes, which the memcmp check below depends on; clearing the whole
// record first also settles any bytes no field assignment touches.
SMSAccountRecord MakeRecord(const std::string& name, uint32_t daily) {
  SMSAccountRecord r;
  memset(&r, 0, sizeof r);
  // Copies at most 50 characters; the NUL in the last byte comes from the memset above.
  strncpy(r.userName, name.c_str(), sizeof r.userName - 1);
  snprintf(r.password, sizeof r.password, "pw-%s", name.c_str());
  r.dailyLimit = daily;
  r.adminFlag = 'j';
  r.receiveFlag = 1;
  r.webOptions = 177;
  memset(r.reserved3, 0xA5, sizeof r.reserved3);  // bytes the store must keep as they are
  return r;
}

// The bound keeps a field without a NUL from being read past its 51 bytes.
std::string Name(const SMSAccountRecord& r) { return std::string(r.userName, strnlen(r.userName, 51)); }

// Names at index 0, 1, ... until the store says there are no more.
std::vector<std::string> WalkNames(SMSUserHandle h) {
  std::vector<std::string> out;
  SMSAccountRecord r;
  // The first 0 ends the walk, and a row that exists but cannot be read gives 0 just as the end
  // does.
  for (int i = 0; SMSGetUserRecord(h, i, &r); ++i) out.push_back(Name(r));
  return out;
}

TEST_F(UserStoreTest, AddFindReplaceOrderDeleteCount) {
  SMSUserHandle h = nullptr;
  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  ASSERT_NE(h, nullptr);
  for (const char* n : {"carol", "Bob", "alice"}) {
    SMSAccountRecord r = MakeRecord(n, 10);
    ASSERT_NE(SMSAddUser(h, &r), 0) << n;
  }
  EXPECT_EQ(SMSGetRecordCount(h), 3);
  // Plain byte order would put Bob before alice, so this shows that the index order ignores case.
  EXPECT_EQ(WalkNames(h), (std::vector<std::string>{"alice", "Bob", "carol"}));

  // Random access after a walk, and past the end.
  SMSAccountRecord r;
  ASSERT_NE(SMSGetUserRecord(h, 2, &r), 0);
  EXPECT_EQ(Name(r), "carol");
  ASSERT_NE(SMSGetUserRecord(h, 0, &r), 0);
  EXPECT_EQ(Name(r), "alice");
  EXPECT_EQ(SMSGetUserRecord(h, 3, &r), 0);
  EXPECT_EQ(SMSGetUserRecord(h, -1, &r), 0);

  // Find ignores case and gives back every byte that was stored.
  SMSAccountRecord want = MakeRecord("Bob", 10);
  ASSERT_NE(SMSFindUserRecord(h, "bOB", &r), 0);
  // Compares the whole record, including the 0xA5 filling of the reserved bytes.
  EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
  EXPECT_EQ(SMSFindUserRecord(h, "nobody", &r), 0);

  // Adding the same name in another case replaces the record.
  SMSAccountRecord bob2 = MakeRecord("BOB", 99);
  ASSERT_NE(SMSAddUser(h, &bob2), 0);
  EXPECT_EQ(SMSGetRecordCount(h), 3);
  ASSERT_NE(SMSFindUserRecord(h, "bob", &r), 0);
  // The replacement takes over the new spelling of the name as well as the limits.
  EXPECT_EQ(Name(r), "BOB");
  EXPECT_EQ(uint32_t{r.dailyLimit}, 99u);

  EXPECT_NE(SMSDeleteUser(h, "CAROL"), 0);
  // The record went with the call before, so a second delete finds nothing and reports 0.
  EXPECT_EQ(SMSDeleteUser(h, "carol"), 0);
  EXPECT_EQ(SMSGetRecordCount(h), 2);
  EXPECT_EQ(WalkNames(h), (std::vector<std::string>{"alice", "BOB"}));

  SMSAccountRecord noName = MakeRecord("", 1);
  EXPECT_EQ(SMSAddUser(h, &noName), 0);
  SMSCloseUserFile(h);

  struct stat st;
  ASSERT_EQ(stat(Path("PRIVATE/SMSUSERS.DB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // A second open sees the same records.
  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
  EXPECT_EQ(WalkNames(h), (std::vector<std::string>{"alice", "BOB"}));
  SMSCloseUserFile(h);
}

TEST_F(UserStoreTest, ReadOnlyHandleNeverWritesAndMissingStoreDoesNotOpen) {
  // Starts as a non-null value so that the check below proves a failed open sets the handle to
  // null.
  SMSUserHandle h = reinterpret_cast<SMSUserHandle>(1);
  EXPECT_EQ(SMSOpenUserFile(&h, GENERIC_READ), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(osf::FileExists(Path("PRIVATE/SMSUSERS.DB")));

  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  SMSAccountRecord r = MakeRecord("alice", 1);
  ASSERT_NE(SMSAddUser(h, &r), 0);
  SMSCloseUserFile(h);

  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
  SMSAccountRecord other = MakeRecord("mallory", 1);
  EXPECT_EQ(SMSAddUser(h, &other), 0);
  EXPECT_EQ(SMSDeleteUser(h, "alice"), 0);
  EXPECT_EQ(SMSGetRecordCount(h), 1);
  SMSCloseUserFile(h);

  // Calls on no handle fail quietly.
  EXPECT_EQ(SMSGetRecordCount(nullptr), 0);
  EXPECT_EQ(SMSFindUserRecord(nullptr, "alice", &r), 0);
  EXPECT_EQ(SMSGetUserRecord(nullptr, 0, &r), 0);
  SMSCloseUserFile(nullptr);
}

TEST_F(UserStoreTest, NameFillingTheWholeFieldIsCutToFiftyCharacters) {
  SMSUserHandle h;
  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  SMSAccountRecord r = MakeRecord("x", 1);
  // All 51 bytes are filled; the store keeps the first 50 and ends them with a NUL.
  memset(r.userName, 'N', sizeof r.userName);  // no NUL in the field
  ASSERT_NE(SMSAddUser(h, &r), 0);
  SMSAccountRecord got;
  ASSERT_NE(SMSFindUserRecord(h, std::string(50, 'n').c_str(), &got), 0);
  EXPECT_EQ(Name(got), std::string(50, 'N'));
  EXPECT_EQ(got.userName[50], '\0');
  SMSCloseUserFile(h);
}

TEST_F(UserStoreTest, WalkByIndexFollowsNameOrderOverManyRecords) {
  SMSUserHandle h;
  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 1000, so the 300 numbers all differ: 0, 919, 838, 757 and so on.
    // A repeated name would replace a record and shorten the walk.
    std::string n = (i % 2 ? "User" : "user") + std::to_string((i * 7919) % 1000);
    SMSAccountRecord r = MakeRecord(n, static_cast<uint32_t>(i));
    ASSERT_NE(SMSAddUser(h, &r), 0);
    names.push_back(n);
  }
  auto lower = [](std::string s) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // No two names are equal when case is ignored, so only one order is right. Digits compare as
  // text: User109 comes before user28.
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  EXPECT_EQ(WalkNames(h), names);
  SMSCloseUserFile(h);
}

TEST_F(UserStoreTest, TwoWritersAtOnceLoseNothing) {
  constexpr int kPerThread = 60;
  // Each thread has its own prefix, so no add can replace one from the other thread and the final
  // count must be 2 * 60 = 120.
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      SMSUserHandle h;  // open per operation, as the web pages do
      ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
      SMSAccountRecord r = MakeRecord(prefix + std::to_string(i), 1);
      EXPECT_NE(SMSAddUser(h, &r), 0);
      SMSCloseUserFile(h);
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  SMSUserHandle h;
  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
  EXPECT_EQ(SMSGetRecordCount(h), 2 * kPerThread);
  SMSCloseUserFile(h);
}

TEST_F(UserStoreTest, DamagedStoreFailsCleanly) {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  std::string path = std::string(dir) + "SMSUSERS.DB";
  SMSUserHandle h;

  // Not a database at all.
  std::string junk;
  for (int i = 0; i < 1000; ++i) junk += "this is not a database ";
  Write(path, junk);
  EXPECT_EQ(SMSOpenUserFile(&h, GENERIC_READ), 0);
  EXPECT_EQ(SMSOpenUserFile(&h, kReadWrite), 0);
  EXPECT_EQ(h, nullptr);

  // A database file cut short in the middle.
  osf::RemoveFile(path);
  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  for (int i = 0; i < 200; ++i) {
    SMSAccountRecord r = MakeRecord("user" + std::to_string(i), 1);
    ASSERT_NE(SMSAddUser(h, &r), 0);
  }
  SMSCloseUserFile(h);
  std::string whole = Read(path);
  // Half of more than 8192 bytes is still over 4096, so the cut leaves SQLite's 100-byte file
  // header whole.
  ASSERT_GT(whole.size(), 8192u);
  Write(path, whole.substr(0, whole.size() / 2));
  if (SMSOpenUserFile(&h, GENERIC_READ)) {  // the header may still read; the records must not crash
    SMSAccountRecord r;
    // Only the calls matter here, not their results. The limit of 300, above the 200 records
    // added, ends the loop even if the damaged file keeps giving rows.
    for (int i = 0; i < 300 && SMSGetUserRecord(h, i, &r); ++i) {
    }
    SMSFindUserRecord(h, "user150", &r);
    SMSCloseUserFile(h);
  }

  // A database of another shape, and rows that do not hold a whole record.
  osf::RemoveFile(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // A valid database without the SMSUsers table must be refused at open, not at the first lookup.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(SMSOpenUserFile(&h, GENERIC_READ), 0);

  osf::RemoveFile(path);
  // Opening for writing and closing again leaves an empty store with its table, ready for the raw
  // inserts.
  ASSERT_NE(SMSOpenUserFile(&h, kReadWrite), 0);
  SMSCloseUserFile(h);
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // One row holds a blob of two bytes and the other holds text, so neither can fill an
  // SMSAccountRecord.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO SMSUsers VALUES ('short', 'short', x'0102');"
                         "INSERT INTO SMSUsers VALUES ('text', 'text', 'not a blob')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
  SMSAccountRecord r;
  EXPECT_EQ(SMSFindUserRecord(h, "short", &r), 0);
  EXPECT_EQ(SMSFindUserRecord(h, "text", &r), 0);
  // A row does exist at index 0; the call still fails because that row holds no whole record.
  EXPECT_EQ(SMSGetUserRecord(h, 0, &r), 0);
  SMSCloseUserFile(h);
}

}  // namespace
