// A fresh data folder per test (VANTREL_HOME, KORVEL.INI), UTC local time,
// a wall clock the test sets, short open retries, and a fresh account name
// per test (runtime records live for the whole test program).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/credit.h"
#include "core/quota.h"
#include "core/user_files.h"
#include "gateway/settings/settings.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class QuotaTest : public TempHomeTest {
 protected:
  QuotaTest() : TempHomeTest("quota") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    EditSettings()->DefaultMsgLimitPerDay = -1;
    EditSettings()->DefaultMsgLimitPerMonth = -1;
    EditSettings()->DisableUserQuota = 0;
    core::SetUserFileOpenRetryForTests(300, 300);
    SetNow(2023, 6, 15, 12, 0);
    static int serial = 0;
    // Account names hold at most 50 characters: a longer one would be stored cut short.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    user_ = "acct" + std::to_string(++serial) + "_" + test.substr(0, 36);
  }
  void TearDown() override {
    // Two passes close every cached file (the second writes nothing).
    for (int i = 0; i < 2; ++i) {
      core::FlushUserQuotaFiles();
      core::FlushUserCreditFiles();
    }
    core::SetUserFileOpenRetryForTests(0, 0);
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }

  void Ini(const std::string& text) { WriteText(home_ + "KORVEL.INI", text); }
  std::string UserDir() const { return home_ + "USERS/" + user_ + "/"; }
  std::string QuotaPath(int year) const { return UserDir() + std::to_string(year) + ".QTA"; }
  std::string CreditPath() const { return UserDir() + "SMS.CTR"; }

  // A quota file with the given counters (slot -> count).
  static void WriteQuotaFile(const std::string& path, const std::vector<std::pair<int, uint32_t>>& counts) {
    std::string bytes(core::kQuotaFileSize, '\0');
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

  std::string user_;
};
