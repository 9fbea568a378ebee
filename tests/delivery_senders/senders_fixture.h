// A fresh data folder per test with KORVEL.INI registered and the routing
// lists emptied; helpers to write the INI file as an operator would and to
// read files back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/reload_lists.h"
#include "gateway/core/settings.h"
#include "platform/quillet/quillet.h"

class SendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-senders-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    korvel_ = home_ + "KORVEL.INI";
    SMSIniSetFilename(korvel_.c_str());
    gw::DebugLogRotatePauseMs = 0;
    gw::ResetDebugLog();
    gw::Settings.Debug = 0;
    gw::Settings.Debug2 = 0;
    gw::Settings.DebugMaxSize = 0;
    gw::Settings.SDKLinkEnabled = 0;
    gw::Settings.SSLAvailable = 0;
    gw::FreeReloadableLists();
    gw::RoutingDbResetFlag = 0;
    gw::CloseSMSOutLog();
  }
  void TearDown() override {
    gw::CloseSMSOutLog();
    gw::Settings.Debug = 0;
    gw::ResetDebugLog();
    gw::FreeReloadableLists();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void WriteIni(const std::string& text) const { std::ofstream(korvel_, std::ios::binary) << text; }
  // Writes the INI file and rebuilds the routing lists from it.
  void WriteIniAndLists(const std::string& text) const {
    WriteIni(text);
    gw::LoadPreferredRouteList();
    gw::LoadPreferredSenderList();
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // Every SMSOUT line written so far (all days).
  std::string SmsOutLog() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(home_ + "LOGS"))
      if (e.path().filename().string().rfind("SMSOUT-", 0) == 0) all += ReadText(e.path().string());
    return all;
  }
  std::string PrivatePath(const std::string& name) const { return home_ + "PRIVATE/" + name; }

  std::string home_, korvel_;
};
