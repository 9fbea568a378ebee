// The hand-off log of published queue files, read by folder.
#include "core/queue_handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/queue_paths.h"
#include "files_fixture.h"

namespace {

using Names = std::vector<std::string>;

class QueueHandOffTest : public FilesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FilesTest::SetUp());
    core::ResetHandOff();
    q_ = core::GetQueueBaseDirectory();
  }
  void TearDown() override { core::ResetHandOff(); }
  void Publish(const std::string& relative) { core::HandOffQueueFile(q_ + relative); }
  std::string q_;
};

// Names come back per folder in the order they were published, from any
// position of the log on, whatever the spelling of the folder's name.
TEST_F(QueueHandOffTest, NamesOfOneFolderInOrderFromAnyPosition) {
  uint64_t start = core::HandOffHead();
  Publish("Bob/1.req");
  Publish("alice/2.REQ");
  Publish("3.req");
  uint64_t middle = core::HandOffHead();
  Publish("BOB/4.req");
  Publish("ALICE/5.req");
  Publish("bob/6.req");

  struct Case {
    const char* folder;
    uint64_t from;
    Names names;
  } cases[] = {
      {"bob", start, {"1.req", "4.req", "6.req"}},
      {"BoB", middle, {"4.req", "6.req"}},
      {"Alice", start, {"2.REQ", "5.req"}},
      {"alice", middle + 2, {}},
      {"", start, {"3.req"}},
      {"", middle, {}},
      {"carol", start, {}},
      {"bob", middle + 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " from " + std::to_string(c.from - start));
    core::HandedOffFiles got = core::TakeHandedOffFiles(c.folder, c.from);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.next, start + 6);
    // The look without the log's lock tells the same: names or none.
    EXPECT_EQ(!c.names.empty(), core::MayHaveHandedOff(c.folder, c.from));
  }
}

// A full log drops its oldest names, whichever folder they were in: a
// reader whose position was dropped is told so (and lists the folder);
// one after it still gets every name of its folder.
TEST_F(QueueHandOffTest, OverflowDropsTheOldestAndReportsIncomplete) {
  uint64_t start = core::HandOffHead();
  Publish("old/first.req");
  for (size_t i = 0; i < core::kHandOffCapacity; ++i) Publish((i % 2 ? "even/" : "odd/") + std::to_string(i) + ".req");
  EXPECT_EQ(core::HandOffHead(), start + 1 + core::kHandOffCapacity);

  core::HandedOffFiles lost = core::TakeHandedOffFiles("old", start);
  EXPECT_FALSE(lost.complete);
  EXPECT_TRUE(lost.names.empty());
  EXPECT_EQ(lost.next, start + 1 + core::kHandOffCapacity);

  core::HandedOffFiles odd = core::TakeHandedOffFiles("ODD", start + 1);
  EXPECT_TRUE(odd.complete);
  ASSERT_EQ(odd.names.size(), core::kHandOffCapacity / 2);
  EXPECT_EQ(odd.names.front(), "0.req");
  EXPECT_EQ(odd.names.back(), std::to_string(core::kHandOffCapacity - 2) + ".req");
  EXPECT_TRUE(core::TakeHandedOffFiles("old", start + 1).names.empty());

  // The folder whose last name went is forgotten, and comes back when used
  // (that name pushes the next oldest out).
  Publish("OLD/again.req");
  EXPECT_FALSE(core::TakeHandedOffFiles("old", start + 1).complete);
  EXPECT_EQ(core::TakeHandedOffFiles("old", start + 2).names, Names{"again.req"});
}

// Thousands of folders with a name each, among the names of one folder
// that never empties: a reader from any kept position still gets every
// name of its folder, and the folders with names since a position come
// once each; a position that was dropped is told so.
TEST_F(QueueHandOffTest, ManyFoldersComeAndGoBesideOneThatNeverEmpties) {
  uint64_t pos = core::HandOffHead();
  const uint64_t start = pos;
  for (size_t i = 0; i < 3 * core::kHandOffCapacity; ++i) {
    Publish("acct" + std::to_string(i) + "/m.req");
    Publish("busy/" + std::to_string(i) + ".req");
    if (i % 1000 != 999) continue;
    SCOPED_TRACE(i);
    core::HandedOffFolders folders = core::FoldersHandedOffSince(pos);
    EXPECT_TRUE(folders.complete);
    EXPECT_EQ(folders.folders.size(), 1001u);
    EXPECT_EQ(folders.folders.front(), "acct" + std::to_string(i - 999));
    EXPECT_EQ(folders.folders[1], "busy");
    core::HandedOffFiles busy = core::TakeHandedOffFiles("BUSY", pos);
    ASSERT_EQ(busy.names.size(), 1000u);
    EXPECT_EQ(busy.names.front(), std::to_string(i - 999) + ".req");
    EXPECT_EQ(busy.names.back(), std::to_string(i) + ".req");
    EXPECT_EQ(core::TakeHandedOffFiles("acct" + std::to_string(i), pos).names, Names{"m.req"});
    pos = folders.next;
  }
  EXPECT_FALSE(core::FoldersHandedOffSince(start).complete);
  EXPECT_FALSE(core::TakeHandedOffFiles("busy", start).complete);
}

}  // namespace
