// The names made in watched folders, from the kernel's notices, over a real
// folder tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/name_feed.h"
#include "tests/common/temp_home.h"

using namespace osf;

namespace {

void Make(const std::string& path) { std::ofstream(path) << "x"; }

// The names since mark as "name" or "name/" for a folder; "?" when the
// feed cannot tell. Moves mark on.
std::string Since(FeedMark& mark) {
  ReadFeedNotices();
  FedNames fed = NamesSince(mark);
  if (!fed.complete) return "?";
  mark = fed.next;
  std::string out;
  for (const FedName& n : fed.names) out += (out.empty() ? "" : " ") + n.name + (n.isFolder ? "/" : "");
  return out;
}

TEST(NameFeed, NamesMadeSinceAMarkComeInOrderAndOnlyThoseThatMatch) {
  TempHome home;
  std::string a = home / "a", b = home / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  Make(a + "/before.req");
  auto markA = FeedFolder(a, "*.REQ");
  auto markB = FeedFolder(b, "*.REQ");
  ASSERT_TRUE(markA && markB);
  EXPECT_EQ(Since(*markA), "");
  const uint64_t before = markB->seq;

  Make(a + "/one.req");
  Make(a + "/notes.txt");                                      // not a queue file
  Make(a + "/.tmp");
  ASSERT_EQ(rename((a + "/.tmp").c_str(), (a + "/TWO.REQ").c_str()), 0);  // moved in
  ASSERT_EQ(link((a + "/one.req").c_str(), (a + "/three.Req").c_str()), 0);  // linked
  std::filesystem::create_directories(a + "/sub");               // folders always
  Make(b + "/x.req");
  std::filesystem::remove(a + "/one.req");  // gone already: the name still came
  EXPECT_EQ(Since(*markA), "one.req TWO.REQ three.Req sub/");
  EXPECT_EQ(Since(*markA), "");
  EXPECT_EQ(Since(*markB), "x.req");
  // The folders with names since a point, each once, in the order of
  // their first name; none after the last.
  FedFolders folders = FoldersFedSince(before);
  EXPECT_TRUE(folders.complete);
  EXPECT_EQ(folders.wds, (std::vector<int>{markA->wd, markB->wd}));
  EXPECT_TRUE(FoldersFedSince(folders.next).wds.empty());

  // A second mark on the same folder shares its watch; only notices taken
  // in are told of.
  auto again = FeedFolder(a + "/", "*");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->wd, markA->wd);
  Make(a + "/four.req");
  FedNames unread = NamesSince(*again);
  EXPECT_TRUE(unread.complete);
  EXPECT_TRUE(unread.names.empty());
  EXPECT_EQ(Since(*again), "four.req");
  EXPECT_EQ(Since(*markA), "four.req");
}

TEST(NameFeed, WhatTheFeedCannotTellItSaysSo) {
  TempHome home;
  EXPECT_FALSE(FeedFolder(home / "missing", "*"));
  Make(home / "file");
  EXPECT_FALSE(FeedFolder(home / "file", "*")) << "not a folder";

  struct Case {
    const char* what;
    void (*change)(const std::string& folder);
  };
  const Case cases[] = {
      {"removed", [](const std::string& f) { std::filesystem::remove_all(f); }},
      {"renamed", [](const std::string& f) { std::filesystem::rename(f, f + "-old"); }},
      {"made again", [](const std::string& f) {
         std::filesystem::remove_all(f);
         std::filesystem::create_directories(f);
         Make(f + "/new.req");
       }},
      {"too many names", [](const std::string& f) {
         for (size_t i = 0; i <= kFeedKept; ++i) Make(f + "/" + std::to_string(i) + ".req");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = home / (std::string("q-") + c.what);
    std::filesystem::create_directories(folder);
    auto mark = FeedFolder(folder, "*.req");
    ASSERT_TRUE(mark);
    c.change(folder);
    EXPECT_EQ(Since(*mark), "?");
    // A new mark tells again, from then on.
    std::filesystem::create_directories(folder);
    auto fresh = FeedFolder(folder, "*.req");
    ASSERT_TRUE(fresh);
    Make(folder + "/later.req");
    EXPECT_EQ(Since(*fresh), "later.req");
  }
}

// A quiet and a busy fed folder, and the kernel's notice queue length
// (0 when too long to fill here: the test is then skipped).
struct TwoFedFolders {
  TempHome home;
  std::string quiet = home / "quiet", busy = home / "busy";
  std::optional<FeedMark> quietMark, busyMark;
  long limit = 0;
  TwoFedFolders() {
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit > 20000) limit = 0;
    std::filesystem::create_directories(quiet);
    std::filesystem::create_directories(busy);
    quietMark = FeedFolder(quiet, "*");
    busyMark = FeedFolder(busy, "*");
  }
  // One more name in the busy folder than the kernel's queue holds;
  // between names, each(i).
  template <class Each>
  void FillBusy(Each each) {
    for (long i = 0; i <= limit; ++i) {
      std::string path = busy + "/" + std::to_string(i);
      int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
      each(i);
    }
  }
};

// Notices lost by the kernel (its queue overflowed) leave no mark telling,
// in any folder.
TEST(NameFeed, LostNoticesUndoEveryMark) {
  TwoFedFolders t;
  if (t.limit <= 0) GTEST_SKIP() << "the notice queue is too long to fill";
  ASSERT_TRUE(t.quietMark && t.busyMark);
  t.FillBusy([](long) {});
  EXPECT_EQ(Since(*t.quietMark), "?");
  EXPECT_FALSE(FoldersFedSince(t.quietMark->seq).complete);
  auto after = FeedFolder(t.quiet, "*");
  ASSERT_TRUE(after);
  Make(t.quiet + "/x");
  EXPECT_EQ(Since(*after), "x");
}

// A reader that takes the notices in as it goes, when due, keeps its marks
// through more names than the kernel's queue holds between two passes.
TEST(NameFeed, NoticesTakenInWhenDueKeepMarksThroughMoreThanTheQueueHolds) {
  TwoFedFolders t;
  if (t.limit <= 0) GTEST_SKIP() << "the notice queue is too long to fill";
  ASSERT_TRUE(t.quietMark && t.busyMark);
  // Times of this test's own, far beyond any other caller's.
  uint64_t now = uint64_t{1} << 62;
  ReadFeedNoticesIfDue(now, 10);
  Make(t.quiet + "/early");
  ReadFeedNoticesIfDue(now + 9, 10);  // not due: nothing taken in
  FedNames unread = NamesSince(*t.quietMark);
  EXPECT_TRUE(unread.complete);
  EXPECT_TRUE(unread.names.empty());
  ReadFeedNoticesIfDue(now + 10, 10);
  FedNames read = NamesSince(*t.quietMark);
  ASSERT_EQ(read.names.size(), 1u);
  EXPECT_EQ(read.names[0].name, "early");
  *t.quietMark = read.next;

  t.FillBusy([&](long i) {
    if (i % 1000 == 999) ReadFeedNoticesIfDue(now += 10, 10);
  });
  Make(t.quiet + "/late");
  EXPECT_EQ(Since(*t.quietMark), "late");
  EXPECT_TRUE(FoldersFedSince(t.quietMark->seq).complete);
}

}  // namespace
