// process_frame: process-wide state every part of the gateway rests on.
//
// Contract:
//  - ShutdownFlag goes 0 -> 1 once and is never cleared; every loop polls it.
//  - ActiveThreadCount counts running worker threads. StartWorkerThread
//    counts the thread before it is created (so a shutdown wait can never
//    miss a thread that has not yet run) and runs body inside the worker
//    frame: thread number registered, own alternate signal stack, and on
//    exit the number released and the count decremented.
//  - AssignThreadNumber and ReleaseThreadNumber register the calling thread
//    in the thread registry (thread_registry.h: its number is shown in
//    debug lines) and write the debug2 line of it.
//  - The heap wrappers (GWmalloc, GWfree) live in util/gwmem.h.
//  - HandlerRoutine is the console event handler; UnhandledExceptionFilter
//    is the fatal-signal handler (EXCEPT.LOG once unless the program's
//    options leave it out, one debug line, then exit 45233 within
//    kExceptionDeadlineSeconds whatever happens); it makes only
//    async-signal-safe calls, the local time coming from the zone's offsets
//    noted by InstallProcessHandlers.
//  - Locks: each module owns the lock of its own shared state (a function-
//    local static that is never destroyed); the frame knows none of them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/thread_registry.h"
#include "core/util/gwmem.h"
#include "platform/base/events.h"

namespace core {

inline constexpr int kExceptionExitCode = 45233;

extern std::atomic<int> ShutdownFlag;
extern std::atomic<int> ActiveThreadCount;


int AssignThreadNumber(const char* description);
int ReleaseThreadNumber();

void IncrementActiveThreadCount();
void DecrementActiveThreadCount();

// Sleeps ms in steps of at most 100 ms, returning early once ShutdownFlag
// is set.
void SleepWatchingShutdown(uint64_t ms);

// Starts a detached worker thread named name running body in the worker
// frame (the system is given the name too). False when the thread could not
// be created (the count is undone).
bool StartWorkerThread(const char* name, std::function<void()> body);

// Threads that take messages in (web requests, SMPP client sessions) run
// this many nice levels below the rest, so that under load the threads that
// send the queue on get the processor first and the queue does not grow
// behind an intake that outruns them. With a processor to spare nothing is
// slower. At 8 levels a saturated machine still took requests faster than
// one connection sent them (end to end 0.83-0.92x the request rate); at 12
// the two keep pace (0.97-1.0x) at the same end-to-end rate, the requests
// waiting a little longer for the processor instead.
inline constexpr int kIntakeThreadNiceSteps = 12;
// Lowers the calling intake thread (osf::LowerThisThreadPriority).
void LowerIntakeThreadPriority();

// Console control handler: events 0, 1, 2 and 6 start the shutdown.
int HandlerRoutine(unsigned event);
// Fatal-signal handler; never returns.
[[noreturn]] void UnhandledExceptionFilter(int sig);
// What the fatal-signal handler writes: the gateway keeps EXCEPT.LOG and
// SMSDEBUG.LOG; mmsc writes no EXCEPT.LOG and its line goes to MMSCDEBUG.LOG.
struct ProcessHandlerOptions {
  const char* debugLogName = "SMSDEBUG.LOG";
  bool exceptionLog = true;
};
// Installs both handlers (main calls it once, before starting threads).
void InstallProcessHandlers(const ProcessHandlerOptions& options = {});

// Clean-up hooks the exception filter runs before ending the process (for
// instance ending PHP worker processes). Set at start-up by the modules
// that own them; each must be async-signal-safe (no locks, no heap). The
// filter arms a hard exit deadline first, so a hook that blocks all the
// same cannot keep the process from ending with its crash code. The SQL
// stores need no hook: what they committed is durable without a close.
extern void (*ExceptionCleanupHooks[4])();
inline constexpr unsigned kExceptionDeadlineSeconds = 5;

}  // namespace core
