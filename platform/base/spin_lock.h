// spin_lock: taking a lock whose holders keep it for well under a
// microsecond (a table look-up or insert) by trying it for a little while
// before sleeping on it.
//
// Contract:
//  - LockSpinning(m) / LockSharedSpinning(m) try the lock (exclusive or
//    shared) up to kLockSpins times, pausing the core between tries, then
//    wait for it as lock() / lock_shared() do. They return holding it.
//  - SpinningLock / SpinningSharedLock hold a lock so taken for their
//    scope, as std::lock_guard / std::shared_lock do.
//  - For locks that guard short work only: a waiter spins at most a few
//    microseconds, which is less than the two context switches a waiter
//    that sleeps at once costs, and no longer than that when the holder
//    was preempted.
//  - Any thread may use them, with any lock offering try_lock / lock (and
//    try_lock_shared / lock_shared for the shared forms).
#pragma once

namespace platform {

inline constexpr int kLockSpins = 64;

inline void PauseCore() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <class Lockable>
void LockSpinning(Lockable& m) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (m.try_lock()) return;
    PauseCore();
  }
  m.lock();
}

template <class SharedLockable>
void LockSharedSpinning(SharedLockable& m) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (m.try_lock_shared()) return;
    PauseCore();
  }
  m.lock_shared();
}

template <class Lockable>
class SpinningLock {
 public:
  explicit SpinningLock(Lockable& m) : m_(m) { LockSpinning(m_); }
  ~SpinningLock() { m_.unlock(); }
  SpinningLock(const SpinningLock&) = delete;
  SpinningLock& operator=(const SpinningLock&) = delete;

 private:
  Lockable& m_;
};

template <class SharedLockable>
class SpinningSharedLock {
 public:
  explicit SpinningSharedLock(SharedLockable& m) : m_(m) { LockSharedSpinning(m_); }
  ~SpinningSharedLock() { m_.unlock_shared(); }
  SpinningSharedLock(const SpinningSharedLock&) = delete;
  SpinningSharedLock& operator=(const SpinningSharedLock&) = delete;

 private:
  SharedLockable& m_;
};

}  // namespace platform
