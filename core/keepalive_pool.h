// keepalive_pool: process-wide pools of idle kept-alive connections (the
// gateway's accounting callbacks; mmsc's SMS accounting, MMS accounting and
// MMS routing callbacks).
//
// Contract:
//  - A pool is a first-in first-out list of heap entries, linked and
//    unlinked under the pool's own lock only; liveness tests, TLS calls and
//    closing happen outside the lock. A pool lives for the whole process.
//  - SaveKeepAlive takes the slot's connection (the slot is left empty): a
//    live one goes to the tail, a dead one is closed.
//  - GetKeepAlive fills an empty slot from the head: dead entries are
//    closed and skipped; 1 with a live connection, 0 when the pool ran
//    empty. Its debug lines carry the caller's tag.
//  - CloseKeepAlivePool empties the pool and closes every connection in it
//    (main, at shutdown, after the workers ended).
//  - The Accounting forms work on the gateway's one pool.
#pragma once
#include <mutex>

#include "core/http_client.h"

namespace core {

struct KeepAliveSocketEntry {
  int sock;
  SSLSession session;
  std::string target;
  KeepAliveSocketEntry* next;
};

struct KeepAlivePool {
  std::mutex lock;
  KeepAliveSocketEntry* head = nullptr;
  KeepAliveSocketEntry* tail = nullptr;
  unsigned count = 0;
};

void SaveKeepAlive(KeepAlivePool& pool, KeepAliveSlot& slot);
int GetKeepAlive(KeepAlivePool& pool, KeepAliveSlot& slot, const char* tag);
void CloseKeepAlivePool(KeepAlivePool& pool);
unsigned KeepAliveCount(KeepAlivePool& pool);

void SaveAccountingKeepAlive(KeepAliveSlot& slot);
int GetAccountingKeepAlive(KeepAliveSlot& slot);
void CloseAccountingKeepAlivePool();
// Entries in the pool now (tests and diagnostics).
unsigned AccountingKeepAliveCount();

}  // namespace core
