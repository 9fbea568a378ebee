// queue_handoff: newly published queue files told to the senders (see
// queue_handoff.h).
#include "core/queue_handoff.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "platform/base/spin_lock.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

// The names of one folder in the log, oldest first, each with its number:
// those of names from head on (the ones before have left the log; the
// storage is kept for the folder's next names).
struct FolderNames {
  std::string key;  // the folder in lower case: folders match without regard to case
  std::vector<std::pair<uint64_t, std::string>> names;
  size_t head = 0;
  bool Empty() const { return head == names.size(); }
};

// A file kept open for the sender that asks for it.
struct KeptOpen {
  osf::File file;
  std::string text;
  uint64_t atMs = 0;
};

struct HandOffLog {
  std::mutex lock;
  // Indexed by folder, so that a reader looks only at its own folder's names.
  // A folder whose names have all left stays (a writer of thousands of
  // accounts' files does not make and free one per name under the lock)
  // until there are twice as many folders as the log holds names.
  std::unordered_map<std::string, FolderNames> folders;
  // The folder of each name in the log, numbered first, first + 1, ...; the
  // oldest goes first when the log is full.
  std::deque<FolderNames*> order;
  uint64_t first = 0;

  // Files kept open, under a lock of their own: the sender asks for every
  // file it reaches, and must not wait for writers handing off names.
  // By folder (lower case) + "/" + name; in the order kept, with when, for
  // closing those nobody took in time.
  std::mutex openLock;
  std::unordered_map<std::string, KeptOpen> open;
  std::deque<std::pair<uint64_t, std::string>> openOrder;
  // Read without the lock: how many are kept, and since when the oldest
  // (0: none).
  std::atomic<size_t> openCount{0};
  std::atomic<uint64_t> oldestAtMs{0};
  // When a sender last asked for a file kept open.
  std::atomic<uint64_t> askedAtMs{0};
};

HandOffLog& Log() {
  static HandOffLog* log = new HandOffLog;  // never destroyed: threads may outlive main
  return *log;
}

// Per folder (by a hash of its lower-case name), one more than the number
// of the last name handed off there: a reader whose folder has none from
// its position on skips the log and its lock. Folders sharing a slot only
// send each other's readers to the log.
constexpr size_t kFolderSlots = size_t{1} << 14;
std::atomic<uint64_t>* FolderLast() {
  static auto* slots = new std::atomic<uint64_t>[kFolderSlots]();  // never freed, as the log
  return slots;
}

size_t FolderSlot(std::string_view folder) {
  uint32_t h = 2166136261u;
  for (char c : folder) h = (h ^ static_cast<unsigned char>(ToLowerChar(c))) * 16777619u;
  return h & (kFolderSlots - 1);
}

// Per folder slot, files taken by a sender that stayed queued.
std::atomic<uint64_t>* FolderStays() {
  static auto* slots = new std::atomic<uint64_t>[kFolderSlots]();
  return slots;
}

std::atomic<uint64_t>& StaysInAll() {
  static auto* count = new std::atomic<uint64_t>(0);
  return *count;
}

// Under the log's lock, the start of a take from position from: where the
// next take goes on, and false (incomplete) when names after from were
// dropped already.
template <typename Taken>
bool StartTake(const HandOffLog& log, uint64_t from, Taken& out) {
  out.next = log.first + log.order.size();
  out.complete = from >= log.first;
  return out.complete;
}

bool EndsWithReq(const std::string& name) {
  return name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".REQ");
}

// The folder (lower case, "" for QDir) and name of a queue file the log
// keeps; false for any other path.
bool SplitQueuePath(const std::string& path, std::string& folder, std::string& name) {
  std::string qdir = GetQueueBaseDirectory();
  if (path.size() <= qdir.size() || path.compare(0, qdir.size(), qdir) != 0) return false;
  std::string rest = path.substr(qdir.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    name = std::move(rest);
  } else {
    if (slash == 0 || rest[0] == '.' || rest.find('/', slash + 1) != std::string::npos) return false;
    folder = ToLowerText(rest.substr(0, slash));
    name = rest.substr(slash + 1);
  }
  return !name.empty() && name[0] != '.' && EndsWithReq(name);
}

// Publishes the count and the oldest's time; under openLock.
void NoteKept(HandOffLog& log) {
  log.openCount.store(log.open.size(), std::memory_order_relaxed);
  log.oldestAtMs.store(log.openOrder.empty() ? 0 : log.openOrder.front().first, std::memory_order_relaxed);
}

// Moves the kept files that are due (kept kOpenKeepMs, or all with
// everything) into closing; the caller closes them after the lock.
void TakeDueOpen(HandOffLog& log, uint64_t now, std::vector<osf::File>& closing, bool everything = false) {
  while (!log.openOrder.empty()) {
    auto& [atMs, key] = log.openOrder.front();
    auto it = log.open.find(key);
    bool current = it != log.open.end() && it->second.atMs == atMs;
    if (current && !everything && now - atMs < kOpenKeepMs) break;
    if (current) {
      closing.push_back(std::move(it->second.file));
      log.open.erase(it);
    }
    log.openOrder.pop_front();
  }
  NoteKept(log);
}

void DropOldest(HandOffLog& log);

// Closes the kept files that are due; takes the lock only when one is.
void CloseDueOpen(HandOffLog& log, uint64_t now) {
  uint64_t oldest = log.oldestAtMs.load(std::memory_order_relaxed);
  if (!oldest || now - oldest < kOpenKeepMs) return;
  std::vector<osf::File> closing;  // closed after the lock is let go
  platform::SpinningLock<std::mutex> hold(log.openLock);
  TakeDueOpen(log, now, closing);
}

void AddToLog(HandOffLog& log, std::string folder, std::string name) {
  auto [it, added] = log.folders.try_emplace(folder);
  FolderNames& names = it->second;  // map nodes stay where they are
  if (added) names.key = std::move(folder);
  if (names.Empty()) {
    names.names.clear();
    names.head = 0;
  }
  const uint64_t number = log.first + log.order.size();
  names.names.emplace_back(number, std::move(name));
  FolderLast()[FolderSlot(names.key)].store(number + 1, std::memory_order_release);
  log.order.push_back(&names);
  if (log.order.size() > kHandOffCapacity) DropOldest(log);
}

void DropOldest(HandOffLog& log) {
  FolderNames* oldest = log.order.front();
  log.order.pop_front();
  ++log.first;
  oldest->names[oldest->head++].second.clear();
  // A folder that never empties lets the storage of its gone names go now
  // and then (moving the rest costs no more than the names cost to add).
  if (oldest->head >= 1024 && oldest->head * 2 >= oldest->names.size()) {
    oldest->names.erase(oldest->names.begin(), oldest->names.begin() + static_cast<std::ptrdiff_t>(oldest->head));
    oldest->head = 0;
  }
  // Folders without names in the log (so that no entry of order names
  // them) go when they are too many.
  if (oldest->Empty() && log.folders.size() > 2 * kHandOffCapacity)
    for (auto it = log.folders.begin(); it != log.folders.end();) it = it->second.Empty() ? log.folders.erase(it) : std::next(it);
}

}  // namespace

void HandOffQueueFile(const std::string& path) {
  std::string folder, name;
  if (!SplitQueuePath(path, folder, name)) return;
  HandOffLog& log = Log();
  {
    platform::SpinningLock<std::mutex> hold(log.lock);
    AddToLog(log, std::move(folder), std::move(name));
  }
  CloseDueOpen(log, MonotonicMs());
}

size_t OpenKeptMax() {
  static const size_t max = std::min<size_t>(osf::OpenFileLimit() / 8, kOpenKeptMaxAtMost);
  return max;
}

void HandOffOpenQueueFile(const std::string& path, osf::File file, std::string text) {
  std::string folder, name;
  if (!SplitQueuePath(path, folder, name)) return;
  HandOffLog& log = Log();
  const uint64_t now = MonotonicMs();
  // Kept only for a sender that takes files now, and not while the oldest
  // kept file has waited longer than a sender's look for work: the senders
  // are behind, and reach newer files only after they are closed. Those
  // looks need no lock; one that is due to be closed takes it.
  const uint64_t asked = log.askedAtMs.load(std::memory_order_relaxed);
  const uint64_t oldest = log.oldestAtMs.load(std::memory_order_relaxed);
  if (asked && now - asked < kOpenKeepMs && (!oldest || now - oldest <= kOpenBehindMs)) {
    std::vector<osf::File> closing;  // closed after the lock is let go
    platform::SpinningLock<std::mutex> hold(log.openLock);
    TakeDueOpen(log, now, closing);
    if (log.open.size() < OpenKeptMax()) {
      std::string key = folder + "/" + name;
      auto [it, added] = log.open.try_emplace(key);
      if (added) {  // always: one file per name
        it->second.file = std::move(file);
        it->second.text = std::move(text);
        it->second.atMs = now;
        log.openOrder.emplace_back(now, std::move(key));
        NoteKept(log);
      }
    }
  } else {
    CloseDueOpen(log, now);
  }
  // The name goes to the senders only now: a sender that reads it finds the
  // file kept, or closed as any other (never still locked by its writer).
  file.Close();
  platform::SpinningLock<std::mutex> hold(log.lock);
  AddToLog(log, std::move(folder), std::move(name));
}

std::optional<OpenQueueFile> TakeOpenQueueFile(const std::string& path) {
  HandOffLog& log = Log();
  uint64_t now = MonotonicMs();
  if (log.askedAtMs.load(std::memory_order_relaxed) != now) log.askedAtMs.store(now, std::memory_order_relaxed);
  if (!log.openCount.load(std::memory_order_relaxed)) return std::nullopt;
  std::string folder, name;
  if (!SplitQueuePath(path, folder, name)) return std::nullopt;
  std::string key = folder + "/" + name;
  std::vector<osf::File> closing;
  std::optional<OpenQueueFile> out;
  platform::SpinningLock<std::mutex> hold(log.openLock);
  TakeDueOpen(log, now, closing);
  auto it = log.open.find(key);
  if (it == log.open.end()) return out;
  out.emplace();
  out->file = std::move(it->second.file);
  out->text = std::move(it->second.text);
  log.open.erase(it);
  NoteKept(log);
  return out;
}

size_t OpenQueueFilesKept() { return Log().openCount.load(); }

uint64_t HandOffHead() {
  HandOffLog& log = Log();
  platform::SpinningLock<std::mutex> hold(log.lock);
  return log.first + log.order.size();
}

bool MayHaveHandedOff(const std::string& folder, uint64_t from) {
  return FolderLast()[FolderSlot(folder)].load(std::memory_order_acquire) > from;
}

void NoteQueueFileStays(const std::string& folder) {
  FolderStays()[FolderSlot(folder)].fetch_add(1, std::memory_order_release);
  StaysInAll().fetch_add(1, std::memory_order_release);
}

uint64_t StaysTotal() { return StaysInAll().load(std::memory_order_acquire); }

HandedOffFolders FoldersHandedOffSince(uint64_t from) {
  HandedOffFolders out;
  HandOffLog& log = Log();
  platform::SpinningLock<std::mutex> hold(log.lock);
  if (!StartTake(log, from, out)) return out;
  std::unordered_set<const FolderNames*> seen;
  for (size_t i = static_cast<size_t>(from - log.first); i < log.order.size(); ++i)
    if (seen.insert(log.order[i]).second) out.folders.push_back(log.order[i]->key);
  return out;
}

uint64_t StaysCount(const std::string& folder) {
  return FolderStays()[FolderSlot(folder)].load(std::memory_order_acquire);
}

HandedOffFiles TakeHandedOffFiles(const std::string& folder, uint64_t from) {
  HandedOffFiles out;
  std::string key = ToLowerText(folder);
  HandOffLog& log = Log();
  platform::SpinningLock<std::mutex> hold(log.lock);
  if (!StartTake(log, from, out)) return out;
  auto it = log.folders.find(key);
  if (it == log.folders.end()) return out;
  const auto& names = it->second.names;
  auto at = std::lower_bound(names.begin() + static_cast<std::ptrdiff_t>(it->second.head), names.end(), from,
                             [](const std::pair<uint64_t, std::string>& e, uint64_t n) { return e.first < n; });
  out.names.reserve(static_cast<size_t>(names.end() - at));
  for (; at != names.end(); ++at) out.names.push_back(at->second);
  return out;
}

void ResetHandOff() {
  std::vector<osf::File> closing;
  HandOffLog& log = Log();
  {
    platform::SpinningLock<std::mutex> hold(log.openLock);
    TakeDueOpen(log, 0, closing, true);
    log.askedAtMs.store(0);
  }
  platform::SpinningLock<std::mutex> hold(log.lock);
  log.first += log.order.size();
  log.order.clear();
  log.folders.clear();
}

}  // namespace core
