// Files handed to the closer thread: closed soon, their locks let go, and
// no descriptor is kept.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_test_util.h"
#include "platform/base/file_closer.h"
#include "platform/base/osfile.h"

using namespace osf;

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(FileCloser, HandedFilesAreClosedAndTheirLocksLetGo) {
  TempHome home;
  size_t before = OpenDescriptors();
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(home / ("f" + std::to_string(i)));
    File held;
    ASSERT_EQ(0, OpenFile(paths.back(), kReadWrite, kShareNone, kOpenAlways, false, held));
    File other;
    ASSERT_EQ(EWOULDBLOCK, OpenFile(paths.back(), kReadWrite, kShareNone, kOpenExisting, false, other));
    platform::CloseFileLater(held);
    EXPECT_FALSE(held.IsOpen());  // the caller's File gives the descriptor up either way
    platform::CloseFileLater(held);  // a closed File is left alone
  }
  platform::FlushClosesForTest();
  EXPECT_EQ(before, OpenDescriptors());
  for (const std::string& path : paths) {
    File again;
    EXPECT_EQ(0, OpenFile(path, kReadWrite, kShareNone, kOpenExisting, false, again)) << path;
  }
}

TEST(FileCloser, ADeleteOnCloseFileGoesAtOnce) {
  TempHome home;
  std::string path = home / "lock.pid";
  File file;
  ASSERT_EQ(0, OpenFile(path, kReadWrite, kShareNone, kCreateNew, true, file));
  platform::CloseFileLater(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(FileExists(path)) << "removed by the close on the caller's thread";
}

}  // namespace
