// program_frame: what the gateway's and mmsc's mains both do around their
// own steps: the process handlers, the single instance, the one-second
// loop, the wait for the worker threads and the end of the shutdown.
//
// Contract:
//  - Only a program's main calls these, on its own thread, in this order:
//    InstallProgramHandlers, ClaimSingleInstance, RunProgramLoop,
//    WaitForWorkerThreads, AnnounceProgramStop, EndProgramFrame.
//  - ClaimSingleInstance creates the program's shared status area
//    (ProgramSharedArea(), 512 bytes, zeroed) and holds it for the life of
//    the process. False when another copy runs ("<banner> is already
//    active on this workstation.") or the area cannot be made ("Error <n>
//    creating|opening shared memory area!"), each on standard error; the
//    main then ends with -1.
//  - RunProgramLoop calls pass with the local time once a second until the
//    shutdown flag is set, byte 0 of the area asks for a stop, or pass
//    returns false. It does not set the shutdown flag.
//  - ReleaseSingleInstance removes the area's name while its lock is still
//    held (removed after the lock is let go, it could take away the area of
//    a new copy that has just started) and closes it. EndProgramFrame does
//    that and writes the closing line on standard error.
#pragma once
#include <functional>

#include "core/process_frame.h"
#include "platform/base/sysclock.h"

namespace core {

struct ProgramIdentity {
  const char* banner;          // kVersionBanner or kMMSCVersionBanner
  const char* sharedAreaName;  // "/ORVO_KORVEL_ShMem", "/ORVO_MMSC_ShMem"
  const char* closingLine;     // written last on standard error, as given
};

// The console handler and the fatal-signal handler; the thread registry
// emptied.
void InstallProgramHandlers(const ProcessHandlerOptions& handlers);
bool ClaimSingleInstance(const ProgramIdentity& program);
void RunProgramLoop(const std::function<bool(const SystemTime& now)>& pass);
// Waits until no worker thread runs, looking every stepMs.
void WaitForWorkerThreads(unsigned stepMs);
// The "<banner> service stopped." event and the debug line before the logs
// close.
void AnnounceProgramStop(const ProgramIdentity& program);
void ReleaseSingleInstance(const ProgramIdentity& program);
void EndProgramFrame(const ProgramIdentity& program);

}  // namespace core
