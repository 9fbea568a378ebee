// published: a small options record a program's main sets at start and at
// every reload, read by any thread.
//
// Contract:
//  - Get() returns the newest record set (a value-initialised one before
//    the first Set). What it returns is never freed: every record set is
//    kept for the life of the process (reloads are rare and the records
//    small), so a reader may keep the reference for its whole pass.
//  - Set() may be called from any thread; reads take one atomic load.
//  - Slots are made with new and never destroyed, so worker threads may
//    still read while the process exits.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace core {

template <class T>
class Published {
 public:
  const T& Get() const { return *current_.load(std::memory_order_acquire); }
  void Set(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::make_unique<const T>(value));
    current_.store(kept_.back().get(), std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<const T>> kept_;
  const T initial_{};
  std::atomic<const T*> current_{&initial_};
};

}  // namespace core
