// The settings files of a test's data folder: KORVEL.INI and MMSC.INI in
// the folder given, read again at every read.
#pragma once
#include <string>

#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

// Registers KORVEL.INI and MMSC.INI in home (ending in '/') as the
// settings files; neither needs to exist. Tests rewrite them in place
// faster than time stamps move, so every read reads the file.
inline void UseIniFilesIn(const std::string& home) {
  ini::SetRecheckIntervalMs(0);
  SMSIniSetFilename((home + "KORVEL.INI").c_str());
  MMSCIniSetFilename((home + "MMSC.INI").c_str());
}
