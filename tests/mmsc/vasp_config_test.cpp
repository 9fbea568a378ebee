// The service-provider side's folders and accounts: VASP queue buckets,
// the route threads' lock files against an outside flock probe, and the
// account records Dravon reads from VASPIN/<account>/VASP.INI.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/util/values.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_config.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/ini_password.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

// Gives a test its own data folder and a fresh bucket count. The current queue bucket is
// remembered in the process, not in the folder, so it is reset on both sides of a test, and the
// clock override goes with it. Bucket tests publish settings through Load; account tests write
// VASP.INI files below VASPIN and read them back as records.
class VASPConfigTest : public TempHomeTest {
 protected:
  VASPConfigTest() : TempHomeTest("vaspcfg") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    mmsc::ResetVASPQBucketForTests();
  }
  void TearDown() override {
    // A clock left overridden would carry over into the next test of the process.
    ClockSetWallOverride(nullptr);
    mmsc::ResetVASPQBucketForTests();
    TempHomeTest::TearDown();
  }
  // Ends by publishing, because the queue functions take no settings argument and work from the
  // current block.
  void Load(const std::string& mmsc, const std::string& korvel) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmsc);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvel);
    mmsc::LoadMMSCSettings();
  }
  std::string AccountFile(const std::string& folder) { return home_ + "VASPIN/" + folder + "/VASP.INI"; }
};

TEST_F(VASPConfigTest, BucketsFollowMaxQDirEntriesFromTheFirstMessagesTime) {
  Load("", "MaxQDirEntries=3\r\n");
  SetNow(2024, 5, 6, 7, 8, 9);
  const uint32_t s = static_cast<uint32_t>(WallClockSeconds());
  const std::string q = mmsc::GetVASPQDirectory();
  // Three messages share a bucket, then the name goes up by one. The clock moves 100 seconds a
  // call, so a name taken from the time would read s + 300 at the fourth call; s + 1 shows that
  // the time is used once and counted on from there.
  const uint32_t expected[] = {s, s, s, s + 1, s + 1, s + 1, s + 2};
  for (uint32_t stamp : expected) {
    char name[16];
    snprintf(name, sizeof name, "%08X/", stamp);
    EXPECT_EQ(mmsc::GetVASPQBucketDirectory(), q + name);
    AdvanceSeconds(100);  // later messages keep the bucket of the first
  }
  EXPECT_FALSE(Exists(q + "00000000")) << "the writer makes the bucket, not the name";

  Load("EnableBulkVASPQ=No\r\n", "MaxQDirEntries=3\r\n");
  // With bulk queueing off there is no bucket level, and the queue folder itself is returned.
  EXPECT_EQ(mmsc::GetVASPQBucketDirectory(), q);
}

TEST_F(VASPConfigTest, LockNamesAreUnambiguousAndLieInTheDataFolder) {
  const std::string dir = home_ + "VASPLOCK/";
  // Slot 0 has no suffix and slot n adds "#n". A '#' in the route name is doubled, which keeps
  // route "A#1" slot 0 ("A##1") apart from route "A" slot 1 ("A#1"). A name that is empty or holds
  // a path gets an empty file name.
  struct Case {
    const char* route;
    unsigned n;
    std::string path;
  } cases[] = {
      {"RouteA", 0, dir + "RouteA.LCK"},   {"RouteA", 2, dir + "RouteA#2.LCK"},
      {"A1", 2, dir + "A1#2.LCK"},         {"A12", 0, dir + "A12.LCK"},
      {"A#1", 0, dir + "A##1.LCK"},        {"A", 1, dir + "A#1.LCK"},
      {"../etc", 0, ""},                   {"", 0, ""},
      {"a/b", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::GetVASPLockFileName(c.route, c.n), c.path) << c.route << " " << c.n;
  EXPECT_TRUE(Exists(dir));
  // A refused name yields a closed file, so a caller has to test IsOpen before it counts the slot
  // as its own.
  EXPECT_FALSE(mmsc::OpenVASPRouteLock("../etc", 0).IsOpen());
}

// An outside program's view of a lock: python3 flock with LOCK_NB.
bool ProbeLockFree(const std::string& path) {
  int status = -1;
  // If the lock is taken, flock raises and python ends with a nonzero status. A missing file does
  // the same, so callers check that the file exists first. A lock the probe does get is gone again
  // when python exits.
  RunCommand("/usr/bin/python3 -c 'import fcntl,sys; f=open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX|fcntl.LOCK_NB)' '" +
                 path + "' 2>/dev/null",
             &status);
  return status == 0;
}

TEST_F(VASPConfigTest, RouteLocksHeldUntilTheHolderIsKilled) {
  // A process holds the three locks of a route with ThreadCount 3.
  int ready[2];
  // The child reports through the pipe once it has tried all three locks; without that the parent
  // could probe too early.
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    // The vector keeps the files open, and the locks last as long as they do.
    std::vector<osf::File> locks;
    for (unsigned n = 0; n < 3; ++n) locks.push_back(mmsc::OpenVASPRouteLock("MM7Route", n));
    char ok = 1;
    for (const osf::File& f : locks) ok = ok && f.IsOpen();
    // _exit leaves the child without running the test program's own exit handlers a second time.
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read return
  // 0 instead of blocking for good.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 1);

  for (unsigned n = 0; n < 3; ++n) {
    const std::string path = mmsc::GetVASPLockFileName("MM7Route", n);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(mmsc::IsVASPRouteLockHeld("MM7Route", n));
    EXPECT_FALSE(ProbeLockFree(path)) << path;
    EXPECT_FALSE(mmsc::OpenVASPRouteLock("MM7Route", n).IsOpen()) << "a second thread for the slot";
  }
  EXPECT_FALSE(mmsc::IsVASPRouteLockHeld("MM7Route", 3));
  // The second argument is the number of slots, counted from 0: with 3 all are taken, with 4 slot
  // 3 is left over.
  EXPECT_TRUE(mmsc::FreeVASPRouteSlots("MM7Route", 3).empty());
  EXPECT_EQ(mmsc::FreeVASPRouteSlots("MM7Route", 4), std::vector<unsigned>{3});

  // SIGKILL cannot be caught, so no cleanup of the holder runs; the kernel drops its locks as it
  // closes the files.
  kill(holder, SIGKILL);
  int status;
  // Waiting makes sure the process has ended, and its locks with it, before the slots are looked
  // at again.
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(mmsc::FreeVASPRouteSlots("MM7Route", 3), (std::vector<unsigned>{0, 1, 2}));
  for (unsigned n = 0; n < 3; ++n) {
    const std::string path = mmsc::GetVASPLockFileName("MM7Route", n);
    EXPECT_TRUE(Exists(path)) << "a killed holder leaves its file";
    EXPECT_TRUE(ProbeLockFree(path)) << path;
    EXPECT_FALSE(mmsc::IsVASPRouteLockHeld("MM7Route", n));
    EXPECT_TRUE(Exists(path)) << "the liveness test deletes nothing";
    // This comes last in the loop because closing a lock in the normal way deletes the file the
    // checks above still need.
    osf::File again = mmsc::OpenVASPRouteLock("MM7Route", n);
    EXPECT_TRUE(again.IsOpen());
    again.Close();
    EXPECT_FALSE(Exists(path)) << "the holder removes its file when it ends";
  }
}

uint32_t U32At(const uint8_t* bytes, size_t offset) {
  // Lowest byte first. The top byte is widened before the shift: as a plain int, a value of 0x80
  // or more moved up by 24 would not fit.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string TextAt(const uint8_t* bytes, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(bytes + offset);
  // Stops at the field's width, so a text without its NUL does not run on into the next field.
  return std::string(p, strnlen(p, width));
}

TEST_F(VASPConfigTest, AccountRecordHoldsEveryFieldAtItsOffset) {
  WriteText(AccountFile("acme"), "[VASP]\r\nPassword=" + core::ScrambleINIPassword(core::kINIPasswordKey, "Se-cret 1") +
                                     "\r\nAllowMM7=Yes\r\nAllowSMTP=no\r\nAllowHTTPPost=1\r\n"
                                     "MessageLimitDay=70000\r\nMessageLimitMonth=4294967295\r\n"
                                     "ForceSenderAddress=Yes\r\nDefaultSenderAddress=+4790000009\r\n"
                                     "AllowedIPAddresses=127.0.0.1;10.1.*.*\r\nMM7Version=6.8.0\r\n");
  VASPUserRecord rec;
  // Filled with a value that is neither 0 nor 1, so a byte the reader leaves alone shows up and
  // does not pass for a cleared field.
  memset(&rec, 0xEE, sizeof rec);
  ASSERT_TRUE(VASPFindUserRecord("ACME", &rec)) << "names compare without regard to case";
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&rec);
  struct Field {
    size_t offset, width;
    // The record is checked as raw bytes, so a moved or padded member fails here. The fields join
    // up: 51 + 152 = 203, where the flags start, 216 + 51 = 267, and 267 + 245 = 512.
    std::string text;
  } texts[] = {
      {0, 51, "acme"}, {51, 152, "Se-cret 1"}, {216, 51, "+4790000009"}, {267, 245, "127.0.0.1;10.1.*.*"},
  };
  for (const Field& f : texts) {
    EXPECT_EQ(TextAt(b, f.offset, f.width), f.text) << "offset " << f.offset;
    EXPECT_EQ(b[f.offset + f.width - 1], 0) << "offset " << f.offset << " ends in a NUL";
  }
  // A flag accepts 1 as well as Yes.
  const std::pair<size_t, uint8_t> flags[] = {{203, 1}, {204, 0}, {205, 1}, {215, 1}};
  for (const auto& [offset, value] : flags) EXPECT_EQ(b[offset], value) << "offset " << offset;
  // 70000 does not fit in 16 bits and 4294967295 is the largest 32-bit value, so a narrower or
  // signed reading would show.
  EXPECT_EQ(U32At(b, 207), 70000u);
  EXPECT_EQ(U32At(b, 211), 4294967295u);

  EXPECT_TRUE(mmsc::VASPPasswordMatches(rec, "Se-cret 1"));
  for (const char* wrong : {"se-cret 1", "Se-cret", "Se-cret 12", ""})
    EXPECT_FALSE(mmsc::VASPPasswordMatches(rec, wrong)) << wrong;
  EXPECT_TRUE(mmsc::FindVASPAccount("Acme"));
  // Six bytes with a NUL after "acme": the name must not be cut there and taken for the account.
  EXPECT_FALSE(mmsc::FindVASPAccount(std::string("acme\0x", 6)));
}

TEST_F(VASPConfigTest, AddressAccountWithoutPasswordAndBadFiles) {
  WriteText(AccountFile("127.0.0.1"), "[VASP]\r\nAllowMM7=Yes\r\n");
  auto local = mmsc::FindVASPAccount("127.0.0.1");
  ASSERT_TRUE(local);
  EXPECT_STREQ(local->password, "");
  // With no Password key the stored password is empty, and the empty text matches it.
  EXPECT_TRUE(mmsc::VASPPasswordMatches(*local, ""));
  EXPECT_EQ(local->allowMM7, 1);

  const std::string longText(10000, 'x');
  // The length is given because the third byte is a NUL, which would end the text early.
  WriteText(AccountFile("binary"), std::string("\x01\xff\0[VASP\r\n=\r\n", 12));
  // The first key stands before any section and the second in a foreign one, so neither counts.
  WriteText(AccountFile("nosection"), "AllowMM7=Yes\r\n[Other]\r\nPassword=x\r\n");
  WriteText(AccountFile("long"), "[VASP]\r\nDefaultSenderAddress=" + longText + "\r\nAllowedIPAddresses=" + longText +
                                     "\r\nMessageLimitDay=99999999999\r\nMessageLimitMonth=-5\r\n");
  // 152 characters fill the field and leave no place for the NUL.
  WriteText(AccountFile("longpw"),
            "[VASP]\r\nPassword=" + core::ScrambleINIPassword(core::kINIPasswordKey, std::string(152, 'p')) + "\r\n");
  VASPUserRecord rec;
  for (const char* name : {"binary", "nosection"}) {
    // A damaged file still gives a record, with flags off and no password.
    ASSERT_TRUE(VASPFindUserRecord(name, &rec)) << name;
    EXPECT_EQ(rec.allowMM7, 0) << name;
    EXPECT_STREQ(rec.password, "") << name;
  }
  ASSERT_TRUE(VASPFindUserRecord("long", &rec));
  // Unlike the password, these texts are cut to their field less the NUL: 51 - 1 = 50 and 245 - 1
  // = 244.
  EXPECT_EQ(std::string(rec.defaultSender), longText.substr(0, 50));
  EXPECT_EQ(std::string(rec.allowedAddresses), longText.substr(0, 244));
  // Too large or negative gives 0. The braces hand the macro a copy instead of a reference into
  // the record, where this field lies at the odd offset 207.
  EXPECT_EQ(uint32_t{rec.messageLimitDay}, 0u);
  EXPECT_EQ(uint32_t{rec.messageLimitMonth}, 0u);
  EXPECT_FALSE(VASPFindUserRecord("longpw", &rec)) << "a password that does not fit is never cut";

  for (const char* name : {"", "../VASPIN/acme", "nobody", ".hidden"})
    EXPECT_FALSE(VASPFindUserRecord(name, &rec)) << name;
  EXPECT_FALSE(VASPFindUserRecord(std::string(51, 'a').c_str(), &rec));
}

TEST_F(VASPConfigTest, WrittenAccountsReadBackAndKeepOtherKeys) {
  WriteText(AccountFile("Peer"), "[VASP]\r\nMM7Version=6.8.0\r\nAllowSMTP=Yes\r\n");
  VASPUserRecord rec;
  ASSERT_TRUE(VASPFindUserRecord("peer", &rec));
  // '=' and ';' have a meaning of their own in ini files, so this password would be at risk if
  // written plainly.
  strcpy(rec.password, "p=w;1");
  rec.allowSMTP = 0;
  rec.messageLimitMonth = 12;
  ASSERT_TRUE(VASPWriteUserRecord(&rec));
  const std::string text = ReadText(AccountFile("Peer"));
  EXPECT_EQ(text.find("p=w;1"), std::string::npos) << "the password is stored scrambled";
  // A write changes the keys it owns in place; a key it does not own must survive.
  EXPECT_NE(text.find("MM7Version=6.8.0"), std::string::npos);
  EXPECT_EQ(ini::GetStringDefault(AccountFile("Peer"), "VASP", "Password", ""),
            core::ScrambleINIPassword(core::kINIPasswordKey, "p=w;1"));
  VASPUserRecord back;
  ASSERT_TRUE(VASPFindUserRecord("PEER", &back));
  // Compares the whole record, unused bytes after each text included, and back was not cleared
  // beforehand, so the reader has to set every byte.
  EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
  EXPECT_TRUE(FilesBelow(home_ + "VASPIN/Peer") == std::vector<std::string>({"VASP.INI", "VASP.INI.LCK"}))
      << "no temporary file is left";

  ASSERT_TRUE(VASPDeleteUser("peer"));
  EXPECT_FALSE(VASPFindUserRecord("peer", &rec));
  EXPECT_FALSE(VASPDeleteUser("peer"));
}

TEST_F(VASPConfigTest, AccountFoldersAreFoundInAnyCaseAndNeverLeaveTheTree) {
  WriteText(home_ + "vaspin/Acme/vasp.ini", "[VASP]\r\nMMSRouting=partner\r\n");
  EXPECT_EQ(mmsc::VASPAccountFolder("VASPIN", "ACME"), home_ + "vaspin/Acme/");
  EXPECT_EQ(mmsc::VASPAccountConfigFile("acme"), home_ + "vaspin/Acme/vasp.ini");
  EXPECT_EQ(ini::GetStringDefault(mmsc::VASPAccountConfigFile("aCmE"), "VASP", "MMSRouting", ""), "partner");
  // Missing folders are named as given; nothing is made.
  EXPECT_EQ(mmsc::VASPAccountFolder("VASPOUT", "route1"), home_ + "VASPOUT/route1/");
  // The part that exists keeps its spelling on disk, here "vaspin"; the missing rest is spelled as
  // asked, with the standard VASP.INI.
  EXPECT_EQ(mmsc::VASPAccountConfigFile("other"), home_ + "vaspin/other/VASP.INI");
  EXPECT_FALSE(osf::FileExists(home_ + "VASPOUT"));
  // "../vaspin/Acme" would lead to an account that exists and is refused all the same.
  for (const char* name : {"", "..", "../vaspin/Acme", "a/b", ".hidden"}) {
    EXPECT_EQ(mmsc::VASPAccountFolder("VASPIN", name), "") << name;
    EXPECT_EQ(mmsc::VASPAccountConfigFile(name), "") << name;
  }
}

}  // namespace
