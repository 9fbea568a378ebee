// Fixture pieces for tests of gateway code, on top of temp_home.h: the
// settings files of the test's data folder, the debug log restarted as at
// process start, accounts added to the user store, the daily logs read
// back, the worker threads ended as at shutdown, and a fixture base with
// the settings files in home_ and UTC as local time.
#pragma once
#include <stdio.h>

#include <string>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/settings_edit.h"
#include "tests/common/temp_home.h"

// Sets the debug log's options as main would: on or off, with or without
// the extra lines, no size limit.
inline void SetDebugLog(bool on, bool verbose = false) {
  core::DebugLogOptions options;
  options.debug = on;
  options.debug2 = verbose;
  core::SetDebugLogOptions(options);
}

// Loads the settings as main does: the debug log takes its options from
// them before they are published.
inline int LoadSettingsAsMain() {
  std::shared_ptr<gw::GatewaySettings> fresh = gw::ReadGatewaySettings();
  core::SetDebugLogOptions(gw::DebugLogOptionsOf(*fresh));
  return gw::PublishGatewaySettings(std::move(fresh));
}

// Restarts the debug log in the current data folder, on or off, without
// the pause around rotation and without a size limit.
inline void RestartDebugLog(bool on) {
  core::WaitKnobsForTests().debugLogRotatePauseMs = 0;
  core::ResetDebugLog();
  SetDebugLog(on);
}

// Turns the debug log off and closes it (before the folder goes).
inline void StopDebugLog() {
  SetDebugLog(false);
  core::ResetDebugLog();
}

// An account record with its name and password set, everything else empty.
inline SMSAccountRecord AccountRecord(const char* name, const char* password = "") {
  SMSAccountRecord rec{};
  snprintf(rec.userName, sizeof rec.userName, "%s", name);
  snprintf(rec.password, sizeof rec.password, "%s", password);
  return rec;
}

// Adds the account to the SMS user store of the data folder.
inline void AddAccount(SMSAccountRecord rec) {
  SMSUserHandle users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, GENERIC_READ | GENERIC_WRITE));
  EXPECT_TRUE(SMSAddUser(users, &rec)) << rec.userName;
  SMSCloseUserFile(users);
}

// Every log file of the data folder's LOGS/ whose name begins with prefix
// ("SMSOUT-" gives the SMSOUT lines of all days).
inline std::string ReadLogs(const std::string& home, const std::string& prefix) {
  return ReadFilesBeginning(home + "LOGS/", prefix);
}

// Ends every worker thread as at shutdown, then clears the flag for the
// next test; false when some were still running after ms.
inline bool StopWorkerThreads(int ms = 10000) {
  core::ShutdownFlag = 1;
  bool stopped = WaitUntil([] { return core::ActiveThreadCount == 0; }, ms);
  core::ShutdownFlag = 0;
  return stopped;
}

// Fixture base for modules that read the settings files and the wall clock:
// KORVEL.INI and MMSC.INI in home_, UTC as local time, the real wall clock,
// and the queue settings at their defaults. Ini() writes KORVEL.INI.
class GatewayHomeTest : public TempHomeTest {
 protected:
  using TempHomeTest::TempHomeTest;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    {
      SettingsEdit edit;
      edit->MaxQDirEntries = 10000;
      edit->UseRouteQueues = 1;
    }
    ClockSetWallOverride(nullptr);
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    TempHomeTest::TearDown();
  }

  void Ini(const std::string& text) { WriteText(home_ + "KORVEL.INI", text); }
};
