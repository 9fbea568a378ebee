// A fresh data folder per test (VANTREL_HOME, KORVEL.INI and MMSC.INI in
// it), UTC as local time, a wall clock the test can set, and the log and
// counter settings at their defaults.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/core/stat_counters.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

inline int64_t g_logsNowMs = 0;
inline int64_t LogsTestNow() { return g_logsNowMs; }

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-logs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    gw::Settings.MaxQDirEntries = 10000;
    gw::Settings.UseRouteQueues = 1;
    gw::Settings.Debug = 0;
    gw::Settings.DisableOutLog = gw::Settings.DisableInLog = gw::Settings.DisableWebLog = 0;
    gw::Settings.DisableUserLog = gw::Settings.ExcludeSmsDetailsFromLog = gw::Settings.FlushOutLog = 0;
    ClockSetWallOverride(nullptr);
  }
  void TearDown() override {
    gw::CloseSMSOutLog();
    gw::CloseSMSInLog();
    gw::CloseSMSWebLog();
    gw::CloseUserSMSLog();
    gw::CloseStatCounters();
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
    g_logsNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
    ClockSetWallOverride(LogsTestNow);
  }
  static void AdvanceSeconds(int64_t s) { g_logsNowMs += s * 1000; }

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
  // Sets a file's or folder's last-write time to secondsAgo before the
  // real clock.
  static void SetAge(const std::string& path, int secondsAgo) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  std::string home_;
};
