// A fresh data folder per test, set as VANTREL_HOME, removed afterwards;
// files are read and written through the platform's own file layer.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "tests/common/temp_home.h"

class QuilletTest : public TempHomeTest {
 protected:
  // Files are rewritten in place between reads: every read reads the file.
  QuilletTest() : TempHomeTest("quillet") { ini::SetRecheckIntervalMs(0); }
  std::string Path(const std::string& name) const { return home_ + name; }
  static std::string Read(const std::string& path) {
    std::string s;
    osf::ReadWholeFile(path, s);
    return s;
  }
  static void Write(const std::string& path, const std::string& data) {
    ASSERT_TRUE(osf::WriteFileAtomic(path, data));
  }
};
