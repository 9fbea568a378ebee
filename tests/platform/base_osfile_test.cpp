// Files the Windows way: share modes, delete-on-close, publish-by-rename,
// case-insensitive lookup and listing, modes independent of the umask.
#include <errno.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base_test_util.h"
#include "platform/base/osfile.h"
#include "platform/base/path_watch.h"

using namespace osf;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct ShareCase {
  const char* what;
  unsigned access1, share1;
  unsigned access2, share2;
  bool secondOpens;
};

}  // namespace

TEST(OsFile, ShareModeConflictsBetweenTwoOpens) {
  TempHome home;
  const ShareCase cases[] = {
      {"owner RW/read-share vs reader sharing all", kReadWrite, kShareRead, kRead, kShareReadWrite, true},
      {"owner RW/read-share vs second owner", kReadWrite, kShareRead, kReadWrite, kShareRead, false},
      {"owner RW/read-share vs reader sharing only reads", kReadWrite, kShareRead, kRead, kShareRead, false},
      {"owner RW/read-share vs writer sharing all", kReadWrite, kShareRead, kReadWrite, kShareReadWrite, false},
      {"reader/read-share vs reader/read-share", kRead, kShareRead, kRead, kShareRead, true},
      {"reader/read-share vs writer/read-share", kRead, kShareRead, kWrite, kShareRead, false},
      {"writer sharing all vs writer sharing all", kReadWrite, kShareReadWrite, kReadWrite, kShareReadWrite, true},
      {"writer sharing all vs owner RW/read-share", kReadWrite, kShareReadWrite, kReadWrite, kShareRead, false},
      {"reader sharing nothing vs reader/read-share", kRead, kShareNone, kRead, kShareRead, false},
      {"writer sharing nothing vs writer sharing nothing", kWrite, kShareNone, kWrite, kShareNone, false},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = home / "q.req";
    File first, second;
    ASSERT_EQ(0, OpenFile(path, c.access1, c.share1, kOpenAlways, false, first));
    int rc = OpenFile(path, c.access2, c.share2, kOpenExisting, false, second);
    EXPECT_EQ(c.secondOpens ? 0 : EWOULDBLOCK, rc);
    EXPECT_EQ(c.secondOpens, second.IsOpen());
    // Once the first holder closes, the second open always succeeds.
    first.Close();
    second.Close();
    EXPECT_EQ(0, OpenFile(path, c.access2, c.share2, kOpenExisting, false, second));
  }
}

TEST(OsFile, RefusedCreateAlwaysLeavesTheHeldFileIntact) {
  TempHome home;
  std::string path = home / "held.txt";
  File owner, other;
  ASSERT_EQ(0, OpenFile(path, kReadWrite, kShareRead, kCreateAlways, false, owner));
  ASSERT_TRUE(owner.WriteAll("precious"));
  EXPECT_EQ(EWOULDBLOCK, OpenFile(path, kReadWrite, kShareRead, kCreateAlways, false, other));
  EXPECT_EQ(8, FileSize(path));
  EXPECT_EQ(EEXIST, OpenFile(path, kReadWrite, kShareReadWrite, kCreateNew, false, other));
  EXPECT_EQ(ENOENT, OpenFile(home / "missing", kRead, kShareReadWrite, kOpenExisting, false, other));
}

// A regular-only open never follows a link and never blocks on a FIFO;
// creating through a link fails instead of writing its target.
TEST(OsFile, RegularOnlyOpensRefuseLinksAndSpecialFiles) {
  TempHome home;
  std::string victim = home / "victim.txt";
  File f;
  ASSERT_EQ(0, OpenFile(victim, kWrite, kShareNone, kCreateNew, false, f));
  ASSERT_TRUE(f.WriteAll("precious"));
  f.Close();
  ASSERT_EQ(0, symlink(victim.c_str(), (home / "link.req").c_str()));
  ASSERT_EQ(0, mkfifo((home / "pipe.req").c_str(), 0660));
  const unsigned rw = kReadWrite | kRegularOnly;
  for (Disposition d : {kOpenExisting, kOpenAlways, kCreateAlways}) {
    SCOPED_TRACE(static_cast<int>(d));
    EXPECT_EQ(ELOOP, OpenFile(home / "link.req", rw, kShareRead, d, false, f));
    EXPECT_EQ(EINVAL, OpenFile(home / "pipe.req", rw, kShareRead, d, false, f));
    EXPECT_NE(0, OpenFile(home.dir(), kRead | kRegularOnly, kShareReadWrite, d, false, f));  // a folder
  }
  EXPECT_EQ(8, FileSize(victim));
  ASSERT_EQ(0, OpenFile(victim, rw, kShareRead, kOpenExisting, false, f));
  // An ordinary file opens as before: whole reads and writes (O_NONBLOCK,
  // set for the open only, changes nothing for a regular file).
  EXPECT_TRUE(f.WriteAll("!"));
  std::string back;
  ASSERT_TRUE(f.Seek(0));
  ASSERT_TRUE(f.ReadAll(back));
  EXPECT_EQ("!recious", back);
  f.Close();
  // Without the flag a link is followed, as other callers expect.
  EXPECT_EQ(0, OpenFile(home / "link.req", kRead, kShareReadWrite, kOpenExisting, false, f));
}

// Queue files are opened by name through their kept-open folder: the same
// lock, the same refusals, and a folder made again under the same path is
// another folder (the old one's files are not the new one's).
TEST(OsFile, OpensThroughAKeptFolderActAsOpensByPath) {
  TempHome home;
  std::string q = home / "q";
  ASSERT_EQ(0, mkdir(q.c_str(), 0770));
  Folder folder;
  ASSERT_EQ(0, OpenFolder(q, folder));
  const unsigned rw = kReadWrite | kRegularOnly;
  File holder, f;
  ASSERT_EQ(0, OpenFile(q + "/a.req", kReadWrite, kShareRead, kCreateNew, false, holder));
  ASSERT_TRUE(holder.WriteAll("[SMS]\r\n"));
  EXPECT_EQ(EWOULDBLOCK, OpenFileAt(folder, "a.req", q + "/a.req", rw, kShareRead, kOpenExisting, false, f));
  holder.Close();
  ASSERT_EQ(0, OpenFileAt(folder, "a.req", q + "/a.req", rw, kShareRead, kOpenExisting, false, f));
  EXPECT_EQ(q + "/a.req", f.Path());
  EXPECT_EQ(7, f.SizeAtOpen());
  EXPECT_EQ(EWOULDBLOCK, OpenFile(q + "/a.req", rw, kShareRead, kOpenExisting, false, holder)) << "the lock holds";
  f.Close();

  ASSERT_EQ(0, symlink((q + "/a.req").c_str(), (q + "/link.req").c_str()));
  ASSERT_EQ(0, mkfifo((q + "/pipe.req").c_str(), 0660));
  EXPECT_EQ(ELOOP, OpenFileAt(folder, "link.req", q + "/link.req", rw, kShareRead, kOpenExisting, false, f));
  EXPECT_EQ(EINVAL, OpenFileAt(folder, "pipe.req", q + "/pipe.req", rw, kShareRead, kOpenExisting, false, f));
  EXPECT_EQ(ENOENT, OpenFileAt(folder, "none.req", q + "/none.req", rw, kShareRead, kOpenExisting, false, f));
  EXPECT_EQ(EINVAL, OpenFileAt(folder, "q/a.req", q + "/a.req", rw, kShareRead, kOpenExisting, false, f));
  EXPECT_EQ(EINVAL, OpenFileAt(Folder(), "a.req", q + "/a.req", rw, kShareRead, kOpenExisting, false, f));

  std::filesystem::remove_all(q);
  ASSERT_EQ(0, mkdir(q.c_str(), 0770));
  ASSERT_EQ(0, OpenFile(q + "/b.req", kWrite, kShareNone, kCreateNew, false, holder));
  holder.Close();
  struct stat st;
  ASSERT_EQ(0, stat(q.c_str(), &st));
  EXPECT_FALSE(folder.Dev() == static_cast<uint64_t>(st.st_dev) && folder.Ino() == static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(ENOENT, OpenFileAt(folder, "b.req", q + "/b.req", rw, kShareRead, kOpenExisting, false, f));
  ASSERT_EQ(0, OpenFolder(q, folder));
  EXPECT_EQ(0, OpenFileAt(folder, "b.req", q + "/b.req", rw, kShareRead, kOpenExisting, false, f));
}

TEST(OsFile, DeleteOnCloseLockFileShowsLiveness) {
  TempHome home;
  std::string lock = home / "ROUTE-1-0.LCK";
  EXPECT_TRUE(IsLockFree(lock));  // missing: nobody holds it
  {
    File holder;
    ASSERT_EQ(0, OpenFile(lock, kReadWrite, kShareRead, kOpenAlways, true, holder));
    EXPECT_FALSE(IsLockFree(lock));
    // A second would-be holder is refused and must not delete the file.
    File rival;
    EXPECT_EQ(EWOULDBLOCK, OpenFile(lock, kReadWrite, kShareRead, kOpenAlways, true, rival));
    EXPECT_TRUE(FileExists(lock));
    // Moving the handle keeps one holder; only its end removes the file.
    File moved = std::move(holder);
    EXPECT_FALSE(holder.IsOpen());
    EXPECT_FALSE(IsLockFree(lock));
  }
  EXPECT_FALSE(FileExists(lock));
  EXPECT_TRUE(IsLockFree(lock));
}

TEST(OsFile, PublishByRenameHidesTheFileUntilComplete) {
  TempHome home;
  std::string temp = TempNameIn(home.dir());
  EXPECT_EQ(0u, temp.rfind(home.dir() + ".~", 0)) << temp;
  EXPECT_NE(temp, TempNameIn(home.dir()));
  File f;
  ASSERT_EQ(0, OpenFile(temp, kWrite, kShareNone, kCreateNew, false, f));
  ASSERT_TRUE(f.WriteAll("Data=half"));
  // A folder walker never sees the temporary file.
  EXPECT_TRUE(ListFolderNoCase(home.dir(), "*").empty());
  f.Close();
  ASSERT_TRUE(PublishFile(temp, home / "A.REQ"));
  EXPECT_EQ(std::vector<std::string>{"A.REQ"}, ListFolderNoCase(home.dir(), "*.req"));

  // WriteFileAtomic replaces in one step and leaves no temporary behind.
  ASSERT_TRUE(WriteFileAtomic(home / "A.REQ", "Data=whole"));
  std::string got;
  ASSERT_TRUE(ReadWholeFile(home / "A.REQ", got));
  EXPECT_EQ("Data=whole", got);
  EXPECT_EQ(std::vector<std::string>{"A.REQ"}, RawNames(home.dir()));
}

// Under a umask that takes bits of the modes they are given back; under
// one that takes none there is nothing to give back.
TEST(OsFile, ModesDoNotDependOnTheUmask) {
  TempHome home;
  const mode_t old = umask(0);
  for (mode_t mask : {mode_t(0077), mode_t(0022), mode_t(0007), mode_t(0)}) {
    SCOPED_TRACE(mask);
    umask(mask);
    RereadUmask();
    const std::string at = home / std::to_string(mask);
    ASSERT_TRUE(MakeDirs(at));
    File f;
    EXPECT_EQ(0, OpenFile(at + "/new.txt", kWrite, kShareRead, kCreateNew, false, f));
    f.Close();
    EXPECT_TRUE(WriteFileAtomic(at + "/atomic.txt", "x"));
    EXPECT_TRUE(MakeDirs(at + "/A/B/C"));
    EXPECT_TRUE(CopyFile(at + "/atomic.txt", at + "/A/copy.txt"));
    EXPECT_EQ(0660u, ModeOf(at + "/new.txt"));
    EXPECT_EQ(0660u, ModeOf(at + "/atomic.txt"));
    EXPECT_EQ(0660u, ModeOf(at + "/A/copy.txt"));
    EXPECT_EQ(0770u, ModeOf(at));
    EXPECT_EQ(0770u, ModeOf(at + "/A"));
    EXPECT_EQ(0770u, ModeOf(at + "/A/B/C"));
  }
  umask(old);
  RereadUmask();
}

// Folders made with their missing parents, whatever is there already; a
// file in the way, or a path that cannot be made, fails.
TEST(OsFile, MakeDirsMakesWhatIsMissing) {
  TempHome home;
  ASSERT_TRUE(WriteFileAtomic(home / "file", "x"));
  struct Case {
    std::string path;
    bool made;
  } cases[] = {
      {home / "one", true},
      {home / "one", true},                 // there already
      {home / "two/three/four/", true},     // parents too, a trailing '/'
      {home / "two/./five/../six", true},   // '.' and '..' as the system reads them
      {home / "file", false},               // a file, not a folder
      {home / "file/below", false},         // a file in the way
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MakeDirs(c.path), c.made);
    if (c.made) {
      EXPECT_TRUE(IsDirectory(c.path));
    }
  }
  EXPECT_TRUE(IsDirectory(home / "two/five"));
  EXPECT_TRUE(IsDirectory(home / "two/six"));
}

// Sets the last-write time of path n seconds back, so lookups through it
// may be kept.
void Age(const std::string& path, int seconds = 10) {
  struct timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= seconds;
  t[1] = t[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, 0)) << path;
}

// home/Top/Users/Anna/A.TXT made (aged unless fresh) and looked up twice,
// so that its answer is kept; the users' folder.
std::string KeptAnnaAnswer(const TempHome& home, bool fresh = false) {
  const std::string base = home / "Top/Users";
  EXPECT_TRUE(MakeDirs(base + "/Anna"));
  EXPECT_TRUE(WriteFileAtomic(base + "/Anna/A.TXT", "a"));
  if (!fresh) {
    Age(base + "/Anna");
    Age(base);
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(base + "/Anna/A.TXT", FindFileNoCaseCached(base, "anna/a.txt"));
  return base;
}

// The one change watches cannot see: Top, the folder above the users'
// folder, replaced by one whose Anna holds nothing. A kept answer of name
// is still given, where a walk finds nothing: it was not looked at again.
void ExpectKeptOverReplacedTop(const TempHome& home, const std::string& name, const std::string& kept) {
  const std::string base = home / "Top/Users";
  ASSERT_TRUE(MoveFile(home / "Top", home / "Old"));
  ASSERT_TRUE(MakeDirs(base + "/Anna"));
  Age(base + "/Anna");
  Age(base);
  EXPECT_EQ(kept, FindFileNoCaseCached(base, name)) << "looked at the folders again";
  EXPECT_EQ("", FindFileNoCase(base, name));
}

// The kept answers follow every change of the folders they were read from:
// entries added, renamed and removed, in another letter case too, and a
// folder that goes away or comes back.
TEST(OsFile, CachedLookupFollowsFolderChanges) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Users/Anna"));
  ASSERT_TRUE(WriteFileAtomic(home / "Users/Anna/SMS.CTR", "x"));
  auto age = [&] {
    Age(home / "Users/Anna");
    Age(home / "Users");
  };
  age();
  std::string base = home / "Users";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(home / "Users/Anna/SMS.CTR", FindFileNoCaseCached(base, "anna/sms.ctr"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/2026.QTA"));

  ASSERT_TRUE(WriteFileAtomic(home / "Users/Anna/2026.qta", "q"));
  EXPECT_EQ(home / "Users/Anna/2026.qta", FindFileNoCaseCached(base, "anna/2026.QTA"));
  ASSERT_TRUE(MoveFile(home / "Users/Anna/SMS.CTR", home / "Users/Anna/old.ctr"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/sms.ctr"));

  age();
  EXPECT_EQ(home / "Users/Anna/old.ctr", FindFileNoCaseCached(base, "ANNA/OLD.CTR"));
  ASSERT_TRUE(MoveFile(home / "Users/Anna", home / "Users/anna2"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "ANNA/OLD.CTR"));
  EXPECT_EQ(home / "Users/anna2/old.ctr", FindFileNoCaseCached(base, "ANNA2/OLD.CTR"));

  // A folder found in its exact spelling: renamed to another case, the
  // old answer is not given again.
  Age(home / "Users/anna2");
  Age(home / "Users");
  EXPECT_EQ(home / "Users/anna2/old.ctr", FindFileNoCaseCached(base, "anna2/old.ctr"));
  ASSERT_TRUE(MoveFile(home / "Users/anna2", home / "Users/ANNA2"));
  EXPECT_EQ(home / "Users/ANNA2/old.ctr", FindFileNoCaseCached(base, "anna2/old.ctr"));

  Age(home.dir());
  EXPECT_EQ("", FindFileNoCaseCached(home / "Gone", "a.txt"));
  // Other names in the missing folder: answered from what this thread knows of it.
  for (const char* name : {"a.txt", "b.txt", "A.TXT"}) EXPECT_EQ("", FindFileNoCaseCached(home / "Gone", name));
  ASSERT_TRUE(MakeDirs(home / "Gone"));
  ASSERT_TRUE(WriteFileAtomic(home / "Gone/A.TXT", "a"));
  EXPECT_EQ(home / "Gone/A.TXT", FindFileNoCaseCached(home / "Gone", "a.txt"));
}

// More names than a thread keeps answers for, looked up in turn: each
// answer is its own name's, also once other names have taken its place, and
// a change in the folder is seen for names looked up long ago.
TEST(OsFile, CachedLookupOfManyNamesGivesEachItsOwnAnswer) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Users/Anna"));
  for (int i = 0; i < 5000; i += 500) ASSERT_TRUE(WriteFileAtomic(home / ("Users/Anna/F" + std::to_string(i) + ".TXT"), "x"));
  Age(home / "Users/Anna");
  Age(home / "Users");
  const std::string base = home / "Users";
  auto expected = [&](int i) {
    return i % 500 == 0 ? home / ("Users/Anna/F" + std::to_string(i) + ".TXT") : std::string();
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(expected(i), FindFileNoCaseCached(base, "anna/f" + std::to_string(i) + ".txt")) << i;
    }
  }
  ASSERT_TRUE(MoveFile(home / "Users/Anna/F0.TXT", home / "Users/Anna/F1.TXT"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/f0.txt"));
  EXPECT_EQ(home / "Users/Anna/F1.TXT", FindFileNoCaseCached(base, "anna/f1.txt"));
}

// An answer kept in a caller's record (an account's) is asked before the
// thread's own and the shared cache's, serves any thread, and is dropped
// at the first change on its watches: the answer after it is the walk's.
TEST(OsFile, AnswerKeptInARecordServesEveryThreadAndFollowsChanges) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Users/Anna"));
  ASSERT_TRUE(WriteFileAtomic(home / "Users/Anna/SMS.CTR", "x"));
  Age(home / "Users/Anna");
  Age(home / "Users");
  const std::string base = home / "Users";
  KeptLookup kept;
  EXPECT_EQ(home / "Users/Anna/SMS.CTR", FindFileNoCaseCached(base, "anna/sms.ctr", &kept));
  EXPECT_EQ(home / "Users/Anna/SMS.CTR", kept.result);
  ASSERT_FALSE(kept.marks.empty());
  // What the record says is given while its watches hold, on every thread.
  kept.result = "from the record";
  std::string other;
  std::thread([&] { other = FindFileNoCaseCached(base, "anna/sms.ctr", &kept); }).join();
  EXPECT_EQ("from the record", other);
  ASSERT_TRUE(MoveFile(home / "Users/Anna/SMS.CTR", home / "Users/Anna/Sms.ctr"));
  EXPECT_EQ(home / "Users/Anna/Sms.ctr", FindFileNoCaseCached(base, "anna/sms.ctr", &kept));
  EXPECT_EQ(home / "Users/Anna/Sms.ctr", kept.result);
  ASSERT_TRUE(RemoveFile(home / "Users/Anna/Sms.ctr"));
  std::thread([&] { other = FindFileNoCaseCached(base, "anna/sms.ctr", &kept); }).join();
  EXPECT_EQ("", other);
}

// A scope stamps each folder once for all the lookups its thread makes in
// it; other threads, and the same thread after the scope, see the folder
// as it is.
TEST(OsFile, LookupStampScopeHoldsForItsThreadAndItsLifeOnly) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Users/Anna"));
  Age(home / "Users/Anna");
  Age(home / "Users");
  std::string base = home / "Users";
  const std::string credit = home / "Users/Anna/SMS.CTR";
  {
    LookupStampScope scope;
    for (int i = 0; i < 2; ++i) EXPECT_EQ("", FindFileNoCaseCached(base, "anna/sms.ctr"));
    ASSERT_TRUE(WriteFileAtomic(credit, "x"));
    EXPECT_EQ("", FindFileNoCaseCached(base, "anna/sms.ctr")) << "the scope's view of the folder";
    {
      LookupStampScope inner;  // does not nest: ending it keeps the outer one
    }
    EXPECT_EQ("", FindFileNoCaseCached(base, "anna/sms.ctr"));
    std::string seen;
    std::thread other([&] { seen = FindFileNoCaseCached(base, "anna/sms.ctr"); });
    other.join();
    EXPECT_EQ(credit, seen) << "another thread";
  }
  EXPECT_EQ(credit, FindFileNoCaseCached(base, "anna/sms.ctr"));
  Age(home / "Users/Anna");
  {
    LookupStampScope scope;
    EXPECT_EQ(credit, FindFileNoCaseCached(base, "anna/sms.ctr"));
    ASSERT_TRUE(RemoveFile(credit));
  }
  {
    LookupStampScope scope;
    EXPECT_EQ("", FindFileNoCaseCached(base, "anna/sms.ctr")) << "a new scope stamps again";
  }
}

// A kept answer is given without a look at its folders while no notice
// comes on their watches, from the first lookups of a process on: the one
// change the watches cannot see (the folder above dir replaced) shows it.
TEST(OsFile, KeptAnswersNeedNoLookWhileNoNoticeComes) {
  TempHome home;
  const std::string base = KeptAnnaAnswer(home);
  ExpectKeptOverReplacedTop(home, "anna/a.txt", base + "/Anna/A.TXT");
}

// Folders written just now (an account's first request) have times that
// cannot show a second change within the same tick: their answers are kept
// under the watches alone, so they need no look while no notice comes, and
// still follow every change made at once, in the same second.
TEST(OsFile, AnswersFromFoldersJustWrittenFollowChangesInTheSameSecond) {
  TempHome home;
  const std::string base = KeptAnnaAnswer(home, true);
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/b.txt"));
  ASSERT_TRUE(WriteFileAtomic(base + "/Anna/b.TXT", "b"));
  EXPECT_EQ(base + "/Anna/b.TXT", FindFileNoCaseCached(base, "anna/b.txt"));
  ASSERT_TRUE(MoveFile(base + "/Anna/A.TXT", base + "/Anna/c.txt"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/a.txt"));
  EXPECT_EQ(base + "/Anna/c.txt", FindFileNoCaseCached(base, "ANNA/C.TXT"));
  std::thread([&] { ASSERT_TRUE(RemoveFile(base + "/Anna/c.txt")); }).join();
  EXPECT_EQ("", FindFileNoCaseCached(base, "ANNA/C.TXT"));
  EXPECT_EQ("", FindFileNoCaseCached(home / "New", "x.txt"));
  ASSERT_TRUE(MakeDirs(home / "New"));
  ASSERT_TRUE(WriteFileAtomic(home / "New/X.TXT", "x"));
  EXPECT_EQ(home / "New/X.TXT", FindFileNoCaseCached(home / "New", "x.txt"));
  // Kept, not looked at again, as for older folders.
  EXPECT_EQ(base + "/Anna/b.TXT", FindFileNoCaseCached(base, "anna/b.txt"));
  ExpectKeptOverReplacedTop(home, "anna/b.txt", base + "/Anna/b.TXT");
}

// An answer depends only on the names it looked for: folders and files of
// other names made beside them (other accounts, an account's other files)
// leave it kept, not looked at again, while a folder spelled as the
// looked-for name, or a missing account made, changes the answer at once.
TEST(OsFile, KeptAnswersStayWhileOtherNamesComeAndGo) {
  TempHome home;
  const std::string base = KeptAnnaAnswer(home);
  EXPECT_EQ("", FindFileNoCaseCached(base, "carl/a.txt"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(MakeDirs(base + "/Bert" + std::to_string(i)));
    ASSERT_TRUE(WriteFileAtomic(base + "/Bert" + std::to_string(i) + "/A.TXT", "b"));
  }
  std::thread([&] { ASSERT_TRUE(WriteFileAtomic(base + "/Anna/B.TXT", "b")); }).join();
  ASSERT_TRUE(MakeDirs(base + "/Carl"));
  ASSERT_TRUE(WriteFileAtomic(base + "/Carl/a.txt", "c"));
  EXPECT_EQ(base + "/Carl/a.txt", FindFileNoCaseCached(base, "carl/a.txt"));

  ExpectKeptOverReplacedTop(home, "anna/a.txt", base + "/Anna/A.TXT");

  // A folder in the looked-for spelling wins over the one found before.
  const std::string other = home / "Other";
  ASSERT_TRUE(MakeDirs(other + "/Dora"));
  ASSERT_TRUE(WriteFileAtomic(other + "/Dora/D.TXT", "d"));
  Age(other + "/Dora");
  Age(other);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(other + "/Dora/D.TXT", FindFileNoCaseCached(other, "dora/d.txt"));
  ASSERT_TRUE(MakeDirs(other + "/dora"));
  EXPECT_EQ("", FindFileNoCaseCached(other, "dora/d.txt"));
  ASSERT_TRUE(WriteFileAtomic(other + "/dora/d.TXT", "d"));
  EXPECT_EQ(other + "/dora/d.TXT", FindFileNoCaseCached(other, "dora/d.txt"));
}

// Many accounts' answers are kept side by side: a change in one account's
// folder is followed at once there, and another account's answer stays
// right whether or not it is looked at again in between; a missing folder
// answers "" until the folder above it changes, however many other
// folders change meanwhile.
TEST(OsFile, EachFolderAnswerFollowsItsOwnChanges) {
  TempHome home;
  const std::string base = home / "Users";
  constexpr int kAccounts = 40;
  auto account = [&](int i) { return base + "/Acct" + std::to_string(i); };
  for (int i = 0; i < kAccounts; ++i) {
    ASSERT_TRUE(MakeDirs(account(i)));
    ASSERT_TRUE(WriteFileAtomic(account(i) + "/SMS.CTR", "x"));
    Age(account(i));
  }
  Age(base);
  Age(home.dir());
  auto credit = [&](int i) { return FindFileNoCaseCached(base, "acct" + std::to_string(i) + "/sms.ctr"); };
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kAccounts; ++i) EXPECT_EQ(account(i) + "/SMS.CTR", credit(i));
  EXPECT_EQ("", FindFileNoCaseCached(home / "DLists/acct1", "L.TXT"));
  for (int i = 0; i < kAccounts; i += 2) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(MoveFile(account(i) + "/SMS.CTR", account(i) + "/Sms.Ctr"));
    EXPECT_EQ(account(i) + "/Sms.Ctr", credit(i));
    EXPECT_EQ(account(i + 1) + "/SMS.CTR", credit(i + 1));
    std::thread([&] { ASSERT_TRUE(RemoveFile(account(i + 1) + "/SMS.CTR")); }).join();
    EXPECT_EQ("", FindFileNoCaseCached(home / "DLists/acct1", "L.TXT"));
  }
  for (int i = 0; i < kAccounts; ++i) EXPECT_EQ(i % 2 ? "" : account(i) + "/Sms.Ctr", credit(i)) << i;
  ASSERT_TRUE(MakeDirs(home / "DLists/acct1"));
  ASSERT_TRUE(WriteFileAtomic(home / "DLists/acct1/l.txt", "1"));
  EXPECT_EQ(home / "DLists/acct1/l.txt", FindFileNoCaseCached(home / "DLists/acct1", "L.TXT"));
}

// Answers kept while the folders are watched (no stat) still follow each
// change at once, made by this thread or another: a name added to a folder
// that held none, a name removed, a missing folder made; and a watched
// stamp follows its file's writes, times, replacement and removal.
TEST(OsFile, WatchedAnswersFollowEveryChangeAtOnce) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Users/Anna"));
  ASSERT_TRUE(WriteFileAtomic(home / "Users/Anna/A.TXT", "a"));
  auto age = [&] {
    Age(home / "Users/Anna");
    Age(home / "Users");
    Age(home.dir());
  };
  age();
  const std::string base = home / "Users";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(home / "Users/Anna/A.TXT", FindFileNoCaseCached(base, "anna/a.txt"));
    EXPECT_EQ("", FindFileNoCaseCached(base, "anna/b.txt"));
    EXPECT_EQ("", FindFileNoCaseCached(home / "DLists/anna", "L.TXT"));
  }
  std::thread([&] { ASSERT_TRUE(WriteFileAtomic(home / "Users/Anna/B.txt", "b")); }).join();
  EXPECT_EQ(home / "Users/Anna/B.txt", FindFileNoCaseCached(base, "anna/b.txt"));
  age();
  EXPECT_EQ(home / "Users/Anna/A.TXT", FindFileNoCaseCached(base, "anna/a.txt"));
  ASSERT_TRUE(RemoveFile(home / "Users/Anna/A.TXT"));
  EXPECT_EQ("", FindFileNoCaseCached(base, "anna/a.txt"));
  ASSERT_TRUE(MakeDirs(home / "DLists/anna"));
  ASSERT_TRUE(WriteFileAtomic(home / "DLists/anna/l.txt", "1"));
  EXPECT_EQ(home / "DLists/anna/l.txt", FindFileNoCaseCached(home / "DLists/anna", "L.TXT"));

  const std::string page = home / "Users/PAGE.HTM";
  ASSERT_TRUE(WriteFileAtomic(page, "one"));
  Age(page);
  FileStamp first, again;
  ASSERT_TRUE(StampFileWatched(page, first));
  ASSERT_TRUE(StampFileWatched(page, again));
  EXPECT_EQ(first, again);
  auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    FileStamp now;
    EXPECT_TRUE(StampFileWatched(page, now));
    EXPECT_FALSE(now == first);
    first = now;
  };
  {
    int fd = ::open(page.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "+", 1), 1);
    ::close(fd);
  }
  changed("written");
  Age(page, 100);
  changed("times set");
  ASSERT_TRUE(WriteFileAtomic(page, "two"));
  changed("replaced");
  ASSERT_TRUE(RemoveFile(page));
  FileStamp gone;
  EXPECT_FALSE(StampFileWatched(page, gone));
}

TEST(OsFile, CaseInsensitiveLookupAndListing) {
  TempHome home;
  ASSERT_TRUE(MakeDirs(home / "Q/SUB.req"));
  for (const char* name : {"Q/b.REQ", "Q/a.req", "Q/C.Req", "Q/x.txt", "Q/.~hidden.req", "Q/SUB.req/In.Req"})
    ASSERT_TRUE(WriteFileAtomic(home / name, "x"));

  EXPECT_EQ(home / "Q/b.REQ", FindFileNoCase(home.dir(), "q/B.req"));
  EXPECT_EQ(home / "Q/SUB.req/In.Req", FindFileNoCase(home / "Q", "sub.REQ/IN.REQ"));
  EXPECT_EQ("", FindFileNoCase(home.dir(), "q/none.req"));
  EXPECT_EQ("", FindFileNoCase(home / "NOFOLDER", "a.req"));

  EXPECT_EQ((std::vector<std::string>{"a.req", "b.REQ", "C.Req"}), ListFolderNoCase(home / "Q", "*.REQ"));
  EXPECT_EQ(std::vector<std::string>{"SUB.req"}, ListFolderNoCase(home / "Q", "*.req", true));
  EXPECT_EQ(4u, ListFolderNoCase(home / "Q", "*").size());
  EXPECT_TRUE(ListFolderNoCase(home / "NOFOLDER", "*").empty());

  EXPECT_TRUE(AnyInFolderNoCase(home / "Q", "C.REQ"));
  EXPECT_TRUE(AnyInFolderNoCase(home / "Q", "sub.*"));  // a folder counts too
  EXPECT_FALSE(AnyInFolderNoCase(home / "Q", "*hidden*"));
  EXPECT_FALSE(AnyInFolderNoCase(home / "Q", "*.none"));
  EXPECT_FALSE(AnyInFolderNoCase(home / "NOFOLDER", "*"));
}

TEST(OsFile, WildcardMatchIgnoringCase) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.REQ", "abc.req", true},    {"*.REQ", "abc.req2", false}, {"?.req", "a.REQ", true},
      {"?.req", "ab.req", false},    {"a*b*c", "AxxBcyyC", true},  {"a*b*c", "axxbyy", false},
      {"*", "", true},               {"?", "", false},             {"*.*", "README", true},
      {"4477*", "447712345", true},  {"4477*", "44", false},       {"**x", "yyX", true},
      {"*ab", "aab", true},          {"", "", true},               {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, MatchNoCase(c.pattern, c.name)) << c.pattern << " vs " << c.name;
}

TEST(OsFile, MoveCopyAndQueries) {
  TempHome home;
  ASSERT_TRUE(WriteFileAtomic(home / "one", "12345"));
  EXPECT_TRUE(CopyFile(home / "one", home / "two"));
  EXPECT_TRUE(MoveFile(home / "two", home / "one"));  // replaces
  EXPECT_EQ(5, FileSize(home / "one"));
  EXPECT_FALSE(FileExists(home / "two"));
  EXPECT_EQ(-1, FileSize(home / "two"));
  EXPECT_GT(FileWriteTime(home / "one"), 0);
  EXPECT_EQ(0, FileWriteTime(home / "two"));
  EXPECT_FALSE(CopyFile(home / "two", home / "three"));
  EXPECT_EQ(std::vector<std::string>{"one"}, RawNames(home.dir()));  // no temporary left behind
  EXPECT_TRUE(RemoveFile(home / "one"));
  EXPECT_FALSE(RemoveFile(home / "one"));
  EXPECT_EQ("dir/", WithSlash("dir"));
  EXPECT_EQ("dir/", WithSlash("dir/"));
}

// A name missed in a large folder (the accounts' folder with thousands of
// accounts) is answered from the folder's index instead of a listing; the
// answers still follow each change at once, made by this thread or
// another: names made, removed and renamed, names differing only in case,
// the folder replaced.
// An accounts' folder of home large enough to be indexed at a miss.
static std::string LargeUsersFolder(TempHome& home) {
  const std::string users = home / "Users";
  EXPECT_TRUE(MakeDirs(users));
  for (int i = 0; i < 600; ++i) EXPECT_TRUE(MakeDirs(users + "/acct" + std::to_string(i)));
  return users;
}

TEST(OsFile, LargeFolderMissesFollowEveryChange) {
  TempHome home;
  const std::string users = LargeUsersFolder(home);
  EXPECT_EQ("", FindFileNoCase(users, "new/2026.QTA"));
  EXPECT_TRUE(FindInFolderIndex(users + "/", "NEW").known) << "indexed after the miss";
  EXPECT_EQ(users + "/acct7", FindFileNoCase(users, "ACCT7"));

  std::thread([&] { ASSERT_TRUE(MakeDirs(users + "/New")); }).join();
  EXPECT_EQ(users + "/New", FindFileNoCase(users, "new"));
  ASSERT_TRUE(WriteFileAtomic(users + "/New/2026.qta", "q"));
  EXPECT_EQ(users + "/New/2026.qta", FindFileNoCase(users, "NEW/2026.QTA"));

  // Two spellings of one name: the exact one wins, as a look by name finds
  // it; removing one leaves the other.
  ASSERT_TRUE(MakeDirs(users + "/NEW"));
  EXPECT_EQ(users + "/NEW", FindFileNoCase(users, "NEW"));
  EXPECT_EQ(users + "/New", FindFileNoCase(users, "New"));
  EXPECT_EQ("NEW", FindInFolderIndex(users + "/", "NEW").name);
  ASSERT_EQ(0, ::rmdir((users + "/NEW").c_str()));
  EXPECT_EQ(users + "/New", FindFileNoCase(users, "nEw"));
  ASSERT_TRUE(MoveFile(users + "/New", users + "/Renamed"));
  EXPECT_EQ("", FindFileNoCase(users, "new"));
  EXPECT_EQ(users + "/Renamed/2026.qta", FindFileNoCase(users, "renamed/2026.QTA"));
  ASSERT_TRUE(MoveFile(users + "/Renamed", home / "Outside"));
  EXPECT_EQ("", FindFileNoCase(users, "RENAMED"));
  ASSERT_TRUE(MoveFile(home / "Outside", users + "/Back"));
  EXPECT_EQ(users + "/Back", FindFileNoCase(users, "back"));

  // The folder replaced: its index goes, and the new folder's names count.
  ASSERT_TRUE(MoveFile(users, home / "OldUsers"));
  ASSERT_TRUE(MakeDirs(users + "/Fresh"));
  EXPECT_EQ("", FindFileNoCase(users, "acct7"));
  EXPECT_EQ(users + "/Fresh", FindFileNoCase(users, "FRESH"));
  EXPECT_FALSE(FindInFolderIndex(users + "/", "fresh").known) << "a small folder is listed";
}

// Many threads look up, in another spelling, the folder each has just
// made in an indexed folder, while the others make theirs: every answer
// follows the thread's own change, though most threads come while another
// reads the notices and take its reading for theirs.
TEST(OsFile, IndexAnswersFollowChangesMadeWhileOthersReadNotices) {
  TempHome home;
  const std::string users = LargeUsersFolder(home);
  EXPECT_EQ("", FindFileNoCase(users, "missing"));
  ASSERT_TRUE(FindInFolderIndex(users + "/", "missing").known);
  constexpr int kThreads = 16, kEach = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "made" + std::to_string(t) + "x" + std::to_string(i);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (FindFileNoCase(users, upper) != "") ++wrong;  // not made yet
        if (!MakeDirs(users + "/" + name)) ++wrong;
        if (FindFileNoCase(users, upper) != users + "/" + name) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_TRUE(FindInFolderIndex(users + "/", "made0x0").known) << "still indexed";
}

// The folders of many accounts are all watched, so that the look-ups in
// each stay answered without a stat: a change in the last of thousands of
// watched folders still moves the count.
TEST(OsFile, ThousandsOfAccountFoldersAreWatched) {
  TempHome home;
  const std::string users = home / "Users";
  constexpr int kFolders = 2500;
  for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(MakeDirs(users + "/acct" + std::to_string(i)));
  for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(WatchFolder(users + "/acct" + std::to_string(i))) << i;
  uint64_t before = 0;
  for (int i = 0; i < 100 && before == 0; ++i) before = ChangeCount();
  ASSERT_NE(0u, before);
  ASSERT_TRUE(WriteFileAtomic(users + "/acct" + std::to_string(kFolders - 1) + "/2026.QTA", "q"));
  EXPECT_NE(before, ChangeCount());
}
