// A fresh data folder per test (VANTREL_HOME, KORVEL.INI and MMSC.INI in
// it), UTC as local time, a wall clock the test can set, and the log and
// counter settings at their defaults.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/message_logs.h"
#include "core/stat_counters.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "tests/common/gateway_home.h"

class LogsTest : public GatewayHomeTest {
 protected:
  LogsTest() : GatewayHomeTest("logs") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    SetDebugLog(false);
    SettingsEdit edit;
    edit->DisableOutLog = edit->DisableInLog = edit->DisableWebLog = 0;
    edit->DisableUserLog = edit->ExcludeSmsDetailsFromLog = edit->FlushOutLog = 0;
  }
  void TearDown() override {
    core::CloseSMSOutLog();
    core::CloseSMSInLog();
    core::CloseSMSWebLog();
    core::CloseUserSMSLog();
    core::CloseStatCounters();
    GatewayHomeTest::TearDown();
  }

  // Sets a file's or folder's last-write time to secondsAgo before the
  // real clock.
  static void SetAge(const std::string& path, int secondsAgo) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
};
