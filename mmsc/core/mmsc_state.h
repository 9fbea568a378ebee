// mmsc_state: process-wide state of the MMS service centre that main sets
// and the worker threads read, and its three keep-alive pools.
//
// Contract:
//  - SSLServerCertReady: TLS is ready (SarvekTLSReady, platform/sarvek) and
//    a server certificate exists. Set by main before the workers start.
//  - ListenSocketSlots: the listening sockets the listener threads publish
//    (web, SSL web, SMTP, POP3, dynamic web; -1 while not listening).
//  - CurrentWebPort: the port the web server serves on, for the links it
//    hands out: the web port while it listens, else the dynamic port (0
//    before either listens). Written by the web listeners.
//  - MMSCUserCount: accounts in the MMSC user store, refreshed by main at
//    start and every minute.
//  - The keep-alive pools of the SMS accounting, MMS accounting and MMS
//    routing callbacks (keepalive_pool.h); main empties them at shutdown.
//  - Any thread may read; the atomics need no lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/keepalive_pool.h"

namespace mmsc {

enum ListenSlot : int { kWebSlot = 0, kSSLWebSlot, kSMTPSlot, kPOP3Slot, kDynamicWebSlot, kListenSlotCount };

extern std::atomic<int> SSLServerCertReady;
extern std::atomic<int> MMSCUserCount;
extern std::atomic<uint16_t> CurrentWebPort;
extern std::atomic<int> ListenSocketSlots[kListenSlotCount];

core::KeepAlivePool& SmsAccountingKeepAlivePool();
core::KeepAlivePool& MmsAccountingKeepAlivePool();
core::KeepAlivePool& MmsRoutingKeepAlivePool();

}  // namespace mmsc
