// mmscmain: start-up, the one-second main loop and shutdown of the MMS
// service centre, mmsc.
//
// Contract: MMSCMain returns the process exit code: 0 after an orderly
// shutdown ("Shutdown complete!" on standard error), -1 when the data
// folder ($VANTREL_HOME) cannot be written, when another copy runs ("<banner>
// is already active on this workstation.") or when the shared status area
// cannot be made. The shared status area "/ORVO_MMSC_ShMem" (512 bytes,
// with the VANTREL_INSTANCE suffix) is held for the life of the process:
// byte 0 asks for a stop, bytes 1, 2, 5 and 6 are the listeners' port
// states. A stop comes from SIGTERM/SIGINT, from byte 0 or from a raised
// [KORVEL] ConfigurationUpdateTriggerRestart (compared ASCII
// case-insensitively with the value seen at start: "9" then "10" does
// not restart). MMSC.INI is read again 6 s after its last-write time moved
// (checked every minute). Every time comes through the clock seam.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/sysclock.h"

namespace mmsc {

int MMSCMain();

struct MainLoopState {
  int lastHour = -1;  // -1: the first pass counts as a change
  int lastMinute = -1;
  int64_t iniWriteTime = 0;  // MMSC.INI as last seen; 0 forces a first reload
  std::string restartTrigger;
};

// One pass of the main loop at local time now; false when it asked the
// process to stop.
bool RunMainLoopPass(MainLoopState& state, const SystemTime& now);

}  // namespace mmsc
