// Gastrov: WSP over a dial-up data connection and the sharing of a GSM modem
// between SMS and data use, built as the shared object "Gastrov.DLL" in the
// program folder and bound at run time (see bind.h). These are the
// exported C entry points (listed in gastrov_entries.h) and their function
// pointer types (<name>_t).
//
// Contract:
//  - WSPConnect, WSPRequest and WSPDisconnect speak WSP through a WAP
//    gateway on the caller's socket (wsp_session.h): the reply of
//    WSPRequest is HTTP-style text in a block the caller frees with GWfree.
//  - Dial-up data connections do not exist on this platform: WSPRasDial
//    returns 0 (connected) without a profile, and kGastrovNotAvailable (a
//    RAS-style code whose text WSPRasGetErrorString gives: "Dial-up data
//    connections are not available on this system") with one; hanging up
//    does nothing. The RAS helpers find no profiles, users or modems.
//  - ModemAllocate(name, waitSeconds, shutdownFlag) hands the named modem
//    (names compare without regard to case) to one holder at a time, across
//    the threads of a process and across processes: the holder keeps an
//    exclusive lock on <PrivateData>/MODEMLCK/<name>.LCK. It waits up to
//    waitSeconds (in 100 ms steps, ending early when *shutdownFlag becomes
//    non-zero) and returns a handle, or null when the modem stayed busy.
//    A waiter holds a shared lock on <name>.REQ meanwhile, which is how
//    ModemRequested(handle) tells the holder that someone waits.
//    ModemRelease(handle) gives the modem back and frees the handle. A
//    holder that dies releases the modem with its locks.
//  - ModemReset(name) cannot reach a device owned by the sender thread and
//    returns 0; ModemGetCIDForAPN and ModemDriverUpdateInitStrings find
//    nothing.
#pragma once
#include <atomic>
#include <cstddef>

#include "platform/base/entry_points.h"
#include "platform/gastrov/gastrov_entries.h"

inline constexpr int kGastrovNotAvailable = 797;

extern "C" {
typedef void* ModemHandle;
GASTROV_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}
GASTROV_ENTRY_POINTS(ENTRY_POINT_TYPE)
