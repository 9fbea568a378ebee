// events: Windows-style events and locks over the standard library.
//
// Contract: AutoResetEvent wakes one waiter per Set and resets itself;
// Wait returns true when signalled, false on time-out. CriticalSection is
// a recursive lock (as Windows critical sections are), used with
// std::lock_guard / std::unique_lock.
#pragma once
#include <condition_variable>
#include <mutex>

using CriticalSection = std::recursive_mutex;
using CSLock = std::lock_guard<std::recursive_mutex>;

class AutoResetEvent {
 public:
  void Set();
  void Reset();
  // timeoutMs < 0 waits forever.
  bool Wait(int timeoutMs);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};
