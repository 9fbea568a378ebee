// INI files with Windows profile semantics: reads, listings, atomic writes.
#include "platform/quillet/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"
#include "tests/quillet/quillet_fixture.h"

namespace {

using IniTest = QuilletTest;

// Lines of the sample file; joined with the line end under test.
const std::vector<std::string> kSampleLines = {
    "[KORVEL]",
    "; a comment",
    "Debug = Yes ",
    "debug=No",
    "\tMaxQDirEntries=  500",
    "Quoted=\"  spaced  \"",
    "Long=abcdefghij",
    "Empty=",
    ";Commented=1",
    "NoEquals",
    "",
    "[ korvel ]",
    "Second=1",
    "[Other]",
    "Key=other value",
};

std::string Join(const std::vector<std::string>& lines, const std::string& eol, bool bom, bool finalEol) {
  std::string s = bom ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    if (i + 1 < lines.size() || finalEol) s += eol;
  }
  return s;
}

struct ReadCase {
  const char* section;
  const char* key;
  const char* def;
  int size;
  const char* want;
};

const ReadCase kReadCases[] = {
    {"KORVEL", "Debug", "d", 100, "Yes"},           // first match wins, blanks around '=' trimmed
    {"korvel", "DEBUG", "d", 100, "Yes"},           // case-insensitive section and key
    {"KORVEL", "MaxQDirEntries", "d", 100, "500"},  // leading tab of the line
    {"KORVEL", "Quoted", "d", 100, "  spaced  "},   // enclosing quotes dropped, inside kept
    {"KORVEL", "Long", "d", 5, "abcd"},             // cut to the buffer, NUL-terminated
    {"KORVEL", "Long", "d", 1, ""},
    {"KORVEL", "Long", "d", 11, "abcdefghij"},
    {"KORVEL", "Empty", "d", 100, ""},       // present but empty: not the default
    {"KORVEL", "Commented", "d", 100, "d"},  // comment lines are not keys
    {"KORVEL", "NoEquals", "d", 100, "d"},
    {"KORVEL", "Second", "d", 100, "d"},  // only the first matching section counts
    {"Other", "key", "d", 100, "other value"},
    {"Missing", "Key", "dflt", 100, "dflt"},
    {"KORVEL", "Missing", "dflt  ", 100, "dflt"},  // trailing blanks of the default dropped
    {"KORVEL", "Missing", nullptr, 100, ""},
    {"KORVEL", "Missing", "defaultvalue", 4, "def"},  // the default is cut too
};

TEST_F(IniTest, ReadsWithProfileSemanticsForEveryFileForm) {
  struct Form {
    const char* eol;
    bool bom;
    bool finalEol;
  } forms[] = {{"\r\n", true, true}, {"\n", false, true}, {"\r\n", false, false}, {"\n", true, false}};
  std::string path = Path("KORVEL.INI");
  SMSIniSetFilename(path.c_str());
  for (const Form& f : forms) {
    Write(path, Join(kSampleLines, f.eol, f.bom, f.finalEol));
    for (const ReadCase& c : kReadCases) {
      SCOPED_TRACE(std::string("bom=") + (f.bom ? "1" : "0") + " crlf=" + (f.eol[0] == '\r' ? "1" : "0") +
                   " [" + c.section + "] " + c.key + " size " + std::to_string(c.size));
      char buf[128];
      memset(buf, 'Z', sizeof buf);
      int n = SMSIniGetProfileString(c.section, c.key, c.def, buf, c.size);
      EXPECT_STREQ(buf, c.want);
      EXPECT_EQ(n, static_cast<int>(strlen(c.want)));
      EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer";
    }
    // The last key of the file, with or without a final line end.
    EXPECT_EQ(ini::GetStringDefault(path, "other", "KEY", "d"), "other value");
  }
}

TEST_F(IniTest, MissingFileGivesDefaultsAndEmptyLists) {
  SMSIniSetFilename(Path("NOPE.INI").c_str());
  char buf[32];
  EXPECT_EQ(SMSIniGetProfileString("KORVEL", "Debug", "No", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "No");
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(SMSIniGetProfileSection("KORVEL", buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(SMSIniGetSectionNames(buf, sizeof buf), 0);
  EXPECT_FALSE(ini::SectionExists(Path("NOPE.INI"), "KORVEL"));
}

TEST_F(IniTest, SectionListsAndWholeSections) {
  std::string path = Path("MMSC.INI");
  MMSCIniSetFilename(path.c_str());
  Write(path, Join(kSampleLines, "\r\n", true, true));

  char buf[256];
  int n = MMSCIniGetSectionNames(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n + 1), std::string("KORVEL\0korvel\0Other\0", 21));
  // Null section and null key list sections and keys, as GetPrivateProfileString does.
  n = MMSCIniGetProfileString(nullptr, nullptr, "", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), std::string("KORVEL\0korvel\0Other\0", 20));
  n = MMSCIniGetProfileString("OTHER", nullptr, "", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), std::string("Key\0", 4));

  n = MMSCIniGetProfileSection("korvel", buf, sizeof buf);
  const char want[] =
      "Debug=Yes\0debug=No\0MaxQDirEntries=500\0Quoted=\"  spaced  \"\0Long=abcdefghij\0Empty=\0";
  EXPECT_EQ(std::string(buf, n), std::string(want, sizeof want - 1));
  EXPECT_EQ(buf[n], '\0');

  // Too small: cut, two NULs at the end, size - 2 returned.
  memset(buf, 'Z', sizeof buf);
  n = MMSCIniGetSectionNames(buf, 10);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(std::string(buf, 10), std::string("KORVEL\0k\0\0", 10));
  EXPECT_EQ(buf[10], 'Z');

  auto pairs = ini::GetSection(path, "Other");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, "Key");
  EXPECT_EQ(pairs[0].second, "other value");
}

TEST_F(IniTest, WriteChangesOnlyItsLineAndKeepsTheFileForm) {
  std::string path = Path("KORVEL.INI");
  SMSIniSetFilename(path.c_str());
  Write(path, "\xEF\xBB\xBF; top comment\r\n[KORVEL]\r\nDebug=No\r\n  Keep = me  \r\n\r\n[Other]\r\nA=1\r\n");

  ASSERT_EQ(SMSIniWriteProfileString("korvel", "DEBUG", "Yes"), 1);  // replace
  ASSERT_EQ(SMSIniWriteProfileString("KORVEL", "NewKey", "v"), 1);   // add above the blank line
  ASSERT_EQ(SMSIniWriteProfileString("Third", "B", "2"), 1);         // new section at the end
  ASSERT_EQ(SMSIniWriteProfileString("Other", "A", nullptr), 1);     // delete a key
  ASSERT_EQ(SMSIniWriteProfileString("Other", "Absent", nullptr), 1);
  EXPECT_EQ(
      Read(path),
      "\xEF\xBB\xBF; top comment\r\n[KORVEL]\r\nDEBUG=Yes\r\n  Keep = me  \r\nNewKey=v\r\n\r\n[Other]\r\n"
      "[Third]\r\nB=2\r\n");

  ASSERT_EQ(SMSIniWriteProfileString("Other", nullptr, nullptr), 1);  // delete a section
  EXPECT_FALSE(ini::SectionExists(path, "Other"));
  EXPECT_TRUE(ini::SectionExists(path, "Third"));

  // Nothing but the file and its lock file is left in the folder.
  auto names = osf::ListFolderNoCase(home_, "*");
  EXPECT_EQ(names, (std::vector<std::string>{"KORVEL.INI", "KORVEL.INI.LCK"}));
}

// Many keys of one section leave in one rewrite: only the first entry of
// each (the one readers see), only in the first matching section, any
// case; every other line stays as it was.
TEST_F(IniTest, DeleteKeysRemovesTheFirstEntryOfEachInOneRewrite) {
  std::string path = Path("Q.INI");
  Write(path, "[Recipients]\nR1=a\n; note\nr2 = b\nR1=again\nR3=c\n[Routing]\nR3=keep\n[recipients]\nR3=second\n");
  uint64_t before = ini::Generation(path);
  ini::GetSection(path, "Recipients");
  ASSERT_TRUE(ini::DeleteKeys(path, "RECIPIENTS", {"r1", "R2", "R3", "absent"}));
  EXPECT_EQ(Read(path), "[Recipients]\n; note\nR1=again\n[Routing]\nR3=keep\n[recipients]\nR3=second\n");
  EXPECT_EQ(ini::GetSection(path, "Recipients").size(), 1u);  // our own write is seen at once
  EXPECT_GT(ini::Generation(path), before);
  // A missing section or file changes nothing.
  EXPECT_TRUE(ini::DeleteKeys(path, "None", {"R1"}));
  EXPECT_TRUE(ini::DeleteKeys(Path("missing.INI"), "Recipients", {"R1"}));
  EXPECT_FALSE(osf::FileExists(Path("missing.INI")));
  // A key as a reader gave it, a stray CR included, finds its line.
  Write(path, "[Recipients]\n\rR4=d\nR5=e\n");
  auto keys = ini::GetSection(path, "Recipients");
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(ini::DeleteKeys(path, "Recipients", {keys[0].first}));
  EXPECT_EQ(Read(path), "[Recipients]\nR5=e\n");
}

// Several keys set in one rewrite: existing ones changed in place, new
// ones added, line breaks in values dropped.
TEST_F(IniTest, WriteStringsSetsSeveralKeysInOneRewrite) {
  std::string path = Path("R.INI");
  Write(path, "[Routing]\nRetryCount=1\nSender=x\n");
  ASSERT_TRUE(ini::WriteStrings(path, "routing", {{"RetryCount", "2"}, {"LastErrorInfo", "busy\r\nX=1"}}));
  EXPECT_EQ(Read(path), "[Routing]\nRetryCount=2\nSender=x\nLastErrorInfo=busyX=1\n");
}

TEST_F(IniTest, WriteStripsLineBreaksFromKeysAndValues) {
  std::string path = Path("KORVEL.INI");
  Write(path, "[Inbound SMS Routing]\n");
  ASSERT_TRUE(ini::WriteString(path, "Inbound SMS Routing", "bob\r\n", "123\r\n[KORVEL]\r\nDebug=Yes"));
  EXPECT_EQ(Read(path), "[Inbound SMS Routing]\nbob=123[KORVEL]Debug=Yes\n");
  EXPECT_FALSE(ini::SectionExists(path, "KORVEL"));
  EXPECT_EQ(ini::GetStringDefault(path, "Inbound SMS Routing", "bob", ""), "123[KORVEL]Debug=Yes");

  // A write into a file that does not exist yet creates it; an empty key is refused.
  std::string fresh = Path("NEW.INI");
  ASSERT_TRUE(ini::WriteString(fresh, "S", "K", "V"));
  EXPECT_EQ(Read(fresh), "[S]\nK=V\n");
  EXPECT_FALSE(ini::WriteString(fresh, "S", " ", "V"));
  EXPECT_FALSE(ini::WriteString(Path("NO/SUCH/DIR.INI"), "S", "K", "V"));
}

TEST_F(IniTest, ConcurrentWritersLoseNoKeyAndReadersNeverSeeHalfAFile) {
  std::string path = Path("KORVEL.INI");
  Write(path, "[KORVEL]\nSentinel=present\n");
  constexpr int kThreads = 4, kKeys = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (writing)
      if (ini::GetStringDefault(path, "KORVEL", "Sentinel", "") != "present") ++badReads;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        EXPECT_TRUE(ini::WriteString(path, "KORVEL", key, key.c_str()));
      }
    });
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(badReads, 0);
  auto pairs = ini::GetSection(path, "KORVEL");
  EXPECT_EQ(pairs.size(), 1u + kThreads * kKeys);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
      EXPECT_EQ(ini::GetStringDefault(path, "KORVEL", key, ""), key);
    }
}

// An editor that saves in place truncates the file before it writes the
// new text: a read in between must not take the empty file for settings
// (the gateway would end every connection), unless it stays empty.
TEST_F(IniTest, AFileEmptiedInPlaceKeepsItsSettingsUntilItStaysEmpty) {
  std::string path = Path("KORVEL.INI");
  Write(path, "[KORVEL]\nModem1=SMPP - a:1\n");
  ini::SetRecheckIntervalMs(0);
  EXPECT_EQ(ini::GetStringDefault(path, "KORVEL", "Modem1", ""), "SMPP - a:1");
  const uint64_t generation = ini::Generation(path);

  ASSERT_EQ(::truncate(path.c_str(), 0), 0);  // the save has begun
  EXPECT_EQ(ini::GetStringDefault(path, "KORVEL", "Modem1", ""), "SMPP - a:1");
  EXPECT_EQ(ini::Generation(path), generation);

  Write(path, "[KORVEL]\nModem1=SMPP - b:1\n");  // and ends
  EXPECT_EQ(ini::GetStringDefault(path, "KORVEL", "Modem1", ""), "SMPP - b:1");
  EXPECT_NE(ini::Generation(path), generation);

  // Emptied on purpose: taken once it is a second old.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(ini::GetStringDefault(path, "KORVEL", "Modem1", ""), "");
}

// Our own write that leaves nothing is seen at once, whatever the interval:
// a queue record whose last recipient was just removed must not come back.
TEST_F(IniTest, AFileWeEmptyOurselvesIsEmptyAtOnce) {
  std::string path = Path("RECORD.INI");
  Write(path, "[Recipients]\r\nRecip1=+4790000001\r\n");
  for (unsigned recheck : {0u, 1000u}) {
    ini::SetRecheckIntervalMs(recheck);
    ASSERT_TRUE(ini::WriteString(path, "Recipients", "Recip1", "+4790000001"));
    EXPECT_EQ(ini::GetStringDefault(path, "Recipients", "Recip1", ""), "+4790000001");
    ASSERT_TRUE(ini::DeleteSection(path, "Recipients"));
    EXPECT_EQ(Read(path), "");
    EXPECT_EQ(ini::GetStringDefault(path, "Recipients", "Recip1", "gone"), "gone") << recheck;
    EXPECT_TRUE(ini::GetSection(path, "Recipients").empty());
  }
}

TEST_F(IniTest, UnregisteredFilesAndFoldersComeFromTheDataHome) {
  SMSIniSetFilename(nullptr);
  MMSCIniSetFilename(nullptr);
  EXPECT_EQ(std::string(SMSIniGetFilename()), home_ + "KORVEL.INI");
  EXPECT_EQ(std::string(MMSCIniGetFilename()), home_ + "MMSC.INI");
  Write(Path("KORVEL.INI"), "[SharedVolume]\nMessageIDPrefix=GW1\n");
  char buf[MAX_PATH];
  SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "GW1");

  struct Getter {
    void (*fn)(char*);
    const char* sub;
  } getters[] = {{GetProgramDataDirectory, ""},  {GetPrivateDataDirectory, "PRIVATE/"},
                 {GetLogDirectory, "LOGS/"},     {GetDebugLogDirectory, "LOGS/"},
                 {GetMMSCLogDirectory, "LOGS/"}, {GetMMSCDebugLogDirectory, "LOGS/"}};
  for (const Getter& g : getters) {
    g.fn(buf);
    EXPECT_EQ(std::string(buf), home_ + g.sub);
    EXPECT_TRUE(osf::IsDirectory(buf)) << buf;
  }
  struct stat st;
  ASSERT_EQ(stat(Path("PRIVATE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);

  GetRealProgramDirectory(buf);
  std::string prog = buf;
  ASSERT_FALSE(prog.empty());
  EXPECT_EQ(prog.back(), '/');
}

}  // namespace

namespace {

// Runs every lookup on one thread of its own, so that what that thread
// keeps between lookups is what is under test.
class LookupThread {
 public:
  LookupThread() : thread_([this] { Run(); }) {}
  ~LookupThread() {
    Ask({});
    thread_.join();
  }
  std::string Ask(std::function<std::string()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(fn);
    pending_ = true;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return done_; });
    return answer_;
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return pending_; });
      pending_ = false;
      if (!job_) {
        done_ = true;
        cv_.notify_all();
        return;
      }
      answer_ = job_();
      done_ = true;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<std::string()> job_;
  std::string answer_;
  bool pending_ = false, done_ = false;
  std::thread thread_;
};

std::string Profile(const char* key) {
  char buf[64];
  SMSIniGetProfileString("KORVEL", key, "absent", buf, sizeof buf);
  return buf;
}

}  // namespace

// With the normal recheck interval a reading thread keeps its own copy of
// the parsed file: a write by another thread, a change told with Forget,
// another registered file and (after the interval) another program's
// edit must all reach it, as they reach a reader of the shared cache.
TEST_F(IniTest, AThreadsOwnCopyFollowsEveryChangeTheSharedCacheSees) {
  ini::SetRecheckIntervalMs(1000);
  const std::string path = Path("KORVEL.INI");
  Write(path, "[KORVEL]\nKey=one\n");
  SMSIniSetFilename(path.c_str());
  LookupThread reader;
  EXPECT_EQ(reader.Ask([] { return Profile("Key"); }), "one");
  EXPECT_EQ(reader.Ask([] { return Profile("Added"); }), "absent");

  ASSERT_TRUE(ini::WriteString(path, "KORVEL", "Key", "two"));
  ASSERT_TRUE(ini::WriteString(path, "korvel", "ADDED", "yes"));
  EXPECT_EQ(reader.Ask([] { return Profile("Key"); }), "two");
  EXPECT_EQ(reader.Ask([] { return Profile("added"); }), "yes");

  Write(path, "[KORVEL]\nKey=three\n");
  ini::Forget(path);
  EXPECT_EQ(reader.Ask([] { return Profile("Key"); }), "three");
  EXPECT_EQ(reader.Ask([] { return Profile("Added"); }), "absent");

  const std::string other = Path("OTHER.INI");
  Write(other, "[KORVEL]\nKey=elsewhere\n");
  SMSIniSetFilename(other.c_str());
  EXPECT_EQ(reader.Ask([] { return Profile("Key"); }), "elsewhere");
  SMSIniSetFilename(path.c_str());

  // Another program's edit, not told: seen once the interval has passed.
  Write(path, "[KORVEL]\nKey=four\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(reader.Ask([] { return Profile("Key"); }), "four");
  ini::SetRecheckIntervalMs(0);
}
