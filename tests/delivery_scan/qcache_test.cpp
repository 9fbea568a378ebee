// The queue cache snapshot and its searches, and the per-user queue counts,
// over a real queue tree.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/process_frame.h"
#include "core/queue_handoff.h"
#include "core/user_state.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/qcache.h"
#include "gateway/delivery/user_qlimits.h"
#include "scan_fixture.h"

using namespace gw;

namespace {

class QCacheTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    ResetQCache();
  }
  void TearDown() override {
    ResetQCache();
    ScanTest::TearDown();
  }
  void Tree() const {
    Queue("VT02.req", "+1");
    Queue("vt01.REQ", "+1");
    Queue("bob/VT05.req", "+1");
    Queue("alice/VT04.req", "+1");
    Queue("alice/VT03.req", "+1");
    Queue("alice###0001/VT06.req", "+1");
    Queue("RT_-_Europe_-_alice/VT07.req", "+1");
    std::ofstream(qdir_ + "alice/notes.txt") << "x";
    std::ofstream(qdir_ + "alice/.~VT09.req") << "being written";
    std::filesystem::create_directories(qdir_ + "empty");
  }
  // Folder -> files, as the searches give them.
  std::vector<std::string> Walk() const {
    std::vector<std::string> out;
    QueueFind folders, files;
    QueueFindData folder, file;
    for (bool more = QCacheFindFirstFolder(qdir_ + "*", folders, folder); more;
         more = QCacheFindNextFolder(folders, folder)) {
      if (folder.name == "..") continue;
      std::string path = folder.name == "." ? qdir_ : qdir_ + folder.name + "/";
      for (bool f = QCacheFindFirstFile(path + "*.REQ", files, file, folder); f; f = QCacheFindNextFile(files, file))
        out.push_back(folder.name + ":" + file.name);
      QCacheFindCloseFile(files);
    }
    QCacheFindCloseFolder(folders);
    return out;
  }
};

TEST_F(QCacheTest, SnapshotAndDirectSearchesSeeTheSameQueue) {
  Tree();
  const std::vector<std::string> expected = {
      ".:vt01.REQ",   ".:VT02.req",        "alice:VT03.req",
      "alice:VT04.req", "alice###0001:VT06.req", "bob:VT05.req",
      "RT_-_Europe_-_alice:VT07.req"};
  EditSettings()->UseQCache = 0;
  EXPECT_EQ(Walk(), expected);

  EditSettings()->UseQCache = 1;
  EXPECT_TRUE(Walk().empty()) << "no snapshot yet";
  EXPECT_FALSE(IsQCacheReady());
  RefreshQCache();
  EXPECT_TRUE(IsQCacheReady());
  EXPECT_EQ(Walk(), expected);
  // The snapshot is a view: a new file shows at the next refresh.
  Queue("bob/VT08.req", "+1");
  EXPECT_EQ(Walk(), expected);
  RefreshQCache();
  EXPECT_EQ(Walk().back(), "RT_-_Europe_-_alice:VT07.req");
  EXPECT_EQ(Walk()[6], "bob:VT08.req");

  // A mask outside the queue finds nothing.
  QueueFind find;
  QueueFindData data, folder{"bob", true};
  EXPECT_FALSE(QCacheFindFirstFile(home_ + "bob/*.REQ", find, data, folder));
}

// A sender's resumable search of one folder, walked to its end as a pass
// does (after its search of the folders): "listed:" or "kept:", then the
// names.
std::string Resume(const std::string& qdir, const std::string& folder) {
  QueueFind find;
  QueueFindData data, entry{folder, true};
  QCacheFindFirstFolder(qdir + "*", find, data);
  QCacheFindCloseFolder(find);
  std::string out;
  for (bool more = QCacheResumeFirstFile(qdir + folder + "/*.REQ", find, data, entry); more;
       more = QCacheFindNextFile(find, data))
    out += " " + data.name;
  std::string how = find.listed ? "listed:" : "kept:";
  QCacheSuspendFile(find, false, false);  // every file dealt with
  return how + out;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// As Resume, but each name is sent (removed), and the walk stops after n
// of them, as a pass that reached the account's share does.
std::string ResumeSome(const std::string& qdir, const std::string& folder, size_t n) {
  QueueFind find;
  QueueFindData data, entry{folder, true};
  QCacheFindFirstFolder(qdir + "*", find, data);
  QCacheFindCloseFolder(find);
  std::string out;
  size_t taken = 0;
  for (bool more = QCacheResumeFirstFile(qdir + folder + "/*.REQ", find, data, entry); more;
       more = QCacheFindNextFile(find, data)) {
    out += " " + data.name;
    std::filesystem::remove(qdir + folder + "/" + data.name);
    if (++taken == n) break;
  }
  std::string how = find.listed ? "listed:" : "kept:";
  QCacheSuspendFile(find, true, false);
  return how + out;
}

// A watched folder's listing that a pass left before its end goes on with
// its rest past 250 ms, the names made since after it; once the feed can
// no longer be trusted (a taken file stayed queued) the folder is listed.
TEST_F(QCacheTest, AWatchedFolderLeftBeforeItsEndGoesOnWithItsRest) {
  EditSettings()->UseQCache = 0;
  for (const char* name : {"VT01", "VT02", "VT03", "VT04", "VT05", "VT06"})
    Queue(std::string("alice/") + name + ".req", "+1");
  EXPECT_EQ(ResumeSome(qdir_, "alice", 2), "listed: VT01.req VT02.req");
  Pause();
  Queue("alice/VT00.req", "+1");  // made since: after the rest, whatever its name
  EXPECT_EQ(ResumeSome(qdir_, "alice", 2), "kept: VT03.req VT04.req");
  Pause();
  EXPECT_EQ(ResumeSome(qdir_, "alice", 10), "kept: VT05.req VT06.req");
  EXPECT_EQ(ResumeSome(qdir_, "alice", 10), "kept: VT00.req");

  for (const char* name : {"VT07", "VT08", "VT09"}) Queue(std::string("alice/") + name + ".req", "+1");
  NoteQueueFileStays("alice");
  EXPECT_EQ(ResumeSome(qdir_, "alice", 1), "listed: VT07.req");
  Pause();
  NoteQueueFileStays("alice");
  EXPECT_EQ(ResumeSome(qdir_, "alice", 1), "listed: VT08.req") << "a file stayed: the folder is looked at";
}

// Where the kernel tells of names made in a folder, a sender's listing of
// it holds past its 250 ms and goes on with the files made since, handed
// off or not, each once; a file taken from it that stays queued sends it
// back to the folder. New account folders join the folders' listing in
// order.
TEST_F(QCacheTest, AWatchedFolderGoesOnWithWhatIsMadeInItWithoutListing) {
  EditSettings()->UseQCache = 0;
  std::string first = Queue("alice/VT01.req", "+1");
  EXPECT_EQ(Resume(qdir_, "alice"), "listed: VT01.req");
  std::filesystem::remove(first);  // sent
  Pause();
  EXPECT_EQ(Resume(qdir_, "alice"), "kept:") << "no name made since: not listed again";
  HandOffQueueFile(Queue("alice/VT02.req", "+1"));
  EXPECT_EQ(Resume(qdir_, "alice"), "kept: VT02.req");
  std::string third = Queue("alice/VT03.req", "+1");
  EXPECT_EQ(Resume(qdir_, "alice"), "kept: VT03.req") << "not handed off: told by the kernel";
  HandOffQueueFile(third);
  EXPECT_EQ(Resume(qdir_, "alice"), "kept:") << "walked once";
  NoteQueueFileStays("ALICE");
  EXPECT_EQ(Resume(qdir_, "alice"), "listed: VT02.req VT03.req");
  EXPECT_EQ(Resume(qdir_, "alice"), "kept:");

  Queue("bob/VT04.req", "+1");
  auto folders = [&] {
    std::vector<std::string> out;
    QueueFind find;
    QueueFindData data;
    for (bool more = QCacheFindFirstFolder(qdir_ + "*", find, data); more; more = QCacheFindNextFolder(find, data))
      out.push_back(data.name);
    QCacheFindCloseFolder(find);
    return out;
  };
  // alice, walked with nothing new, sleeps: the folder search leaves it
  // out until something comes for it.
  EXPECT_EQ(folders(), (std::vector<std::string>{".", "..", "bob"}));
  for (const char* made : {"Carol", "aaron", "ALICE2", "bob"}) std::filesystem::create_directories(qdir_ + made);
  std::filesystem::create_directories(qdir_ + ".hidden");
  EXPECT_EQ(folders(), (std::vector<std::string>{".", "..", "aaron", "ALICE2", "bob", "Carol"}));
  Queue("alice/VT05.req", "+1");  // told by the kernel
  EXPECT_EQ(folders(), (std::vector<std::string>{".", "..", "aaron", "alice", "ALICE2", "bob", "Carol"}));
  EXPECT_EQ(Resume(qdir_, "alice"), "kept: VT05.req");
  EXPECT_EQ(folders(), (std::vector<std::string>{".", "..", "aaron", "ALICE2", "bob", "Carol"}));
  HandOffQueueFile(qdir_ + "alice/VT06.req");  // a hand-off wakes it too
  EXPECT_EQ(folders(), (std::vector<std::string>{".", "..", "aaron", "alice", "ALICE2", "bob", "Carol"}));
  // Folders made one at a time while alice sleeps, more than the listing
  // takes in one by one: each is in the next search, in order, and none
  // is lost when they are merged into the listing. (alice may wake when
  // every folder does, after some seconds: left out of the comparison.)
  EXPECT_EQ(Resume(qdir_, "alice"), "kept: VT06.req");
  auto withoutAlice = [&] {
    std::vector<std::string> out = folders();
    out.erase(std::remove(out.begin(), out.end(), "alice"), out.end());
    return out;
  };
  std::vector<std::string> expected = withoutAlice();
  for (int i = 0; i < 150; ++i) {
    std::string made = (i % 2 ? "n" : "M") + std::to_string(1000 + i * 7 % 150);
    std::filesystem::create_directories(qdir_ + made);
    expected.insert(std::upper_bound(expected.begin() + 2, expected.end(), made, osf::LessNoCase), made);
    ASSERT_EQ(withoutAlice(), expected) << i;
  }
}

TEST_F(QCacheTest, TheThreadRemovesIdleEmptyFoldersAndStopsOnShutdown) {
  Tree();
  Age(qdir_ + "empty");
  std::filesystem::create_directories(qdir_ + "fresh");
  EditSettings()->UseQCache = 1;
  ASSERT_TRUE(StartWorkerThread("ThreadProcessQCache", ThreadProcessQCache));
  ASSERT_TRUE(WaitUntil([] { return IsQCacheReady(); }, 5000));
  EXPECT_FALSE(Exists(qdir_ + "empty"));
  EXPECT_TRUE(Exists(qdir_ + "fresh")) << "changed within the minute";
  EXPECT_TRUE(Exists(qdir_ + "alice"));
  EXPECT_TRUE(StopWorkerThreads(5000));
}

TEST_F(QCacheTest, UserQueueCountsAddBucketsAndRouteQueuesToTheAccount) {
  Tree();
  WriteIni("UserOutboundQueueLimit=100\n");
  for (int useCache : {0, 1}) {
    EditSettings()->UseQCache = useCache;
    if (useCache) RefreshQCache();
    CountUserQueues();
    EXPECT_EQ(FindUserState("alice")->queueCount.load(), 4u) << useCache;
    EXPECT_EQ(FindUserState("bob")->queueCount.load(), 1u) << useCache;
  }
  // Without a limit nothing is counted.
  EditSettings()->UseQCache = 0;
  WriteIni("");
  CountUserQueues();
  EXPECT_EQ(FindUserState("alice")->queueCount.load(), 0u);

  // The thread counts at once and then waits its interval.
  WriteIni("UserOutboundQueueLimit=100\nUserOutboundQueueLimitInterval=1\n");
  WaitKnobsForTests().userQLimitsStepMs = 10;
  ASSERT_TRUE(StartWorkerThread("ThreadProcessUserQLimits", ThreadProcessUserQLimits));
  WaitUntil([] { return FindUserState("bob")->queueCount == 1; }, 5000);
  EXPECT_EQ(FindUserState("bob")->queueCount.load(), 1u);
  Queue("bob/VT10.req", "+1");
  WaitUntil([] { return FindUserState("bob")->queueCount == 2; }, 5000);
  EXPECT_EQ(FindUserState("bob")->queueCount.load(), 2u);
  EXPECT_TRUE(StopWorkerThreads(5000));
  WaitKnobsForTests().userQLimitsStepMs = 1000;
}

}  // namespace
