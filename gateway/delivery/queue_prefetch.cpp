// queue_prefetch: a sender's read-ahead (see queue_prefetch.h).
#include "gateway/delivery/queue_prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "core/queue_file.h"
#include "platform/base/signals.h"
#include "platform/base/spin_lock.h"
#include "platform/base/thread_tune.h"

namespace gw {

using namespace core;

namespace {

enum class SlotState { kWaiting, kBusy, kReady, kNone };

// Where a walk's files are: its folder held open (null: opened by path)
// and the folder's path, ending in '/'.
struct Place {
  std::shared_ptr<const osf::Folder> folder;
  std::string path;
};

// Made and removed by the sender only, and never while busy (a list keeps
// the others in place, so the helper may hold a busy one across its
// fetch); state is written under the lock, and read without it by a
// sender that waits for a busy slot. walk: the tag of the walk it was
// asked for.
struct Slot {
  Slot(uint64_t w, size_t at, std::string n, std::shared_ptr<const Place> p)
      : walk(w), position(at), name(std::move(n)), place(std::move(p)) {}
  uint64_t walk;
  size_t position;
  std::string name;
  std::shared_ptr<const Place> place;
  std::atomic<SlotState> state{SlotState::kWaiting};
  std::optional<PrefetchedFile> got;
  std::chrono::steady_clock::time_point readyAt{};
};

// One walk asked for (sender thread only): the listing it walks (held, so
// that no other listing can come at its address), where its files are, its
// slots' tag and the positions below askedTo asked for.
struct WalkAsk {
  std::shared_ptr<const void> walk;
  std::shared_ptr<const Place> place;
  uint64_t tag = 0;
  size_t askedTo = 0;
  bool Is(const std::shared_ptr<const void>& w, const std::shared_ptr<const osf::Folder>& folder,
          const std::string& path) const {
    return walk && w == walk && place && folder == place->folder && path == place->path;
  }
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
             const std::string& folderPath, size_t from, std::vector<std::string> names) {
    if (!cur_.Is(walk, folder, folderPath)) {
      if (next_.Is(walk, folder, folderPath)) {
        Promote();
      } else {
        Drop();
        cur_ = NewAsk(walk, folder, folderPath);
      }
    }
    Ask(cur_, from, std::move(names));
  }

  void NextNames(const std::shared_ptr<const void>& walk, const std::shared_ptr<const osf::Folder>& folder,
                 const std::string& folderPath, size_t from, std::vector<std::string> names) {
    if (cur_.Is(walk, folder, folderPath)) {  // the listing the current walk holds (kept for this pass)
      Ask(cur_, from, std::move(names));
      return;
    }
    if (!next_.Is(walk, folder, folderPath)) {
      DropNext();
      next_ = NewAsk(walk, folder, folderPath);
    }
    Ask(next_, from, std::move(names));
  }

  size_t Resume(const std::shared_ptr<const void>& walk) {
    if (!walk) return 0;
    if (walk == next_.walk) {
      Promote();
      return cur_.askedTo;
    }
    if (walk != cur_.walk) return 0;
    if (kept_) credit_ = std::min(credit_ + 1, kCreditMax);  // kept for this walk, and it came back
    kept_ = false;
    return cur_.askedTo;
  }

  void Keep() { kept_ = true; }

  bool MayKeep() { return credit_ > 0 || ++probes_ % kProbeEvery == 0; }

  std::optional<PrefetchedFile> Take(size_t position, const std::string& name) {
    std::vector<PrefetchedFile> giveBack;
    std::optional<PrefetchedFile> taken;
    {
      std::unique_lock<std::mutex> g(lock_);
      for (auto it = slots_.begin(); it != slots_.end();) {
        Slot& slot = *it;
        if (slot.walk != cur_.tag || slot.position > position) {
          ++it;
          continue;
        }
        if (slot.state == SlotState::kBusy) {
          g.unlock();
          SpinWhileBusy(slot);
          g.lock();
        }
        if (slot.state == SlotState::kBusy) {
          senderWaits_ = true;
          done_.wait(g, [&] { return slot.state != SlotState::kBusy; });
          senderWaits_ = false;
        }
        if (slot.got) {
          if (slot.position == position && slot.name == name) {
            taken = std::move(slot.got);
          } else {
            giveBack.push_back(std::move(*slot.got));
          }
        }
        it = slots_.erase(it);
      }
    }
    return taken;  // giveBack closes its files here, outside the lock
  }

  void Drop() {
    if (kept_ && Holds(cur_)) credit_ = std::max(credit_ - 1, 0);  // kept for a walk that did not come
    kept_ = false;
    GiveBack(cur_);
    cur_ = WalkAsk{};
  }

  void DropNext() {
    GiveBack(next_);
    next_ = WalkAsk{};
  }

 private:
  WalkAsk NewAsk(const std::shared_ptr<const void>& walk, const std::shared_ptr<const osf::Folder>& folder,
                 const std::string& folderPath) {
    WalkAsk ask;
    ask.walk = walk;
    ask.place = std::make_shared<const Place>(Place{folder, folderPath});
    ask.tag = ++tags_;
    return ask;
  }

  // The next walk becomes the current one; what the current one held goes
  // back.
  void Promote() {
    Drop();
    cur_ = std::move(next_);
    next_ = WalkAsk{};
    std::lock_guard<std::mutex> g(lock_);
    curTag_ = cur_.tag;
  }

  // Positions below ask.askedTo were asked for already.
  void Ask(WalkAsk& ask, size_t from, std::vector<std::string> names) {
    bool any = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (&ask == &cur_) curTag_ = cur_.tag;
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || from + i < ask.askedTo) continue;
        slots_.emplace_back(ask.tag, from + i, std::move(names[i]), ask.place);
        any = true;
      }
    }
    ask.askedTo = std::max(ask.askedTo, from + names.size());
    if (!any) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    work_.notify_one();
  }

  bool Holds(const WalkAsk& ask) {
    if (ask.tag == 0) return false;
    std::lock_guard<std::mutex> g(lock_);
    for (const Slot& s : slots_)
      if (s.walk == ask.tag) return true;
    return false;
  }

  // Every file of ask's walk not taken is closed, its lock and claim given
  // back, before it returns.
  void GiveBack(const WalkAsk& ask) {
    if (ask.tag == 0) return;
    std::vector<PrefetchedFile> giveBack;
    {
      std::unique_lock<std::mutex> g(lock_);
      for (Slot& s : slots_)
        if (s.walk == ask.tag && s.state == SlotState::kWaiting) s.state = SlotState::kNone;
      senderWaits_ = true;
      done_.wait(g, [&] {
        for (const Slot& s : slots_)
          if (s.walk == ask.tag && s.state == SlotState::kBusy) return false;
        return true;
      });
      senderWaits_ = false;
      for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->walk != ask.tag) {
          ++it;
          continue;
        }
        if (it->got) giveBack.push_back(std::move(*it->got));
        it = slots_.erase(it);
      }
    }
  }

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
      // Busy, the slot stays where it is until its state changes.
      next->state = SlotState::kBusy;
      const std::string name = next->name;
      std::shared_ptr<const Place> place = next->place;
      g.unlock();
      std::optional<PrefetchedFile> got = Fetch(place->folder.get(), place->path, name);
      g.lock();
      next->got = std::move(got);
      next->readyAt = std::chrono::steady_clock::now();
      next->state = next->got ? SlotState::kReady : SlotState::kNone;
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
    std::vector<Slot*> given;
    const auto due = std::chrono::steady_clock::now() - kKeepUntaken;
    for (Slot& s : slots_) {
      if (s.state != SlotState::kReady || s.readyAt > due) continue;
      giveBack.push_back(std::move(*s.got));
      s.got.reset();
      s.state = SlotState::kBusy;
      given.push_back(&s);
    }
    if (giveBack.empty()) return;
    g.unlock();
    giveBack.clear();
    g.lock();
    for (Slot* s : given) s->state = SlotState::kNone;
    if (senderWaits_) done_.notify_one();
  }

  // The current walk's last one: a sender that catches up takes the near
  // ones itself, and the two meet at one slot at most. Then the next
  // walk's first one: that walk begins there.
  Slot* FirstWaiting() {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
      if (it->walk == curTag_ && it->state == SlotState::kWaiting) return &*it;
    for (Slot& s : slots_)
      if (s.state == SlotState::kWaiting) return &s;
    return nullptr;
  }

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::list<Slot> slots_;
  uint64_t curTag_ = 0;  // cur_.tag, for the helper (under the lock)
  // The walk the sender is in and the one it goes on with (sender thread
  // only).
  WalkAsk cur_;
  WalkAsk next_;
  uint64_t tags_ = 0;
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

void PrefetchNextNames(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk,
                       const std::shared_ptr<const osf::Folder>& folder, const std::string& folderPath,
                       size_t from, std::vector<std::string> names) {
  prefetch.NextNames(walk, folder, folderPath, from, std::move(names));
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

void PrefetchDropNext(QueuePrefetch& prefetch) { prefetch.DropNext(); }

}  // namespace gw
