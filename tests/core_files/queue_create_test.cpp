// New queue files: unique names, publishing by rename, SAR segments.
#include "core/queue_create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <thread>

#include "core/message_id.h"
#include "core/queue_handoff.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "files_fixture.h"
#include "gateway/settings/settings.h"

namespace {

class QueueCreateTest : public FilesTest {
 protected:
  void WriteUid(uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    WriteText(home_ + "PRIVATE/UID.DAT", b);
  }
  // Every entry of a folder, hidden ones included.
  std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(QueueCreateTest, MessageFileIsInvisibleUntilPublished) {
  WriteUid(4660);
  std::strcpy(EditSettings()->MessageIDPrefix, "GW1-");
  std::string q = home_ + "Q/sub/";
  core::NewQueueFile f;
  ASSERT_TRUE(core::CreateMessageFile(f, q, "req"));  // the folders are made on the way
  EXPECT_EQ(f.path, q + "GW1-0000161C.req");
  EXPECT_EQ(core::GetFileNameFromPath(f.path), "GW1-0000161C.req");
  EXPECT_FALSE(Exists(f.path));
  EXPECT_TRUE(osf::ListFolderNoCase(q, "*.req").empty());

  ASSERT_TRUE(core::WriteStringToFile(f.file, "[SMS]\r\nPhoneNumber=+4477\r\n"));
  EXPECT_FALSE(Exists(f.path));
  ASSERT_TRUE(core::PublishQueueFile(f));
  EXPECT_FALSE(f.file.IsOpen());
  EXPECT_EQ(ReadText(q + "GW1-0000161C.req"), "[SMS]\r\nPhoneNumber=+4477\r\n");
  EXPECT_EQ(Entries(q), std::vector<std::string>{"GW1-0000161C.req"});  // no temporary left
}

// A prefix that names other folders is cut down to a plain name part, and
// the change is logged: the file stays in the queue folder.
TEST_F(QueueCreateTest, PrefixCannotLeadOutOfTheQueueFolder) {
  struct Case {
    const char* value;
    const char* kept;
  } cases[] = {
      {"../../../../tmp/PFX", "tmpPFX"},
      {"..\\..\\W", "W"},
      {".hidden", "hidden"},
      {"GW1-", "GW1-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Ini(std::string("[SharedVolume]\nMessageIDPrefix=") + c.value + "\n");
    gw::LoadGatewaySettings();
    EXPECT_STREQ(gw::CurrentSettings()->MessageIDPrefix, c.kept);
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, home_ + "Q/", "req"));
    std::string name = core::GetFileNameFromPath(f.path);
    EXPECT_EQ(f.path, home_ + "Q/" + name);
    EXPECT_EQ(name.size(), std::strlen(c.kept) + 12) << name;  // prefix, 8 digits, ".req"
    EXPECT_EQ(name.rfind(c.kept, 0), 0u) << name;
    ASSERT_TRUE(core::PublishQueueFile(f));
    EXPECT_TRUE(Exists(home_ + "Q/" + name));
    std::filesystem::remove(home_ + "Q/" + name);
  }
  std::string events = ReadText(home_ + "LOGS/EVENTLOG.TXT");
  EXPECT_NE(events.find("MessageIDPrefix \"../../../../tmp/PFX\" may not hold a folder part or \"..\": using "
                        "\"tmpPFX\""),
            std::string::npos)
      << events;
  EXPECT_EQ(events.find("GW1-"), std::string::npos);
}

TEST_F(QueueCreateTest, AnAbandonedFileLeavesNothingBehind) {
  std::string q = home_ + "Q/";
  {
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, q, "req"));
    core::WriteStringToFile(f.file, "[SMS]\r\nPhone");
  }  // dropped: the writer gave up half-way
  EXPECT_TRUE(Entries(q).empty());
}

TEST_F(QueueCreateTest, TakenNamesAreSkippedNeverReplaced) {
  std::string q = home_ + "Q/";
  {
    // The first file shows how they are made (with or without a name).
    core::NewQueueFile first;
    ASSERT_TRUE(core::CreateMessageFile(first, q, "req"));
  }
  core::ResetIdCountersForTests();
  WriteUid(4660);
  WriteText(q + "0000161C.req", "queued earlier");
  WriteText(q + ".~0000161D.req", "another writer's temporary");
  core::NewQueueFile f;
  ASSERT_TRUE(core::CreateMessageFile(f, q, "req"));
  // Under temporary names, another writer's temporary name is taken too.
  // Made without a name, no writer competes for one: a ".~" file is a
  // crash's leftover that nobody renames.
  const std::string name = f.unnamed ? "0000161D.req" : "0000161E.req";
  EXPECT_EQ(f.path, q + name);
  EXPECT_EQ(ReadText(q + "0000161C.req"), "queued earlier");

  // A name that appears while the file is written is not replaced either.
  WriteText(f.path, "appeared meanwhile");
  EXPECT_FALSE(core::PublishQueueFile(f));
  EXPECT_EQ(ReadText(q + name), "appeared meanwhile");
  EXPECT_EQ(ReadText(q + ".~0000161D.req"), "another writer's temporary");
  std::vector<std::string> left = {".~0000161D.req", "0000161C.req", name};
  std::sort(left.begin(), left.end());
  left.erase(std::unique(left.begin(), left.end()), left.end());
  EXPECT_EQ(Entries(q), left);  // nothing of the refused file left
}

// Numbered at the link: the name is only looked for by the link, which
// moves on past taken names; once named, the file stays closed to senders
// (and out of the hand-off) until it is published, and a named file that
// is dropped is deleted.
TEST_F(QueueCreateTest, NumberedAtTheLinkSkipsTakenNamesAndStaysLockedUntilPublished) {
  std::string q = core::GetQueueBaseDirectory() + "alice/";
  {
    core::NewQueueFile probe;
    ASSERT_TRUE(core::CreateMessageFile(probe, q, "req", core::NameCheck::kAtLink));
    if (!probe.numberAtLink) GTEST_SKIP() << "no unnamed files on this file system";
  }
  core::ResetIdCountersForTests();
  core::ResetHandOff();
  WriteUid(4660);
  WriteText(q + "0000161C.req", "queued earlier");
  WriteText(q + "0000161D.req", "queued earlier too");
  core::NewQueueFile f;
  ASSERT_TRUE(core::CreateMessageFile(f, q, "req", core::NameCheck::kAtLink));
  EXPECT_EQ(f.path, q + "0000161C.req");  // a first choice, not looked for
  ASSERT_TRUE(core::WriteStringToFile(f.file, "[SMS]\r\nPhoneNumber=+4477\r\n"));
  const uint64_t from = core::HandOffHead();
  ASSERT_TRUE(core::NameQueueFile(f));
  EXPECT_EQ(f.path, q + "0000161E.req");
  EXPECT_EQ(ReadText(q + "0000161C.req"), "queued earlier");
  EXPECT_EQ(ReadText(q + "0000161D.req"), "queued earlier too");
  EXPECT_EQ(ReadText(f.path), "[SMS]\r\nPhoneNumber=+4477\r\n");
  osf::File sender;
  EXPECT_EQ(osf::OpenFile(f.path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                          sender),
            EWOULDBLOCK);
  EXPECT_TRUE(core::TakeHandedOffFiles("alice", from).names.empty());
  ASSERT_TRUE(core::PublishQueueFile(f));
  EXPECT_EQ(core::TakeHandedOffFiles("alice", from).names, std::vector<std::string>{"0000161E.req"});
  EXPECT_EQ(osf::OpenFile(f.path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                          sender),
            0);
  sender.Close();

  {
    core::NewQueueFile dropped;
    ASSERT_TRUE(core::CreateMessageFile(dropped, q, "req", core::NameCheck::kAtLink));
    ASSERT_TRUE(core::NameQueueFile(dropped));
    EXPECT_EQ(dropped.path, q + "0000161F.req");
    EXPECT_TRUE(Exists(dropped.path));
  }
  EXPECT_EQ(Entries(q), (std::vector<std::string>{"0000161C.req", "0000161D.req", "0000161E.req"}));
  core::ResetHandOff();
}

// A named file published with its text is handed off open and locked, but
// only while a sender takes files: the sender that asks for it by path gets
// the lock with it, every other opener meets the lock, and a file nobody
// takes is closed after kOpenKeepMs.
TEST_F(QueueCreateTest, NamedFilesAreHandedOffOpenOnlyWhileASenderTakes) {
  std::string q = core::GetQueueBaseDirectory() + "alice/";
  core::ResetHandOff();
  const std::string text = "[SMS]\r\nPhoneNumber=+4477\r\n";
  auto publish = [&](bool withText) {
    core::NewQueueFile f;
    EXPECT_TRUE(core::CreateMessageFile(f, q, "req", core::NameCheck::kAtLink));
    EXPECT_TRUE(core::WriteStringToFile(f.file, text.c_str()));
    EXPECT_TRUE(core::NameQueueFile(f));
    std::string path = f.path;
    EXPECT_TRUE(core::PublishQueueFile(f, withText ? text : std::string()));
    EXPECT_FALSE(f.file.IsOpen());
    return path;
  };
  auto openError = [](const std::string& path) {
    osf::File other;
    return osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                         other);
  };
  const uint64_t from = core::HandOffHead();

  // No sender has asked yet: closed as before.
  std::string first = publish(true);
  EXPECT_EQ(core::OpenQueueFilesKept(), 0u);
  EXPECT_EQ(openError(first), 0);
  EXPECT_FALSE(core::TakeOpenQueueFile(first).has_value());

  // A sender asks now: the next one is kept, locked, and listed as usual.
  std::string kept = publish(true);
  EXPECT_EQ(core::OpenQueueFilesKept(), 1u);
  EXPECT_EQ(openError(kept), EWOULDBLOCK);
  std::string plain = publish(false);  // no text given: closed
  EXPECT_EQ(openError(plain), 0);
  EXPECT_EQ(core::TakeHandedOffFiles("alice", from).names.size(), 3u);
  EXPECT_FALSE(core::TakeOpenQueueFile(plain).has_value());

  // Taken by path, the folder spelt otherwise: the lock goes with it.
  std::string other = core::GetQueueBaseDirectory() + "ALICE/" + kept.substr(q.size());
  std::optional<core::OpenQueueFile> got = core::TakeOpenQueueFile(other);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, text);
  EXPECT_EQ(core::OpenQueueFilesKept(), 0u);
  EXPECT_EQ(openError(kept), EWOULDBLOCK);
  EXPECT_FALSE(core::TakeOpenQueueFile(kept).has_value());  // once only
  got->file.Close();
  EXPECT_EQ(openError(kept), 0);

  // Kept and not taken: while it waits longer than a sender's look, newer
  // ones are not kept (the senders are behind); it is closed once due, by
  // the next hand-off.
  std::string late = publish(true);
  EXPECT_EQ(openError(late), EWOULDBLOCK);
  ::usleep((core::kOpenBehindMs + 50) * 1000);
  EXPECT_FALSE(core::TakeOpenQueueFile(q + "asked.req").has_value());
  std::string behind = publish(true);
  EXPECT_EQ(openError(behind), 0);
  EXPECT_EQ(core::OpenQueueFilesKept(), 1u);
  ::usleep((core::kOpenKeepMs - core::kOpenBehindMs + 50) * 1000);
  core::HandOffQueueFile(q + "unrelated.req");
  EXPECT_EQ(core::OpenQueueFilesKept(), 0u);
  EXPECT_EQ(openError(late), 0);

  // Kept ones are closed by a reset too.
  EXPECT_FALSE(core::TakeOpenQueueFile(late).has_value());
  std::string reset = publish(true);
  EXPECT_EQ(openError(reset), EWOULDBLOCK);
  core::ResetHandOff();
  EXPECT_EQ(openError(reset), 0);
}

// An idle queue folder may be removed by a sender while a file without a
// name is written for it: the folder is made again for the link.
TEST_F(QueueCreateTest, AFolderRemovedWhileAFileIsWrittenIsMadeAgain) {
  for (core::NameCheck check : {core::NameCheck::kAtCreate, core::NameCheck::kAtLink}) {
    std::string q = home_ + "Q/idle/";
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, q, "req", check));
    if (!f.unnamed) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_TRUE(core::WriteStringToFile(f.file, "[SMS]\r\n"));
    std::filesystem::remove(q);  // made with the file, or only by the link
    ASSERT_FALSE(Exists(q));
    ASSERT_TRUE(core::PublishQueueFile(f));
    EXPECT_EQ(ReadText(f.path), "[SMS]\r\n");
    std::filesystem::remove_all(q);
  }
}

// Files without a name are made in the queue base and linked into their
// folder; a folder on another file system (here a link to one) gets each
// file whole, locked when it was named to stay locked, and nothing is left
// behind in either place.
TEST_F(QueueCreateTest, AQueueFolderOnAnotherFileSystemGetsWholeFiles) {
  struct stat here {}, shm {};
  const std::string q = core::GetQueueBaseDirectory();
  std::filesystem::create_directories(q);
  if (::stat(q.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char apart[] = "/dev/shm/vantrel-qapart-XXXXXX";
  ASSERT_NE(::mkdtemp(apart), nullptr);
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { std::filesystem::remove_all(path); }
  } removed{apart};
  ASSERT_EQ(::symlink(apart, (q + "bob").c_str()), 0);
  for (core::NameCheck check : {core::NameCheck::kAtCreate, core::NameCheck::kAtLink}) {
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, q + "bob/", "req", check));
    if (!f.unnamed) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_TRUE(core::WriteStringToFile(f.file, "[SMS]\r\nPhoneNumber=+4477\r\n"));
    if (check == core::NameCheck::kAtLink) {
      ASSERT_TRUE(core::NameQueueFile(f));
      osf::File other;
      EXPECT_EQ(osf::OpenFile(f.path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                              other),
                EWOULDBLOCK);
    }
    ASSERT_TRUE(core::PublishQueueFile(f));
    EXPECT_EQ(ReadText(f.path), "[SMS]\r\nPhoneNumber=+4477\r\n");
  }
  core::NewQueueFile later;
  ASSERT_TRUE(core::CreateMessageFile(later, q + "bob/", "req"));
  ASSERT_TRUE(core::WriteStringToFile(later.file, "[SMS]\r\n"));
  ASSERT_TRUE(core::PublishQueueFile(later));
  EXPECT_EQ(ReadText(later.path), "[SMS]\r\n");
  EXPECT_EQ(Entries(apart).size(), 3u);
  EXPECT_EQ(Entries(q), std::vector<std::string>{"bob"});
  core::ResetHandOff();
}

// Queue files are 0660 whatever the umask: one that takes bits of the mode
// (they are given back) and one that takes none (nothing to give back).
TEST_F(QueueCreateTest, QueueFilesKeepTheirModeUnderAnyUmask) {
  std::string q = home_ + "Q/";
  const mode_t old = umask(0);
  for (mode_t mask : {mode_t(0077), mode_t(0022), mode_t(0007), mode_t(0)}) {
    SCOPED_TRACE(mask);
    umask(mask);
    osf::RereadUmask();
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, q, "req"));
    ASSERT_TRUE(core::WriteStringToFile(f.file, "[SMS]\r\n"));
    std::string path = f.path;
    ASSERT_TRUE(core::PublishQueueFile(f));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);
  }
  umask(old);
  osf::RereadUmask();
}

TEST_F(QueueCreateTest, NoExtensionMeansNoDot) {
  WriteUid(4660);
  core::NewQueueFile f;
  ASSERT_TRUE(core::CreateMessageFile(f, home_ + "Q/", ""));
  EXPECT_EQ(f.path, home_ + "Q/0000161C");
}

TEST_F(QueueCreateTest, ReadersNeverSeeAHalfWrittenFile) {
  std::string q = home_ + "Q/";
  std::filesystem::create_directories(q);
  const std::string body = "[SMS]\r\nData=" + std::string(300000, 'x') + "\r\nEnd=1\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> checked{0}, partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (const std::string& name : osf::ListFolderNoCase(q, "*.req")) {
        std::string text;
        if (!osf::ReadWholeFile(q + name, text)) continue;  // sent and deleted meanwhile
        ++checked;
        if (text != body) ++partial;
      }
    }
  });
  for (int i = 0; i < 30; ++i) {
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, q, "req"));
    // Written in pieces with pauses, as a line-by-line writer that logs
    // and calls out between its lines would.
    for (size_t at = 0; at < body.size(); at += 60000) {
      ASSERT_TRUE(
          core::WriteFileWithRetry(f.file, body.data() + at, std::min<size_t>(60000, body.size() - at), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(core::PublishQueueFile(f));
  }
  // Let the reader look at the finished files at least once.
  for (int spins = 0; checked.load() < 30 && spins < 2000; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  reader.join();
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(osf::ListFolderNoCase(q, "*.req").size(), 30u);
}

TEST_F(QueueCreateTest, SARSegmentNames) {
  struct Case {
    const char* prefix;
    const char* group;
    uint32_t ref;
    unsigned count, seq;
    const char* ext;
    const char* expect;
  } cases[] = {
      {"", "+447700900123", 0x1a2b, 3, 1, "req", "SAR-+447700900123-1a2b-3-1.req"},
      {"GW1-", "+4477", 0xff, 2, 2, "req", "SAR-GW1-+4477-ff-2-2.req"},
      {"", "a/b:c?d*e\\f|g", 7, 1, 1, "in", "SAR-a!b!c!d!e!f!g-7-1-1.in"},
      {"", "123456789012345678901234567890123456789012345678901234567890", 1, 2, 1, "",
       "SAR-12345678901234567890123456789012345678901234567890-1-2-1"},
  };
  for (const Case& c : cases) {
    std::strcpy(EditSettings()->MessageIDPrefix, c.prefix);
    EXPECT_EQ(core::SARSegmentFileName("/q/", c.group, c.ref, c.count, c.seq, c.ext), std::string("/q/") + c.expect);
  }
}

TEST_F(QueueCreateTest, SARSegmentsNeverOverwriteAQueuedOne) {
  std::string q = home_ + "Q/";
  WriteText(q + "SAR-+4477-5-2-1.req", "old segment 1");
  WriteText(q + "SAR-+4477-6-2-2.req", "remnant of an older group");

  uint32_t ref = 5;
  core::NewQueueFile s1, s2;
  ASSERT_TRUE(core::CreateSARSegmentFile(s1, q, "+4477", ref, 2, 1, "req"));
  EXPECT_EQ(ref, 7u);  // 5 is taken, and 6 holds a segment of an older group
  EXPECT_EQ(s1.path, q + "SAR-+4477-7-2-1.req");
  ASSERT_TRUE(core::CreateSARSegmentFile(s2, q, "+4477", ref, 2, 2, "req"));
  EXPECT_EQ(s2.path, q + "SAR-+4477-7-2-2.req");
  ASSERT_TRUE(core::WriteStringToFile(s1.file, "new 1"));
  ASSERT_TRUE(core::WriteStringToFile(s2.file, "new 2"));
  ASSERT_TRUE(core::PublishQueueFile(s1));
  ASSERT_TRUE(core::PublishQueueFile(s2));
  EXPECT_EQ(ReadText(q + "SAR-+4477-5-2-1.req"), "old segment 1");
  EXPECT_EQ(ReadText(q + "SAR-+4477-6-2-2.req"), "remnant of an older group");
  EXPECT_EQ(ReadText(q + "SAR-+4477-7-2-1.req"), "new 1");

  // A segment that arrives on its own moves on as well.
  uint32_t alone = 7;
  core::NewQueueFile s3;
  ASSERT_TRUE(core::CreateSARSegmentFile(s3, q, "+4477", alone, 2, 2, "req"));
  EXPECT_EQ(s3.path, q + "SAR-+4477-8-2-2.req");
}

TEST_F(QueueCreateTest, RandomNamedFiles) {
  SetNow(2024, 1, 1, 0, 0, 0);
  osf::File f;
  std::string path;
  ASSERT_TRUE(core::CreateRandomNamedFile(f, path, home_ + "PRIVATE/TEMP/", "tmp"));
  uint32_t expect = static_cast<uint32_t>(g_testNowMs / 1000) * 1345u + 9876543u;
  char name[32];
  std::snprintf(name, sizeof name, "%08X.tmp", expect);
  EXPECT_EQ(path, home_ + "PRIVATE/TEMP/" + name);
  EXPECT_TRUE(Exists(path));
}

}  // namespace

// Published queue files are handed to the senders by name: only *.REQ
// files in QDir or one folder below it, by folder, in order; a reader that
// fell behind a full log is told to list instead.
TEST_F(QueueCreateTest, PublishedQueueFilesAreHandedOffByFolder) {
  core::ResetHandOff();
  std::string q = core::GetQueueBaseDirectory();
  uint64_t from = core::HandOffHead();
  for (const std::string& folder : {q, q + "Alice/", q + "alice/", q + "DELAYQ/20261215/0900/", home_ + "OTHER/"}) {
    core::NewQueueFile f;
    ASSERT_TRUE(core::CreateMessageFile(f, folder, "req")) << folder;
    ASSERT_TRUE(core::PublishQueueFile(f));
  }
  core::NewQueueFile other;
  ASSERT_TRUE(core::CreateMessageFile(other, q + "alice/", "tmp"));
  ASSERT_TRUE(core::PublishQueueFile(other));
  core::HandOffQueueFile(q + "alice/.~hidden.req");
  core::HandOffQueueFile(q + ".hidden/A.req");

  std::vector<std::string> inBase = osf::ListFolderNoCase(q, "*.req");
  std::vector<std::string> inAlice = osf::ListFolderNoCase(q + "alice/", "*.req");
  std::vector<std::string> inAliceCap = osf::ListFolderNoCase(q + "Alice/", "*.req");
  ASSERT_EQ(inBase.size(), 1u);
  ASSERT_EQ(inAlice.size(), 1u);
  ASSERT_EQ(inAliceCap.size(), 1u);
  core::HandedOffFiles base = core::TakeHandedOffFiles("", from);
  EXPECT_TRUE(base.complete);
  EXPECT_EQ(base.names, inBase);
  core::HandedOffFiles alice = core::TakeHandedOffFiles("ALICE", from);
  EXPECT_EQ(alice.names, (std::vector<std::string>{inAliceCap[0], inAlice[0]}));  // both spellings, in order
  EXPECT_EQ(alice.next, core::HandOffHead());
  EXPECT_EQ(alice.next, from + 3);
  EXPECT_TRUE(core::TakeHandedOffFiles("alice", alice.next).names.empty());
  EXPECT_TRUE(core::TakeHandedOffFiles("DELAYQ", from).names.empty());

  for (size_t i = 0; i < core::kHandOffCapacity; ++i) core::HandOffQueueFile(q + "bob/X.req");
  core::HandedOffFiles late = core::TakeHandedOffFiles("alice", from);
  EXPECT_FALSE(late.complete);
  EXPECT_TRUE(late.names.empty());
  EXPECT_EQ(core::TakeHandedOffFiles("bob", late.next - core::kHandOffCapacity).names.size(), core::kHandOffCapacity);
  core::ResetHandOff();
}
