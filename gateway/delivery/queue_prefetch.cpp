// queue_prefetch: a sender's read-ahead (see queue_prefetch.h).
#include "gateway/delivery/queue_prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "gateway/core/queue_file.h"
#include "platform/base/signals.h"
#include "platform/base/spin_lock.h"
#include "platform/base/thread_tune.h"

namespace gw {

namespace {

enum class SlotState { kWaiting, kBusy, kReady, kNone };

// Made and removed by the sender only (a deque keeps the others in place);
// state is written under the lock, and read without it by a sender that
// waits for a busy slot.
struct Slot {
  Slot(size_t at, std::string n) : position(at), name(std::move(n)) {}
  size_t position;
  std::string name;
  std::atomic<SlotState> state{SlotState::kWaiting};
  std::optional<PrefetchedFile> got;
  std::chrono::steady_clock::time_point readyAt{};
};

// A file read ahead that its sender has not come back for within this
// long is given back by the helper: a sender that waits (a full window, a
// slow SMSC) keeps no files from the other slots.
constexpr std::chrono::milliseconds kKeepUntaken{100};

// A fetch takes some microseconds: a sender that came to the slot the
// helper is at spins that long before it sleeps.
constexpr int kSpinsBeforeSleep = 4000;

void SpinWhileBusy(const Slot& slot) {
  for (int i = 0; i < kSpinsBeforeSleep && slot.state.load(std::memory_order_acquire) == SlotState::kBusy; ++i)
    platform::PauseCore();
}

// The file at folderPath + name, as the sender would open it: through the
// folder when it is held open, else by path; nullopt when it is claimed,
// not there or cannot be read (the sender's own try then deals with it).
std::optional<PrefetchedFile> Fetch(const osf::Folder* folder, const std::string& folderPath,
                                    const std::string& name) {
  std::string path = folderPath + name;
  PrefetchedFile got{QueueFileClaim(path), {}};
  if (!got.claim.Held()) return std::nullopt;
  if (std::optional<OpenQueueFile> kept = TakeOpenQueueFile(path)) {
    got.open = std::move(*kept);
    return got;
  }
  osf::File& file = got.open.file;
  const unsigned access = osf::kReadWrite | osf::kRegularOnly;
  int err = folder ? osf::OpenFileAt(*folder, name, path, access, osf::kShareRead, osf::kOpenExisting, false, file)
                   : osf::OpenFile(path, access, osf::kShareRead, osf::kOpenExisting, false, file);
  if (err != 0 || !ReadQueueFileText(file, got.open.text)) return std::nullopt;
  return got;
}

}  // namespace

class QueuePrefetch {
 public:
  ~QueuePrefetch() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Names(const std::shared_ptr<const void>& walk, const std::shared_ptr<const osf::Folder>& folder,
             const std::string& folderPath,
             size_t from, std::vector<std::string> names) {
    if (walk != walk_ || folder != folder_ || folderPath != folderPath_) {
      Drop();
      std::lock_guard<std::mutex> g(lock_);
      folder_ = folder;
      folderPath_ = folderPath;
    }
    walk_ = walk;
    askedTo_ = from + names.size();
    bool any = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        slots_.emplace_back(from + i, std::move(names[i]));
        any = true;
      }
    }
    if (!any) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    work_.notify_one();
  }

  size_t Resume(const std::shared_ptr<const void>& walk) {
    if (!walk || walk != walk_) return 0;
    if (kept_) credit_ = std::min(credit_ + 1, kCreditMax);  // kept for this walk, and it came back
    kept_ = false;
    return askedTo_;
  }

  void Keep() { kept_ = true; }

  bool MayKeep() { return credit_ > 0 || ++probes_ % kProbeEvery == 0; }

  std::optional<PrefetchedFile> Take(size_t position, const std::string& name) {
    std::vector<PrefetchedFile> giveBack;
    std::optional<PrefetchedFile> taken;
    {
      std::unique_lock<std::mutex> g(lock_);
      while (!slots_.empty() && slots_.front().position <= position) {
        Slot& front = slots_.front();
        if (front.state == SlotState::kBusy) {
          g.unlock();
          SpinWhileBusy(front);
          g.lock();
        }
        if (front.state == SlotState::kBusy) {
          senderWaits_ = true;
          done_.wait(g, [&] { return front.state != SlotState::kBusy; });
          senderWaits_ = false;
        }
        if (front.got) {
          if (front.position == position && front.name == name) {
            taken = std::move(front.got);
          } else {
            giveBack.push_back(std::move(*front.got));
          }
        }
        slots_.pop_front();
      }
    }
    return taken;  // giveBack closes its files here, outside the lock
  }

  void Drop() {
    if (kept_ && !slots_.empty()) credit_ = std::max(credit_ - 1, 0);  // kept for a walk that did not come
    kept_ = false;
    std::vector<PrefetchedFile> giveBack;
    {
      std::unique_lock<std::mutex> g(lock_);
      for (Slot& s : slots_)
        if (s.state == SlotState::kWaiting) s.state = SlotState::kNone;
      senderWaits_ = true;
      done_.wait(g, [&] {
        for (const Slot& s : slots_)
          if (s.state == SlotState::kBusy) return false;
        return true;
      });
      senderWaits_ = false;
      for (Slot& s : slots_)
        if (s.got) giveBack.push_back(std::move(*s.got));
      slots_.clear();
    }
    walk_.reset();
    askedTo_ = 0;
  }

 private:
  void Run() {
    osf::SetThisThreadName("QueuePrefetch");
    EnsureAltSignalStack();
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      Slot* next = nullptr;
      auto workOrStop = [&] {
        next = FirstWaiting();
        return stop_ || next;
      };
      if (!AnyReady()) {
        work_.wait(g, workOrStop);
      } else if (!work_.wait_for(g, kKeepUntaken, workOrStop)) {
        GiveBackUntaken(g);
        continue;
      }
      if (stop_) return;
      next->state = SlotState::kBusy;
      const size_t position = next->position;
      const std::string name = next->name;
      std::shared_ptr<const osf::Folder> folder = folder_;
      const std::string folderPath = folderPath_;
      g.unlock();
      std::optional<PrefetchedFile> got = Fetch(folder.get(), folderPath, name);
      g.lock();
      // A busy slot stays where it is until its state changes.
      for (Slot& s : slots_) {
        if (s.position != position || s.state != SlotState::kBusy) continue;
        s.got = std::move(got);
        s.readyAt = std::chrono::steady_clock::now();
        s.state = s.got ? SlotState::kReady : SlotState::kNone;
        break;
      }
      if (senderWaits_) done_.notify_one();
    }
  }

  bool AnyReady() const {
    for (const Slot& s : slots_)
      if (s.state == SlotState::kReady) return true;
    return false;
  }

  // Closes, outside the lock, the files read ahead that waited kKeepUntaken.
  // Their slots stay busy until the files are closed and their claims
  // given back: a sender that comes to one meanwhile waits, and then finds
  // the file free to claim and open itself.
  void GiveBackUntaken(std::unique_lock<std::mutex>& g) {
    std::vector<PrefetchedFile> giveBack;
    std::vector<size_t> positions;
    const auto due = std::chrono::steady_clock::now() - kKeepUntaken;
    for (Slot& s : slots_) {
      if (s.state != SlotState::kReady || s.readyAt > due) continue;
      giveBack.push_back(std::move(*s.got));
      s.got.reset();
      s.state = SlotState::kBusy;
      positions.push_back(s.position);
    }
    if (giveBack.empty()) return;
    g.unlock();
    giveBack.clear();
    g.lock();
    // Busy slots stay where they are until their state changes.
    for (Slot& s : slots_)
      if (s.state == SlotState::kBusy && std::find(positions.begin(), positions.end(), s.position) != positions.end())
        s.state = SlotState::kNone;
    if (senderWaits_) done_.notify_one();
  }

  // The last one: a sender that catches up takes the near ones itself,
  // and the two meet at one slot at most.
  Slot* FirstWaiting() {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
      if (it->state == SlotState::kWaiting) return &*it;
    return nullptr;
  }

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Slot> slots_;
  std::shared_ptr<const osf::Folder> folder_;
  std::string folderPath_;
  // The listing asked from (held, so that no other listing can come at
  // its address), and the positions below askedTo_ asked for (sender
  // thread only).
  std::shared_ptr<const void> walk_;
  size_t askedTo_ = 0;
  // Keeping for the next pass pays where that pass comes back to the same
  // listing first (one account's backlog), and wastes the reads where it
  // goes on to other accounts: kept_ marks files kept at a walk's end, and
  // credit_ counts what keeping brought lately (sender thread only).
  static constexpr int kCreditMax = 4;
  static constexpr unsigned kProbeEvery = 256;
  bool kept_ = false;
  int credit_ = 1;
  unsigned probes_ = 0;  // walks asked without credit: every kProbeEvery-th keeps again
  bool senderWaits_ = false;
  bool stop_ = false;
  std::thread thread_;
};

std::shared_ptr<QueuePrefetch> MakeQueuePrefetch() { return std::make_shared<QueuePrefetch>(); }

void PrefetchNames(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk,
                   const std::shared_ptr<const osf::Folder>& folder,
                   const std::string& folderPath, size_t from, std::vector<std::string> names) {
  prefetch.Names(walk, folder, folderPath, from, std::move(names));
}

size_t PrefetchResume(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk) {
  return prefetch.Resume(walk);
}

bool PrefetchMayKeep(QueuePrefetch& prefetch) { return prefetch.MayKeep(); }

void PrefetchKeep(QueuePrefetch& prefetch) { prefetch.Keep(); }

std::optional<PrefetchedFile> PrefetchTake(QueuePrefetch& prefetch, size_t position, const std::string& name) {
  return prefetch.Take(position, name);
}

void PrefetchDrop(QueuePrefetch& prefetch) { prefetch.Drop(); }

}  // namespace gw
