// sender_start: starts a sender thread for every connection slot that has
// none.
//
// Contract:
//  - Connections are [KORVEL] Modem1, Modem2, ...; each has
//    GetConnectionSlotCount slots j = 1..n, slot (i, j) owning the lock file
//    <PrivateData>STATS/ROUTE-<i>-<j>.LCK while its thread lives.
//  - StartConnectionThreads(1) (start-up) probes Modem1..Modem201 whatever
//    the gaps, and on past 201 while keys keep being present;
//    StartConnectionThreads(0) (minute tick) stops at the first absent key.
//  - A slot whose lock is held is alive and left alone. A lock file nobody
//    holds is left over from an earlier thread or run: it is removed (a
//    file that cannot be removed keeps its slot without a thread) and the
//    slot gets a thread. Liveness is told by trying the lock only.
//  - From the minute tick, starting slot 1 of a connection sets
//    RoutingDbResetFlag.
//  - Only the main thread calls StartConnectionThreads.
#pragma once
#include <string>

namespace gw {

void StartConnectionThreads(int startup);
// The lock-file path of slot (i, j). The buffer form writes into out (at
// least 260 characters, cut there); the starter uses the text form, which
// has no length limit.
std::string ConnectionLockPath(unsigned i, unsigned j);
void GetConnectionLockPath(unsigned i, unsigned j, char* out);

}  // namespace gw
