// A fresh data folder per test with KORVEL.INI registered, the settings
// loaded from it and an empty routing database; helpers to drop queue files
// as the submit side does and to read files back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/reload_lists.h"
#include "gateway/core/routing_db.h"
#include "gateway/core/settings.h"
#include "gateway/delivery/segment_groups.h"
#include "platform/quillet/quillet.h"

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-scan-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    korvel_ = home_ + "KORVEL.INI";
    SMSIniSetFilename(korvel_.c_str());
    qdir_ = home_ + "Q/";
    std::filesystem::create_directories(qdir_);
    gw::ShutdownFlag = 0;
    gw::DebugLogRotatePauseMs = 0;
    gw::ResetDebugLog();
    gw::CloseSMSOutLog();
    gw::FreeReloadableLists();
    WriteIni("");
    gw::RoutingDbInit();
  }
  void TearDown() override {
    gw::CloseSMSOutLog();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    gw::CleanupSARLockFiles(1);  // forgets the lock files of this test
    gw::ResetDebugLog();
    gw::FreeReloadableLists();
    gw::RoutingDbFree();
  }

  // Writes KORVEL.INI ([KORVEL] first, then the extra sections), reloads
  // the settings and the routing lists from it.
  void WriteIni(const std::string& korvel, const std::string& sections = "") const {
    std::ofstream(korvel_, std::ios::binary) << "[KORVEL]\n" << korvel << sections;
    gw::LoadGatewaySettings();
    gw::LoadPreferredRouteList();
    gw::LoadPreferredSenderList();
  }

  // A queue file under Q/ (relative path "name.req" or "folder/name.req"),
  // published the way writers do.
  std::string Queue(const std::string& relative, const std::string& phone, const std::string& extra = "",
                    const std::string& data = "hello") const {
    std::string path = qdir_ + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string text = "[SMS]\r\nPhoneNumber=" + phone + "\r\nSender=1234\r\nData=" + data + "\r\n" + extra;
    std::string temp = std::filesystem::path(path).parent_path().string() + "/.~tmp";
    std::ofstream(temp, std::ios::binary) << text;
    std::filesystem::rename(temp, path);
    return path;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // Every SMSOUT line written so far.
  std::string SmsOutLog() const {
    std::string all;
    if (!Exists(home_ + "LOGS")) return all;
    for (const auto& e : std::filesystem::directory_iterator(home_ + "LOGS"))
      if (e.path().filename().string().rfind("SMSOUT-", 0) == 0) all += ReadText(e.path().string());
    return all;
  }
  // Makes a folder look untouched for two minutes.
  static void Age(const std::string& path) {
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - 120;
    utime(path.c_str(), &times);
  }
  static size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string home_, korvel_, qdir_;
};
