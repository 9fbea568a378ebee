// A fresh data folder per test with the debug log on, so tests can read
// the lines a conversion writes to SMSDEBUG.LOG.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-text-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    gw::DebugLogRotatePauseMs = 0;
    gw::ResetDebugLog();
    gw::Settings.Debug = 1;
  }
  void TearDown() override {
    gw::Settings.Debug = 0;
    gw::ResetDebugLog();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::string DebugLog() {
    gw::CloseDebugLog();
    std::ifstream in(home_ + "LOGS/SMSDEBUG.LOG", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string home_;
};
