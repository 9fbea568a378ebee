// queue_claim: the queue files sender threads are at (see queue_claim.h).
#include "gateway/delivery/queue_claim.h"

#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace gw {

namespace {

// Keeps the claimed paths in 16 sets, each under its own lock; a path's hash picks its set, so
// claiming and releasing one path meet at the same lock.
struct Shard {
  std::mutex lock;
  std::unordered_set<std::string> paths;
};

Shard& ShardOf(const std::string& path) {
  static auto* shards = new Shard[16];  // never freed: threads may outlive main
  return shards[std::hash<std::string>{}(path) % 16];
}

}  // namespace

QueueFileClaim::QueueFileClaim(const std::string& path) : path_(path) {
  Shard& shard = ShardOf(path_);
  std::lock_guard<std::mutex> g(shard.lock);
  // A path already in the set makes second false, so the later claim is refused without waiting
  // for the first to end.
  held_ = shard.paths.insert(path_).second;
}

QueueFileClaim::~QueueFileClaim() { Release(); }

QueueFileClaim::QueueFileClaim(QueueFileClaim&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

QueueFileClaim& QueueFileClaim::operator=(QueueFileClaim&& other) noexcept {
  if (this != &other) {
    // Must run before path_ is overwritten, or the old path would stay claimed.
    Release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void QueueFileClaim::Release() {
  // A refused or moved-from claim stops here; erasing would end the claim of whoever holds the
  // path.
  if (!held_) return;
  held_ = false;
  Shard& shard = ShardOf(path_);
  std::lock_guard<std::mutex> g(shard.lock);
  shard.paths.erase(path_);
}

}  // namespace gw
