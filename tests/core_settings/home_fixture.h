// A fresh data folder per test: VANTREL_HOME points at it and KORVEL.INI
// and MMSC.INI in it are registered with the settings library. The debug
// log starts as at process start, with rotation pauses shortened.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    korvel_ = home_ + "KORVEL.INI";
    mmsc_ = home_ + "MMSC.INI";
    SMSIniSetFilename(korvel_.c_str());
    MMSCIniSetFilename(mmsc_.c_str());
    gw::DebugLogRotatePauseMs = 0;
    gw::ResetDebugLog();
    gw::Settings.Debug = 0;
    gw::Settings.DebugMaxSize = 0;
  }
  void TearDown() override {
    gw::Settings.Debug = 0;
    gw::ResetDebugLog();
    ClockSetWallOverride(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string LogPath() const { return home_ + "LOGS/SMSDEBUG.LOG"; }
  std::string BakPath() const { return home_ + "LOGS/SMSDEBUG.BAK"; }

  std::string home_, korvel_, mmsc_;
};
