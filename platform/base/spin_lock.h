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

// True once tryLock() succeeds within kLockSpins tries.
template <class TryLock>
bool TrySpinning(TryLock tryLock) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (tryLock()) return true;
    PauseCore();
  }
  return false;
}

template <class Lockable>
void LockSpinning(Lockable& m) {
  if (!TrySpinning([&m] { return m.try_lock(); })) m.lock();
}

template <class SharedLockable>
void LockSharedSpinning(SharedLockable& m) {
  if (!TrySpinning([&m] { return m.try_lock_shared(); })) m.lock_shared();
}

// Holds the lock (shared with kShared) for its scope.
template <class Lockable, bool kShared = false>
class SpinningLock {
 public:
  explicit SpinningLock(Lockable& m) : m_(m) {
    if constexpr (kShared)
      LockSharedSpinning(m_);
    else
      LockSpinning(m_);
  }
  ~SpinningLock() {
    if constexpr (kShared)
      m_.unlock_shared();
    else
      m_.unlock();
  }
  SpinningLock(const SpinningLock&) = delete;
  SpinningLock& operator=(const SpinningLock&) = delete;

 private:
  Lockable& m_;
};

template <class SharedLockable>
using SpinningSharedLock = SpinningLock<SharedLockable, true>;

}  // namespace platform
