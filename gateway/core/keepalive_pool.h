// keepalive_pool: the process-wide pool of idle kept-alive connections of
// the accounting callbacks.
//
// Contract:
//  - A first-in first-out list of heap entries, linked and unlinked under
//    the pool's own lock only; liveness tests, TLS calls and closing
//    happen outside the lock.
//  - SaveAccountingKeepAlive takes the slot's connection (the slot is left
//    empty): a live one goes to the tail, a dead one is closed.
//  - GetAccountingKeepAlive fills an empty slot from the head: dead entries
//    are closed and skipped; 1 with a live connection, 0 when the pool ran
//    empty.
//  - CloseAccountingKeepAlivePool empties the pool and closes every
//    connection in it (main, at shutdown, after the workers ended).
#pragma once
#include "gateway/core/http_client.h"

namespace gw {

struct KeepAliveSocketEntry {
  int sock;
  SSLSession session;
  std::string target;
  KeepAliveSocketEntry* next;
};

void SaveAccountingKeepAlive(KeepAliveSlot& slot);
int GetAccountingKeepAlive(KeepAliveSlot& slot);
void CloseAccountingKeepAlivePool();
// Entries in the pool now (tests and diagnostics).
unsigned AccountingKeepAliveCount();

}  // namespace gw
