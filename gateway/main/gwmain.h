// gwmain: start-up, the one-second main loop and shutdown of the
// gateway process.
//
// Contract: GatewayMain returns the process exit code: 0 after an orderly
// shutdown, -1 when the data folder ($VANTREL_HOME) cannot be made or
// written (before anything else, with the reason on standard error), when
// another copy runs, when the shared status area cannot
// be made, when the web listener thread cannot be started, or when its
// port cannot be had at start (then standard error and the event log say
// so, naming the port, the reason and the WebPort key, and no "service
// started." is reported). Connection lines the senders cannot use as meant
// are reported at start and after each change of KORVEL.INI
// (connection_check.h); they do not stop the program. The shared
// status area "ORVO_KORVEL_ShMem" (512 bytes): byte 0 asks for a stop,
// bytes 1-4 are set by the listeners (SetSharedStatusByte). Start-up,
// loop and shutdown run inside the program frame (program_frame.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/shared_status.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

int GatewayMain();

// Compares two restart-trigger texts case-insensitively in word-sort order
// (hyphens and apostrophes weigh only when all else is equal): < 0, 0, > 0.
int CompareWordSort(const std::string& a, const std::string& b);

// Reads [IPNotify] of MMSC.INI straight from the file (at most 16384
// bytes); true when it holds an entry.
bool ReadIPNotifySection();

// Makes RECV.FLG agree with every account's receive flag: present in the
// account's folder when the flag is set, absent otherwise. Returns the
// number of accounts seen, -1 when the user store cannot be opened.
int ReconcileRecvFlags();

// State of the one-second main loop between passes.
struct MainLoopState {
  int lastHour = -1;       // -1: the first pass always counts as a change
  int lastMinute = -1;
  int64_t iniWriteTime = 0;  // remembered KORVEL.INI time; 0 forces a first reload
  std::string restartTrigger;
};

// One pass of the main loop at local time now: hourly and minute work, the
// settings reload, the routing-database reset and the restart trigger.
// Returns false when the pass asked the process to stop.
bool RunMainLoopPass(MainLoopState& state, const SystemTime& now);

}  // namespace gw
