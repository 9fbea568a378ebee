// events: the auto-reset event (see events.h).
#include "platform/base/events.h"

#include <chrono>

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lk(m_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lk(m_);
  signalled_ = false;
}

bool AutoResetEvent::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_);
  if (timeoutMs < 0) {
    cv_.wait(lk, [this] { return signalled_; });
  } else {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!cv_.wait_until(lk, until, [this] { return signalled_; })) return false;
  }
  signalled_ = false;  // the one waiter that saw it takes it
  return true;
}
