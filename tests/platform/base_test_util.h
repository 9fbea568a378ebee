// Small helpers for the platform base tests: a fresh folder per test.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/osfile.h"

// A fresh temporary folder (ending in '/'), also set as VANTREL_HOME;
// removed with its contents when the test ends.
class TempHome {
 public:
  TempHome() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-base-XXXXXX";
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl + "/";
    setenv("VANTREL_HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    nftw(dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& dir() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ + name; }

 private:
  std::string dir_;
};

// Every name in dir, hidden ones included, sorted.
inline std::vector<std::string> RawNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
