// A fresh data folder per test (VANTREL_HOME, KORVEL.INI and MMSC.INI in
// it), the settings these modules read at their defaults, fresh id and
// bucket counters, UTC as local time and a wall clock the test can set.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/message_id.h"
#include "gateway/core/queue_paths.h"
#include "gateway/core/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

inline int64_t g_testNowMs = 0;
inline int64_t TestNow() { return g_testNowMs; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    gw::Settings.MaxQDirEntries = 10000;
    gw::Settings.UseRouteQueues = 1;
    gw::Settings.AllowAlphaRecip = 0;
    gw::Settings.MessageIDPrefix[0] = '\0';
    gw::ResetIdCountersForTests();
    gw::ResetBucketCountersForTests();
    ClockSetWallOverride(nullptr);
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Sets the wall clock to a UTC (= local) time.
  static void SetNow(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    g_testNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
    ClockSetWallOverride(TestNow);
  }
  static void AdvanceSeconds(int64_t s) { g_testNowMs += s * 1000; }

  void Ini(const std::string& text) { WriteText(home_ + "KORVEL.INI", text); }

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

  std::string home_;
};
