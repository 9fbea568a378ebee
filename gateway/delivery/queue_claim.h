// queue_claim: the queue files sender threads are dealing with right now,
// from the look at a listed name until its scan step ends (by then a
// submit waiting in a window is held there), or while a sender's
// read-ahead holds the file for it. Slots walking one folder in the same
// order (the binds of one connection) pass over each other's current file
// without an open that its lock would refuse.
//
// Contract:
//  - A claim is in memory only: the lock on the file stays what keeps a
//    message from two senders. Paths are compared as spelled.
//  - QueueFileClaim(path) claims path unless another claim holds it
//    (Held() false then). The claim ends with the object; a moved-from
//    claim holds nothing. Any thread; one claim is used by one thread at a
//    time.
#pragma once
#include <string>

namespace gw {

class QueueFileClaim {
 public:
  explicit QueueFileClaim(const std::string& path);
  QueueFileClaim() = default;
  ~QueueFileClaim();
  QueueFileClaim(QueueFileClaim&& other) noexcept;
  QueueFileClaim& operator=(QueueFileClaim&& other) noexcept;
  QueueFileClaim(const QueueFileClaim&) = delete;
  QueueFileClaim& operator=(const QueueFileClaim&) = delete;
  // False: another sender is at this file now.
  bool Held() const { return held_; }

 private:
  void Release();
  std::string path_;  // a copy: the message may be moved on (into a window) before the claim ends
  bool held_ = false;
};

}  // namespace gw
