// Walking a queue folder and its first-level subfolders.
#include "core/queue_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "logs_fixture.h"

namespace {

// Gives each test its own queue folder under the home folder. Names passed to the helpers are
// relative to it, just as the results of a walk are.
class QueueWalkTest : public LogsTest {
 protected:
  void SetUp() override {
    LogsTest::SetUp();
    base_ = home_ + "Q/";
    std::filesystem::create_directories(base_);
  }
  void Touch(const std::string& rel) { WriteText(base_ + rel, "x"); }
  void Dir(const std::string& rel) { std::filesystem::create_directories(base_ + rel); }

  // Every result of one walk, in order.
  std::vector<std::string> Walk(int allEntries, const char* mask) {
    std::vector<std::string> out;
    core::QueueWalk walk;
    for (int more = core::FindFirstQueueFile(walk, base_.c_str(), allEntries, mask); more;
         more = core::FindNextQueueFile(walk)) {
      out.push_back(walk.result);
      EXPECT_LT(out.size(), 100u);
      // A walk that has ended starts over when asked again, so a missed end would loop forever.
      // The expectation above only records the failure; this leaves the loop.
      if (out.size() >= 100) break;
    }
    EXPECT_EQ(walk.folderFind, nullptr);
    EXPECT_EQ(walk.fileFind, nullptr);
    return out;
  }

  std::string base_;
};

TEST_F(QueueWalkTest, FindsMaskWithoutCaseInBaseAndFirstLevelOnly) {
  Touch("a.REQ");
  Touch("b.REQ");
  Touch("x.req");
  Touch("c.txt");
  Touch(".~123.tmp.REQ");  // being written
  Touch("RT_-_x_-_/c.REQ");
  Touch("RT_-_x_-_/.~9.REQ");
  Touch("RT_-_x_-_/deep/d.REQ");  // second level: never returned
  Dir("z.REQ");                   // a folder matching the mask
  Dir("user/y.REQ");
  Touch("user/u.Req");
  Dir(".hidden");
  Touch(".hidden/h.REQ");
  // Following the folder link would return c.REQ a second time under another name, and following
  // the file link would return a.REQ twice.
  std::filesystem::create_symlink(base_ + "RT_-_x_-_", base_ + "link");
  std::filesystem::create_symlink(base_ + "a.REQ", base_ + "l.REQ");

  std::vector<std::string> got = Walk(1, "*.REQ");
  std::set<std::string> expect = {"a.REQ", "b.REQ", "x.req", "RT_-_x_-_/c.REQ", "user/u.Req"};
  // The order within a folder depends on the file system, so results are compared as sets. A set
  // hides duplicates, hence the size check that follows, which also guarantees the three elements
  // sliced off below.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expect);
  ASSERT_EQ(got.size(), expect.size()) << "a file returned twice";
  // The base folder's own files come first.
  std::vector<std::string> first(got.begin(), got.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"a.REQ", "b.REQ", "x.req"}));
}

// With the flag at 0 the walk enters 20240301 but not x.y, whose name contains a dot. With the
// flag at 1 it enters both and finds three files.
TEST_F(QueueWalkTest, FolderFlagZeroSkipsSubfoldersWithAnExtension) {
  Touch("base.IN");
  Touch("20240301/a.IN");
  Touch("x.y/b.IN");
  std::vector<std::string> got = Walk(0, "*.IN");
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"base.IN", "20240301/a.IN"}));
  got = Walk(1, "*.IN");
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(QueueWalkTest, EndedWalkStartsOverAndEarlyCloseLeavesNothingOpen) {
  Touch("a.REQ");
  Touch("sub/b.REQ");
  core::QueueWalk walk;
  ASSERT_EQ(core::FindFirstQueueFile(walk, base_.c_str(), 1, "*.REQ"), 1);
  ASSERT_EQ(core::FindNextQueueFile(walk), 1);
  EXPECT_EQ(core::FindNextQueueFile(walk), 0);
  EXPECT_EQ(core::FindNextQueueFile(walk), 1);  // over again
  EXPECT_STREQ(walk.result, "a.REQ");
  // Closing in the middle of a walk must release both searches, since the walk has not reached the
  // end where it does so itself.
  core::FindCloseQueueFile(walk);
  EXPECT_EQ(walk.folderFind, nullptr);
  EXPECT_EQ(walk.fileFind, nullptr);

  core::QueueWalk missing;
  // A missing folder gives an ordinary empty walk, and asking for the next result stays at 0.
  EXPECT_EQ(core::FindFirstQueueFile(missing, (home_ + "NOPE").c_str(), 1, "*.REQ"), 0);
  EXPECT_EQ(core::FindNextQueueFile(missing), 0);
  core::QueueWalk empty;
  EXPECT_EQ(core::FindFirstQueueFile(empty, base_.c_str(), 1, "*.XYZ"), 0);
  EXPECT_EQ(empty.folderFind, nullptr);
}

TEST_F(QueueWalkTest, SubfolderRemovedWhileWalkingIsPassedOver) {
  Touch("a.REQ");
  Dir("gone");
  Touch("keep/k.REQ");
  core::QueueWalk walk;
  ASSERT_EQ(core::FindFirstQueueFile(walk, base_.c_str(), 1, "*.REQ"), 1);
  // The base folder's file was returned first, so the walk has not entered this subfolder yet. It
  // must go on to the next one instead of ending early.
  std::filesystem::remove(base_ + "gone");  // another walker removed it
  std::vector<std::string> rest;
  while (core::FindNextQueueFile(walk)) rest.push_back(walk.result);
  EXPECT_EQ(rest, std::vector<std::string>{"keep/k.REQ"});
}

TEST_F(QueueWalkTest, IdleEmptySubfoldersGoDuringTheWalk) {
  Dir("old");     // empty, two minutes idle: removed
  Dir("young");   // empty, written 30 s ago: stays
  Touch("full/f.REQ");
  Touch("other/o.TXT");  // not empty: stays although idle
  // The ages are set last because creating a file inside a folder renews the folder's own write
  // time.
  SetAge(base_ + "old", 120);
  SetAge(base_ + "young", 30);
  SetAge(base_ + "full", 120);
  SetAge(base_ + "other", 120);
  EXPECT_EQ(Walk(1, "*.REQ"), std::vector<std::string>{"full/f.REQ"});
  EXPECT_FALSE(Exists(base_ + "old"));
  EXPECT_TRUE(Exists(base_ + "young"));
  EXPECT_TRUE(Exists(base_ + "full/f.REQ"));
  EXPECT_TRUE(Exists(base_ + "other/o.TXT"));
  EXPECT_TRUE(Exists(base_));  // the base folder is never removed

  // A minute later by the clock the young one is idle too.
  g_testNowMs = static_cast<int64_t>(time(nullptr) + 61) * 1000;
  ClockSetWallOverride(TestNow);
  Walk(1, "*.REQ");
  EXPECT_FALSE(Exists(base_ + "young"));
}

TEST_F(QueueWalkTest, RemoveIdleDirectoryLeavesFilesAndFreshFolders) {
  Dir("a");
  // Ages of 59 and 61 seconds enclose the limit of one minute: the first folder stays and the
  // second goes.
  SetAge(base_ + "a", 59);
  core::RemoveIdleDirectory(base_ + "a");
  EXPECT_TRUE(Exists(base_ + "a"));
  SetAge(base_ + "a", 61);
  core::RemoveIdleDirectory(base_ + "a");
  EXPECT_FALSE(Exists(base_ + "a"));
  Touch("f.REQ");
  // Ten minutes is well past the limit, so it is being a file, not its age, that keeps this one.
  SetAge(base_ + "f.REQ", 600);
  core::RemoveIdleDirectory(base_ + "f.REQ");
  EXPECT_TRUE(Exists(base_ + "f.REQ"));
  core::RemoveIdleDirectory(base_ + "missing");  // harmless
}

}  // namespace
