// keepalive_pool: pools of kept-alive connections (see keepalive_pool.h).
#include "core/keepalive_pool.h"

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/process_frame.h"

namespace core {

namespace {

// Never destroyed: threads may outlive main.
KeepAlivePool& AccountingPool() {
  static KeepAlivePool* pool = new KeepAlivePool;
  return *pool;
}

KeepAliveSocketEntry* TakeHead(KeepAlivePool& pool) {
  std::lock_guard<std::mutex> lock(pool.lock);
  KeepAliveSocketEntry* e = pool.head;
  if (!e) return nullptr;
  pool.head = e->next;
  // Without this, tail would point at the entry the caller is about to delete, and the next
  // SaveKeepAlive would link onto freed memory.
  if (!pool.head) pool.tail = nullptr;
  --pool.count;
  return e;
}

}  // namespace

void SaveKeepAlive(KeepAlivePool& pool, KeepAliveSlot& slot) {
  if (slot.sock < 0) return;
  if (!IsSocketAlive(slot.sock)) {
    CloseKeepAliveSlot(slot);
    return;
  }
  auto* e = new KeepAliveSocketEntry{slot.sock, slot.session, std::move(slot.target), nullptr};
  // The entry owns the connection from here on. Emptying the slot keeps a later CloseKeepAliveSlot
  // on it from closing a pooled socket.
  slot.sock = -1;
  slot.session = nullptr;
  slot.target.clear();
  std::lock_guard<std::mutex> lock(pool.lock);
  if (pool.tail)
    pool.tail->next = e;
  else
    pool.head = e;
  pool.tail = e;
  ++pool.count;
}

int GetKeepAlive(KeepAlivePool& pool, KeepAliveSlot& slot, const char* tag) {
  // A connection still held by the slot would be lost when the slot is overwritten below.
  CloseKeepAliveSlot(slot);
  // The lock is held per entry, not for the whole search, so other threads can use the pool
  // between tests. With dead, dead, live queued, two are closed and the third is returned.
  while (KeepAliveSocketEntry* e = TakeHead(pool)) {
    KeepAliveSlot taken;
    taken.sock = e->sock;
    taken.session = e->session;
    taken.target = std::move(e->target);
    delete e;
    if (!IsSocketAlive(taken.sock)) {
      WriteDebugLog(tag, "Closing keep-alive socket");
      CloseKeepAliveSlot(taken);
      continue;
    }
    WriteDebugLog(tag, "Re-using keep-alive socket");
    slot = std::move(taken);
    return 1;
  }
  return 0;
}

void CloseKeepAlivePool(KeepAlivePool& pool) {
  // Ends at the first moment the pool is empty; a connection saved after that stays open, so the
  // saving threads must have finished.
  while (KeepAliveSocketEntry* e = TakeHead(pool)) {
    KeepAliveSlot taken;
    taken.sock = e->sock;
    taken.session = e->session;
    delete e;
    CloseKeepAliveSlot(taken);
  }
}

unsigned KeepAliveCount(KeepAlivePool& pool) {
  // The number may be out of date once the lock is released.
  std::lock_guard<std::mutex> lock(pool.lock);
  return pool.count;
}

void SaveAccountingKeepAlive(KeepAliveSlot& slot) { SaveKeepAlive(AccountingPool(), slot); }
int GetAccountingKeepAlive(KeepAliveSlot& slot) {
  return GetKeepAlive(AccountingPool(), slot, "GetAccountingKeepAlive");
}
void CloseAccountingKeepAlivePool() { CloseKeepAlivePool(AccountingPool()); }
unsigned AccountingKeepAliveCount() { return KeepAliveCount(AccountingPool()); }

}  // namespace core
