// signals: console control events and fatal signals.
//
// Contract: InstallConsoleSignals blocks SIGINT, SIGTERM and SIGHUP in the
// calling thread (call it before starting any thread, so every thread
// inherits the mask) and starts one watcher thread that waits for them and
// calls handler with the Windows console event number: SIGINT -> 0
// (Ctrl-C), SIGHUP -> 2 (close), SIGTERM -> 6 (shutdown). The handler runs
// on an ordinary thread, so it may log.
//
// InstallFatalSignalHandlers sets handlers for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT that run handler on an alternate stack;
// EnsureAltSignalStack gives the calling thread its own alternate stack
// (call it at the start of every thread; an alternate stack already in
// place of at least 64 KiB is kept, a smaller one is replaced and put back
// when the thread ends). The handler must use only async-signal-safe calls
// and must not return (it ends the process); should it return, the signal
// takes its default action.
//
// Under AddressSanitizer no ASAN_OPTIONS are needed: our sigaction, made
// after the runtime started, replaces its handlers (allow_user_segv_handler
// is on by default), and the runtime's own per-thread alternate stack is
// large enough to be kept.
#pragma once

using ConsoleEventHandler = int (*)(unsigned event);
using FatalSignalHandler = void (*)(int sig);

void InstallConsoleSignals(ConsoleEventHandler handler);
void InstallFatalSignalHandlers(FatalSignalHandler handler);
// Async-signal-safe, for a fatal-signal handler: ends the process with
// exitCode (_exit) after seconds, whatever the handler is stuck on.
void ArmFatalExitDeadline(unsigned seconds, int exitCode);
void EnsureAltSignalStack();
