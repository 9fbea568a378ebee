// A fresh data folder per test, set as VANTREL_HOME, removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/base/osfile.h"

// Gives each test a new folder under /tmp, named in VANTREL_HOME before the test body runs and
// removed with its contents afterwards; home_ ends in a slash, so Path only has to append.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vantrel-quillet-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = std::string(tmpl) + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // Receives a removal error that would otherwise be thrown.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::string Path(const std::string& name) const { return home_ + name; }
  static std::string Read(const std::string& path) {
    std::string s;
    osf::ReadWholeFile(path, s);
    return s;
  }
  static void Write(const std::string& path, const std::string& data) {
    ASSERT_TRUE(osf::WriteFileAtomic(path, data));
  }

  std::string home_;
};
