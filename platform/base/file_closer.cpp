#include "platform/base/file_closer.h"
#include "platform/base/thread_tune.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Long enough to gather a batch at full rate, short enough that few
// descriptors wait.
constexpr auto kGather = std::chrono::milliseconds(2);
// Closer threads: a close that frees disk blocks may wait for the disk
// (a discard), so one batch waiting does not hold up the next. A device
// that discards takes many such waits at once: on an ext4 mounted with
// discard, removing files a minute old goes about 3,000/s on one thread,
// 9,000/s on four and 12,000/s on sixteen.
constexpr int kCloserThreads = 16;

struct Closer {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<int> pending;
  uint64_t handed = 0;  // descriptors handed over, ever
  uint64_t taken = 0;   // of those, taken by a closer thread
  // The batches being closed, each by the number of descriptors taken
  // before it: all handed before a point are closed once every one is
  // taken and no batch that began before the point is still open.
  std::multiset<uint64_t> closing;
  int started = 0;
};

// Never freed: the thread may still run while statics are destroyed.
Closer& C() {
  static Closer* c = new Closer;
  return *c;
}

void Run() {
  osf::SetThisThreadName("FileCloser");
  Closer& c = C();
  std::vector<int> mine;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(c.lock);
      c.wake.wait(g, [&] { return !c.pending.empty(); });
    }
    std::this_thread::sleep_for(kGather);
    std::multiset<uint64_t>::iterator batch;
    {
      std::lock_guard<std::mutex> g(c.lock);
      mine.swap(c.pending);
      batch = c.closing.insert(c.taken);
      c.taken += mine.size();
    }
    for (int fd : mine) ::close(fd);
    {
      std::lock_guard<std::mutex> g(c.lock);
      c.closing.erase(batch);
    }
    c.done.notify_all();
    mine.clear();
  }
}

bool StartLocked(Closer& c) {
  while (c.started < kCloserThreads) {
    try {
      std::thread(Run).detach();
    } catch (const std::system_error&) {
      break;  // fewer threads now: a later call tries again
    }
    ++c.started;
  }
  return c.started > 0;  // none: the caller closes
}

}  // namespace

void CloseFileLater(osf::File& file) {
  // A delete-on-close file is removed by its own close, at once.
  if (!file.IsOpen() || file.DeletesOnClose()) return file.Close();
  Closer& c = C();
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.pending.size() < kCloseLaterPending && StartLocked(c)) {
      wake = c.pending.empty();
      c.pending.push_back(file.Release());
      ++c.handed;
    }
  }
  if (wake) c.wake.notify_one();
  file.Close();  // still open only when it was not handed over
}

void FlushClosesForTest() {
  Closer& c = C();
  std::unique_lock<std::mutex> g(c.lock);
  uint64_t upTo = c.handed;
  c.done.wait(g, [&] { return c.taken >= upTo && (c.closing.empty() || *c.closing.begin() >= upTo); });
}

}  // namespace platform
