// The queue cache snapshot and its searches, and the per-user queue counts,
// over a real queue tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/process_frame.h"
#include "gateway/core/user_state.h"
#include "gateway/core/wait_knobs.h"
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
