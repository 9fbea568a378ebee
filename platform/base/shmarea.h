// shmarea: the 512-byte named shared status area of a program.
//
// Contract: SharedAreaCreate makes (or reuses) POSIX shared memory named
// name (e.g. "/ORVO_KORVEL_ShMem", plus the VANTREL_INSTANCE suffix when
// that variable is set, so that tests can run several copies) and takes an
// exclusive lock held for the life of the process. When the lock is held by
// another live process the result is kShmAlreadyExists: the single-instance
// test. A crash releases the lock, so a restart is never blocked.
// SharedAreaOpen maps an existing area without the lock (for the control
// command and status readers). The object itself is never unlinked by the
// holder (a newcomer must find the same object while the holder lives);
// SharedAreaRemove is for clean-up by tests and tools.
// The lock belongs to the open file description: a fork()ed child shares
// it, a spawned program does not (the descriptor is close-on-exec).
#pragma once
#include <cstdint>
#include <string>

constexpr int kShmAlreadyExists = -2;
constexpr size_t kSharedAreaSize = 512;

struct SharedArea {
  int fd = -1;
  volatile uint8_t* bytes = nullptr;
  // Set by SharedAreaCreate when the area exists but could not be mapped.
  bool mapFailed = false;
};

// The full object name for a base name, with the instance suffix.
std::string SharedAreaName(const char* baseName);
// 0, kShmAlreadyExists, or an errno value for a creation failure.
int SharedAreaCreate(const char* baseName, SharedArea& out);
// 0 or an errno value.
int SharedAreaOpen(const char* baseName, SharedArea& out);
void SharedAreaClose(SharedArea& area);
// Unlinks the object (true when gone).
bool SharedAreaRemove(const char* baseName);
// True while a live process holds the single-instance lock.
bool SharedAreaIsHeld(const char* baseName);
