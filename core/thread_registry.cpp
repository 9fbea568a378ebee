// thread_registry: registered threads (see thread_registry.h).
#include "core/thread_registry.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "platform/base/events.h"

namespace core {

namespace {

// This module's own lock, taken only to claim a slot.
CriticalSection& ThreadRegistryLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}

struct ThreadRegistrySlot {
  // 0 marks a free slot.
  std::atomic<pthread_t> threadId{0};
  char description[124];
};

ThreadRegistrySlot g_registry[kThreadRegistrySize];

int FindSlot(pthread_t self) {
  // Needs no lock: a thread looks only for its own id, which it stored itself.
  for (int i = 0; i < kThreadRegistrySize; ++i) {
    if (g_registry[i].threadId.load(std::memory_order_relaxed) == self) return i;
  }
  return -1;
}

}  // namespace

void ClearThreadRegistry() {
  for (auto& slot : g_registry) {
    slot.threadId.store(0);
    slot.description[0] = '\0';
  }
}

int TakeThreadSlot(const char* description) {
  pthread_t self = pthread_self();
  int slot = -1;
  {
    CSLock lock(ThreadRegistryLock());
    for (int i = 0; i < kThreadRegistrySize; ++i) {
      // Test and store happen under one lock, so two threads cannot claim the same slot.
      if (g_registry[i].threadId.load() == 0) {
        g_registry[i].threadId.store(self);
        slot = i;
        break;
      }
    }
  }
  if (slot < 0) return 0;
  // Written outside the lock, as the slot already belongs to this thread; text is cut to 99
  // characters.
  snprintf(g_registry[slot].description, 100, "%s", description ? description : "");
  return slot + 1;
}

int FreeThreadSlot() {
  int slot = FindSlot(pthread_self());
  if (slot < 0) return 0;
  // Emptied before the id is released; afterwards a new owner may already have written its own
  // text here.
  g_registry[slot].description[0] = '\0';
  g_registry[slot].threadId.store(0);
  return slot + 1;
}

int GetThreadNumber() {
  int slot = FindSlot(pthread_self());
  return slot < 0 ? 0 : slot + 1;
}

const char* GetThreadDescription() {
  int slot = FindSlot(pthread_self());
  // Points into the registry itself, so the text changes once the slot is freed or reused.
  return slot < 0 ? "" : g_registry[slot].description;
}

}  // namespace core
