// sender_thread: ThreadProcessModem, the sender thread of one connection
// slot.
//
// Contract:
//  - ThreadProcessModem(senderSlot) runs inside the worker frame (started
//    by StartSenderThread). senderSlot is "<lock path>,<i>,<j>" from
//    GWmalloc, freed by the thread; i and j are read only when both commas
//    are there, else both stay 0. Null (or i = 0) makes the local-routing
//    thread "SDKLINK - VirtualSMSC", which holds no lock file.
//  - The thread holds its lock file (created always, read-write, read
//    sharing only, delete on close) for as long as it lives; when the file
//    cannot be created another thread owns the slot and this one ends.
//  - Outer loop, while no shutdown and a restart is due: the name from
//    [KORVEL] Modem<i> (empty ends the thread), backup waiting, then the
//    kind's connection cycle with its settings record; a slot above the
//    connection's slot count (for SMPP: of the record read) ends the
//    thread there.
//  - Connection cycle: connect; a failure counts, writes the "System"
//    SMSOUT line, the debug line and the .ERR file; a success deletes the
//    .ERR file, raises the "resolved" notice once when the failure notice
//    was raised, and zeroes the count. Back-off: SMPP, UCP and CIMD wait
//    at least one failure step also after a lost link; the other kinds
//    wait one step with a count of 0. With n > 0 failures the next try is
//    at GetInitRetryTime(n) (modems at most 6000 s away), and the third
//    failure in a row raises the failure notice, once per error state.
//  - Every wait is made of steps of Waits().senderStepMs (1 s; backup
//    waits two steps) that end early on shutdown, restart or end of the
//    slot; each back-off step runs the reload checks.
//  - The thread drives its connection through the kind chosen for its
//    name (sender_kinds.h: the seam types and the table of kinds).
#pragma once
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

void ThreadProcessModem(char* senderSlot);
// Starts ThreadProcessModem in the worker frame; the slot text is freed
// when the thread cannot be started. Null starts the local-routing thread.
bool StartSenderThread(char* senderSlot);

// Test hook: makes the thread of slot (i, j) end at its next step, as if
// it had died.
void RequestSenderSlotEnd(unsigned connectionIndex, unsigned slotIndex);

}  // namespace gw
