// Small helpers for the platform base tests: a fresh folder per test
// (TempHome, from the shared test helpers) and the raw names in a folder.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/osfile.h"
#include "tests/common/temp_home.h"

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
