#include "platform/base/file_closer.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Long enough to gather a batch at full rate, short enough that few
// descriptors wait.
constexpr auto kGather = std::chrono::milliseconds(2);

struct Closer {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<int> pending;
  uint64_t handed = 0;  // descriptors handed over, ever
  uint64_t closed = 0;  // of those, closed
  bool started = false;
};

// Never freed: the thread may still run while statics are destroyed.
Closer& C() {
  static Closer* c = new Closer;
  return *c;
}

void Run() {
  Closer& c = C();
  std::vector<int> mine;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(c.lock);
      c.wake.wait(g, [&] { return !c.pending.empty(); });
    }
    std::this_thread::sleep_for(kGather);
    {
      std::lock_guard<std::mutex> g(c.lock);
      mine.swap(c.pending);
    }
    for (int fd : mine) ::close(fd);
    {
      std::lock_guard<std::mutex> g(c.lock);
      c.closed += mine.size();
    }
    c.done.notify_all();
    mine.clear();
  }
}

bool StartLocked(Closer& c) {
  if (c.started) return true;
  try {
    std::thread(Run).detach();
  } catch (const std::system_error&) {
    return false;  // no thread now: the caller closes, a later call tries again
  }
  c.started = true;
  return true;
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
  c.done.wait(g, [&] { return c.closed >= upTo; });
}

}  // namespace platform
