// socket_activity: the registry of the SMPP server's client sockets, with
// the tick of each socket's last activity and whether it is closing.
//
// Contract:
//  - One entry per registered socket, under the socket-activity lock.
//    Ticks are 64-bit milliseconds (TickCountMs, send_gate.h).
//  - RegisterSocketActivity: registers with the current tick, or refreshes
//    the tick of a socket already registered; false only when memory ran
//    out. UnregisterSocketActivity drops the entry.
//  - Touch / MarkClosing on an unregistered socket do nothing; the getters
//    give 0 for one.
#pragma once
#include <cstdint>

namespace gw {

bool RegisterSocketActivity(int socket);
void UnregisterSocketActivity(int socket);
void TouchSocketActivity(int socket);
void MarkSocketClosing(int socket);
uint64_t GetSocketLastActivity(int socket);
int IsSocketClosing(int socket);

}  // namespace gw
