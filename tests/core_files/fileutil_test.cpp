// Retrying file I/O, existence tests, folder trees and file-name texts.
#include "core/util/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files_fixture.h"

namespace {

std::vector<unsigned> g_sleeps;
void RecordSleep(unsigned ms) { g_sleeps.push_back(ms); }

class FileUtilTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    g_sleeps.clear();
    core::SetResourceRetrySleep(RecordSleep);
  }
  void TearDown() override {
    core::SetResourceRetrySleep(nullptr);
    FilesTest::TearDown();
  }
};

TEST_F(FileUtilTest, ResourceShortageIsRetriedWithGrowingPauses) {
  int calls = 0;
  bool ok = core::RunWithResourceRetry("WriteFileWithRetry", [&](int& err) {
    if (++calls <= 3) {
      err = ENOMEM;
      return false;
    }
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{100, 200, 300}));
}

TEST_F(FileUtilTest, ResourceRetryGivesUpAfterTwentyAttemptsAndOtherErrorsAtOnce) {
  int calls = 0;
  EXPECT_FALSE(core::RunWithResourceRetry("ReadFileWithRetry", [&](int& err) {
    ++calls;
    err = ENOBUFS;
    return false;
  }));
  EXPECT_EQ(calls, 20);
  ASSERT_EQ(g_sleeps.size(), 20u);
  EXPECT_EQ(g_sleeps.back(), 2000u);

  calls = 0;
  g_sleeps.clear();
  EXPECT_FALSE(core::RunWithResourceRetry("ReadFileWithRetry", [&](int& err) {
    ++calls;
    err = EBADF;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(FileUtilTest, CopyRestOfFileCopiesFromThePositionAndEndsTheTarget) {
  WriteText(home_ + "src", std::string(70000, 'x') + "TAIL");
  WriteText(home_ + "dst", "HEAD" + std::string(100000, 'y'));
  osf::File src, dst;
  ASSERT_EQ(osf::OpenFile(home_ + "src", osf::kRead, osf::kShareRead, osf::kOpenExisting, false, src), 0);
  ASSERT_EQ(osf::OpenFile(home_ + "dst", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, dst), 0);
  ASSERT_TRUE(src.Seek(10));
  ASSERT_TRUE(dst.Seek(4));
  EXPECT_TRUE(core::CopyRestOfFile(src, dst));
  dst.Close();
  EXPECT_EQ(ReadText(home_ + "dst"), "HEAD" + std::string(69990, 'x') + "TAIL");
}

TEST_F(FileUtilTest, SkipUTF8BOMAndEmptyFile) {
  WriteText(home_ + "bom", "\xEF\xBB\xBF[SMS]");
  WriteText(home_ + "plain", "[SMS]");
  for (const char* name : {"bom", "plain"}) {
    osf::File f;
    ASSERT_EQ(osf::OpenFile(home_ + name, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
    core::SkipUTF8BOM(f);
    std::string rest;
    ASSERT_TRUE(f.ReadAll(rest));
    EXPECT_EQ(rest, "[SMS]") << name;
    EXPECT_TRUE(core::EmptyFile(f));
    EXPECT_EQ(f.Size(), 0);
  }
}

TEST_F(FileUtilTest, WildcardExistenceIgnoresCaseAndTemporaryFiles) {
  WriteText(home_ + "Q/ABC.REQ", "x");
  WriteText(home_ + "Q/def.req", "x");
  WriteText(home_ + "Q/.~hidden.req", "x");
  std::filesystem::create_directories(home_ + "Q/AAA.req");
  EXPECT_TRUE(core::FileExists(home_ + "Q/abc.req"));
  EXPECT_TRUE(core::FileExists(home_ + "Q/*.REQ"));
  EXPECT_FALSE(core::FileExists(home_ + "Q/*.in"));
  EXPECT_EQ(core::CountMatchingFiles(home_ + "Q/*.req"), 2u);  // not the folder, not the temp file
  EXPECT_FALSE(core::IsExistingFile(home_ + "Q/*.req"));       // first match AAA.req is a folder
  EXPECT_TRUE(core::IsExistingFile(home_ + "Q/d*.req"));
  EXPECT_TRUE(core::IsExistingFile(home_ + "Q/Def.Req"));
}

TEST_F(FileUtilTest, DeleteDirectoryTreeDoesNotFollowLinks) {
  WriteText(home_ + "keep/precious", "x");
  WriteText(home_ + "tree/a/b/file", "x");
  WriteText(home_ + "tree/top", "x");
  ASSERT_EQ(::symlink((home_ + "keep").c_str(), (home_ + "tree/a/link").c_str()), 0);
  core::DeleteDirectoryTree(home_ + "tree/");
  EXPECT_FALSE(Exists(home_ + "tree"));
  EXPECT_TRUE(Exists(home_ + "keep/precious"));
  core::DeleteDirectoryTree("");  // does nothing
}

// Taking a queue file out of its folder removes its name and never writes
// into a file that another name (a hard link, or a link put in its place
// meanwhile) still shows.
TEST_F(FileUtilTest, RemovingAQueueFileNeverEmptiesAnotherName) {
  WriteText(home_ + "victim.txt", "precious");
  std::filesystem::create_directories(home_ + "Q");
  ASSERT_EQ(::link((home_ + "victim.txt").c_str(), (home_ + "Q/hard.req").c_str()), 0);
  osf::File f;
  ASSERT_EQ(osf::OpenFile(home_ + "Q/hard.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
  EXPECT_TRUE(core::RemoveOpenQueueFile(f, home_ + "Q/hard.req"));
  f.Close();
  EXPECT_FALSE(Exists(home_ + "Q/hard.req"));
  EXPECT_EQ(ReadText(home_ + "victim.txt"), "precious");

  WriteText(home_ + "Q/swapped.req", "[SMS]\r\n");
  ASSERT_EQ(osf::OpenFile(home_ + "Q/swapped.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
  ASSERT_EQ(::symlink((home_ + "victim.txt").c_str(), (home_ + "Q/link").c_str()), 0);
  ASSERT_EQ(::rename((home_ + "Q/link").c_str(), (home_ + "Q/swapped.req").c_str()), 0);
  EXPECT_TRUE(core::RemoveOpenQueueFile(f, home_ + "Q/swapped.req"));
  EXPECT_FALSE(std::filesystem::is_symlink(home_ + "Q/swapped.req"));
  EXPECT_EQ(ReadText(home_ + "victim.txt"), "precious");
}

TEST_F(FileUtilTest, MakeUniqueFileName) {
  WriteText(home_ + "photo.jpg", "x");
  std::string path = home_ + "photo.jpg";
  core::MakeUniqueFileName(path);
  EXPECT_EQ(path, home_ + "photo1.jpg");
  WriteText(home_ + "photo1.jpg", "x");
  path = home_ + "photo.jpg";
  core::MakeUniqueFileName(path);
  EXPECT_EQ(path, home_ + "photo2.jpg");
  path = home_ + "noext";
  core::MakeUniqueFileName(path);
  EXPECT_EQ(path, home_ + "noext1");
}

TEST_F(FileUtilTest, CreatePathDirectoriesMakesOnlyTheFolders) {
  core::CreatePathDirectories(home_ + "x/y/z.req");
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "x/y"));
  EXPECT_FALSE(Exists(home_ + "x/y/z.req"));
}

TEST_F(FileUtilTest, CreateFileWithRetryWaitsForAHeldFileUntilTheLimit) {
  osf::File holder;
  ASSERT_EQ(osf::OpenFile(home_ + "held.lck", osf::kReadWrite, osf::kShareNone, osf::kCreateAlways, false, holder), 0);
  osf::File f;
  uint64_t start = MonotonicMs();
  EXPECT_NE(
      core::CreateFileWithRetry(home_ + "held.lck", osf::kReadWrite, osf::kShareNone, osf::kOpenExisting, false, 50, f),
      0);
  EXPECT_GE(MonotonicMs() - start, 50u);
  holder.Close();
  EXPECT_EQ(
      core::CreateFileWithRetry(home_ + "held.lck", osf::kReadWrite, osf::kShareNone, osf::kOpenExisting, false, 50, f),
      0);
  // A missing file ends at once, and a new one gets its folders.
  osf::File g;
  EXPECT_NE(core::CreateFileWithRetry(home_ + "none", osf::kRead, osf::kShareRead, osf::kOpenExisting, false, 5000, g),
            0);
  EXPECT_EQ(
      core::CreateFileWithRetry(home_ + "new/dir/f", osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, 50, g),
      0);
}

TEST(FileNames, Table) {
  EXPECT_EQ(core::GetFileNameFromPath("/q/Q/0000161C.req"), "0000161C.req");
  EXPECT_EQ(core::GetFileNameFromPath("..\\..\\x.txt"), "x.txt");
  EXPECT_EQ(core::GetFileNameFromPath("plain"), "plain");
  char a[] = "a:b/c\\d";
  core::MakeFileSafeName(a);
  EXPECT_STREQ(a, "a-b-c-d");
  char b[] = "w?x*y|z";
  core::SanitizeFileName(b);
  EXPECT_STREQ(b, "w-x-y-z");
  EXPECT_TRUE(core::IsSafeFileName("report.txt"));
  EXPECT_FALSE(core::IsSafeFileName("a|b"));
}

}  // namespace
