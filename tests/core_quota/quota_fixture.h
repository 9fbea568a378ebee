// A fresh data folder per test (VANTREL_HOME, KORVEL.INI), UTC local time,
// a wall clock the test sets, short open retries, and a fresh account name
// per test (runtime records live for the whole test program).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/core/credit.h"
#include "gateway/core/quota.h"
#include "gateway/core/settings.h"
#include "gateway/core/user_files.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

inline std::atomic<int64_t> g_quotaTestNowMs{0};
inline int64_t QuotaTestNow() { return g_quotaTestNowMs.load(); }

class QuotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-quota-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl + "/";
    setenv("VANTREL_HOME", home_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    gw::Settings.DefaultMsgLimitPerDay = -1;
    gw::Settings.DefaultMsgLimitPerMonth = -1;
    gw::Settings.DisableUserQuota = 0;
    gw::SetUserFileOpenRetryForTests(300, 300);
    SetNow(2023, 6, 15, 12, 0);
    static int serial = 0;
    user_ = "acct" + std::to_string(++serial) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Two passes close every cached file (the second writes nothing).
    for (int i = 0; i < 2; ++i) {
      gw::FlushUserQuotaFiles();
      gw::FlushUserCreditFiles();
    }
    gw::SetUserFileOpenRetryForTests(0, 0);
    ClockSetWallOverride(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  static void SetNow(int year, int month, int day, int hour, int minute) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    g_quotaTestNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
    ClockSetWallOverride(QuotaTestNow);
  }

  void Ini(const std::string& text) { WriteText(home_ + "KORVEL.INI", text); }
  std::string UserDir() const { return home_ + "USERS/" + user_ + "/"; }
  std::string QuotaPath(int year) const { return UserDir() + std::to_string(year) + ".QTA"; }
  std::string CreditPath() const { return UserDir() + "SMS.CTR"; }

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
  // A quota file with the given counters (slot -> count).
  static void WriteQuotaFile(const std::string& path, const std::vector<std::pair<int, uint32_t>>& counts) {
    std::string bytes(gw::kQuotaFileSize, '\0');
    for (auto [slot, n] : counts)
      for (int b = 0; b < 4; ++b) bytes[4 * slot + b] = static_cast<char>(n >> (8 * b));
    WriteText(path, bytes);
  }
  static void WriteBalance(const std::string& path, int64_t thousandths) {
    std::string bytes(8, '\0');
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<char>(static_cast<uint64_t>(thousandths) >> (8 * b));
    WriteText(path, bytes);
  }

  // Runs a Python snippet (argv[1..] = args) and returns what it printed.
  std::string Python(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = home_ + "python.out";
    SpawnResult r = RunProcess(argv, "", out, out, 20000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << ReadText(out);
    std::string text = ReadText(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::string home_, user_;
};
