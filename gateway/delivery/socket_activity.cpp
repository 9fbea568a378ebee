// socket_activity: SMPP server socket registry (see socket_activity.h).
#include "gateway/delivery/socket_activity.h"

#include <new>
#include <vector>

#include "core/process_frame.h"
#include "gateway/delivery/send_gate.h"

namespace gw {

using namespace core;

namespace {
// This module's own lock.
CriticalSection& SocketActivityLock() {
  // The pointer is set once, on first use, and C++ guarantees that only one thread runs that
  // initialisation.
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

struct SocketActivityEntry {
  int socket;
  uint64_t lastActivity;
  int closing;
};

// Under SocketActivityLock().
std::vector<SocketActivityEntry>& Entries() {
  static std::vector<SocketActivityEntry>* entries = new std::vector<SocketActivityEntry>;
  return *entries;
}

// The returned pointer is good only while the caller still holds the lock: a later push_back may
// move the whole vector, and an unregister moves the last entry into the gap.
SocketActivityEntry* Find(int socket) {
  for (SocketActivityEntry& e : Entries())
    if (e.socket == socket) return &e;
  return nullptr;
}

}  // namespace

bool RegisterSocketActivity(int socket) {
  CSLock lock(SocketActivityLock());
  uint64_t now = TickCountMs();
  // Registering the same number twice keeps one entry and refreshes its tick; the closing mark
  // stays as it was.
  if (SocketActivityEntry* e = Find(socket)) {
    e->lastActivity = now;
    return true;
  }
  try {
    Entries().push_back({socket, now, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void UnregisterSocketActivity(int socket) {
  CSLock lock(SocketActivityLock());
  std::vector<SocketActivityEntry>& entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].socket == socket) {
      // The last entry fills the gap, so nothing is shifted and order is not kept: removing 5 from
      // 5, 7, 9 leaves 9, 7.
      entries[i] = entries.back();
      entries.pop_back();
      return;
    }
  }
}

void TouchSocketActivity(int socket) {
  CSLock lock(SocketActivityLock());
  // The tick is read under the lock, so a touch cannot store an older time over a newer one.
  if (SocketActivityEntry* e = Find(socket)) e->lastActivity = TickCountMs();
}

void MarkSocketClosing(int socket) {
  CSLock lock(SocketActivityLock());
  if (SocketActivityEntry* e = Find(socket)) e->closing = 1;
}

uint64_t GetSocketLastActivity(int socket) {
  CSLock lock(SocketActivityLock());
  SocketActivityEntry* e = Find(socket);
  return e ? e->lastActivity : 0;
}

int IsSocketClosing(int socket) {
  CSLock lock(SocketActivityLock());
  SocketActivityEntry* e = Find(socket);
  return e ? e->closing : 0;
}

}  // namespace gw
