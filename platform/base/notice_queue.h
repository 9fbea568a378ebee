// notice_queue: reading an inotify notice queue, for the modules that keep
// one of their own (path_watch, name_feed).
//
// Contract:
//  - ReadNoticeQueue(fd, buf, size, batch) reads the non-blocking queue fd
//    into buf and hands each read's whole notices to batch(notices), in
//    order; it stops at a read that found the queue empty or left
//    room in buf for the largest notice (the queue was empty then, and
//    what comes after is the next reader's). Reading on until no notice is
//    left would, while files are made all the time, take a notice or two
//    per system call for as long as they keep coming.
//  - Returns whether any notice was read. The caller serialises readers.
#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

namespace osf {

// The whole notices of one read.
class NoticeSpan {
 public:
  NoticeSpan(const char* data, size_t size) : data_(data), size_(size) {}
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (size_t at = 0; at + sizeof(inotify_event) <= size_;) {
      const auto* e = reinterpret_cast<const inotify_event*>(data_ + at);
      fn(*e);
      at += sizeof(inotify_event) + e->len;
    }
  }

 private:
  const char* data_;
  size_t size_;
};

template <typename Batch>
bool ReadNoticeQueue(int fd, char* buf, size_t size, Batch&& batch) {
  constexpr size_t kLargestNotice = sizeof(inotify_event) + NAME_MAX + 1;
  bool took = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n <= 0) return took;
    took = true;
    batch(NoticeSpan(buf, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) + kLargestNotice > size) continue;
    return took;
  }
}

}  // namespace osf
