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
// (call it at the start of every thread). The handler must use only
// async-signal-safe calls and must not return (it ends the process).
#pragma once

using ConsoleEventHandler = int (*)(unsigned event);
using FatalSignalHandler = void (*)(int sig);

void InstallConsoleSignals(ConsoleEventHandler handler);
void InstallFatalSignalHandlers(FatalSignalHandler handler);
void EnsureAltSignalStack();
