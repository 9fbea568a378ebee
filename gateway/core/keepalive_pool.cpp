// keepalive_pool: the accounting keep-alive pool (see keepalive_pool.h).
#include "gateway/core/keepalive_pool.h"

#include "gateway/core/debug_log.h"
#include "gateway/core/process_frame.h"

namespace gw {

namespace {
// This module's own lock.
CriticalSection& KeepAlivePoolLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// A first-in, first-out list guarded by KeepAlivePoolLock. Head and tail are both null when it is
// empty, and g_count matches the number of linked entries.
KeepAliveSocketEntry* g_head = nullptr;
KeepAliveSocketEntry* g_tail = nullptr;
unsigned g_count = 0;

// Unlinks the oldest entry and hands it to the caller, who must delete it. Sockets are then
// checked and closed without holding the lock.
KeepAliveSocketEntry* TakeHead() {
  CSLock lock(KeepAlivePoolLock());
  KeepAliveSocketEntry* e = g_head;
  if (!e) return nullptr;
  g_head = e->next;
  // Otherwise the next save would append to an entry already deleted.
  if (!g_head) g_tail = nullptr;
  --g_count;
  return e;
}

}  // namespace

void SaveAccountingKeepAlive(KeepAliveSlot& slot) {
  if (slot.sock < 0) return;
  if (!IsSocketAlive(slot.sock)) {
    CloseKeepAliveSlot(slot);
    return;
  }
  auto* e = new KeepAliveSocketEntry{slot.sock, slot.session, std::move(slot.target), nullptr};
  // The pool entry now owns the socket and session, so the slot is emptied to keep its holder from
  // closing them.
  slot.sock = -1;
  slot.session = nullptr;
  slot.target.clear();
  CSLock lock(KeepAlivePoolLock());
  if (g_tail)
    g_tail->next = e;
  else
    g_head = e;
  g_tail = e;
  ++g_count;
}

// Closes whatever the slot holds, then discards dead entries until a live one turns up; returns 0
// once the pool is empty.
int GetAccountingKeepAlive(KeepAliveSlot& slot) {
  CloseKeepAliveSlot(slot);
  while (KeepAliveSocketEntry* e = TakeHead()) {
    KeepAliveSlot taken;
    taken.sock = e->sock;
    taken.session = e->session;
    taken.target = std::move(e->target);
    delete e;
    if (!IsSocketAlive(taken.sock)) {
      WriteDebugLog("GetAccountingKeepAlive", "Closing keep-alive socket");
      CloseKeepAliveSlot(taken);
      continue;
    }
    WriteDebugLog("GetAccountingKeepAlive", "Re-using keep-alive socket");
    slot = std::move(taken);
    return 1;
  }
  return 0;
}

void CloseAccountingKeepAlivePool() {
  while (KeepAliveSocketEntry* e = TakeHead()) {
    KeepAliveSlot taken;
    taken.sock = e->sock;
    taken.session = e->session;
    delete e;
    CloseKeepAliveSlot(taken);
  }
}

unsigned AccountingKeepAliveCount() {
  CSLock lock(KeepAlivePoolLock());
  return g_count;
}

}  // namespace gw
