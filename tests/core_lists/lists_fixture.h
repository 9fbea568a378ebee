// A fresh data folder per test with KORVEL.INI registered, written as an
// outside editor would, and the debug log on so that reload lines can be
// read back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/reload_lists.h"
#include "gateway/core/routing_db.h"
#include "gateway/core/settings.h"
#include "platform/quillet/quillet.h"

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-lists-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    korvel_ = home_ + "KORVEL.INI";
    SMSIniSetFilename(korvel_.c_str());
    gw::DebugLogRotatePauseMs = 0;
    gw::ResetDebugLog();
    gw::Settings.Debug = 1;
    gw::Settings.DebugMaxSize = 0;
    gw::FreeReloadableLists();
    gw::RoutingDbResetFlag = 0;
  }
  void TearDown() override {
    gw::Settings.Debug = 0;
    gw::ResetDebugLog();
    gw::FreeReloadableLists();
    gw::RoutingDbFree();
    gw::RoutingDbResetFlag = 0;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void WriteIni(const std::string& text) const { std::ofstream(korvel_, std::ios::binary) << text; }

  // The debug log so far; each call starts the next one afresh.
  std::string TakeDebugLog() {
    std::string path = home_ + "LOGS/SMSDEBUG.LOG";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::string text = all.substr(std::min(seen_, all.size()));
    seen_ += text.size();
    return text;
  }

  static void LoadAll() {
    gw::LoadAllowedList();
    gw::LoadBlockedList();
    gw::LoadPreferredRouteList();
    gw::LoadPreferredSenderList();
  }

  std::string home_, korvel_;
  size_t seen_ = 0;
};
