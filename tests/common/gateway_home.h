// Fixture pieces for tests of gateway code, on top of temp_home.h: the
// settings files of the test's data folder, and the debug log restarted as
// at process start.
#pragma once
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

// Registers KORVEL.INI and MMSC.INI in home (ending in '/') as the
// settings files; neither needs to exist.
inline void UseIniFilesIn(const std::string& home) {
  SMSIniSetFilename((home + "KORVEL.INI").c_str());
  MMSCIniSetFilename((home + "MMSC.INI").c_str());
}

// Restarts the debug log in the current data folder, on or off, without
// the pause around rotation and without a size limit.
inline void RestartDebugLog(bool on) {
  gw::DebugLogRotatePauseMs = 0;
  gw::ResetDebugLog();
  gw::Settings.Debug = on ? 1 : 0;
  gw::Settings.DebugMaxSize = 0;
}

// Turns the debug log off and closes it (before the folder goes).
inline void StopDebugLog() {
  gw::Settings.Debug = 0;
  gw::ResetDebugLog();
}
