// name_feed: names made in watched folders, from inotify (see name_feed.h).
#include "platform/base/name_feed.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/notice_queue.h"
#include "platform/base/osfile.h"

namespace osf {
namespace {

constexpr uint32_t kFeedMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Beyond this many folders nothing more is fed (the callers list).
constexpr size_t kMaxFed = size_t{1} << 15;
// The last notice per watch, by descriptor modulo this: a look that finds
// nothing newer than its mark needs no lock. Watches sharing a slot only
// send each other to the locked look.
constexpr size_t kSlots = size_t{1} << 16;
// Names kept over all folders: the oldest go first, so that folders long
// idle hold none and a reader whose mark is that far behind lists.
constexpr size_t kKeptOverAll = size_t{1} << 16;

struct Kept {
  uint64_t seq = 0;
  FedName fed;
};

struct Fed {
  uint64_t gen = 0;
  std::vector<std::string> paths;  // as given to FeedFolder, without a trailing '/'
  std::string pattern;
  std::deque<Kept> names;  // in order of seq
  uint64_t droppedUpTo = 0;  // the seq of the last name let go
};

struct Feed {
  std::mutex lock;  // guards all below but the atomics
  int fd = -1;
  bool failed = false;
  std::unordered_map<int, Fed> byWd;
  std::unordered_map<std::string, int> byPath;
  std::deque<std::pair<uint64_t, int>> order;  // (seq, wd) of every kept name, oldest first
  uint64_t orderDroppedUpTo = 0;                // the seq of the last let go from order
  uint64_t gens = 0;
  std::atomic<uint64_t> seq{0};
  std::atomic<bool> offForTests{false};
  std::atomic<uint64_t> lostAt{0};  // the seq given to the last overflow
  std::atomic<uint64_t> readAtMs{0};  // when ReadFeedNoticesIfDue last read
  std::unique_ptr<std::atomic<uint64_t>[]> slots{new std::atomic<uint64_t>[kSlots]()};
  alignas(inotify_event) char buf[65536];
};

Feed& F() {
  static Feed* feed = new Feed;  // never destroyed: threads may outlive main
  return *feed;
}

std::atomic<uint64_t>& SlotOf(Feed& f, int wd) { return f.slots[static_cast<uint32_t>(wd) & (kSlots - 1)]; }

// Lets the oldest name of its folder go.
void DropOldest(Fed& folder) {
  folder.droppedUpTo = folder.names.front().seq;
  folder.names.pop_front();
}

// The feed of a folder ends: its marks tell no more.
void EndLocked(Feed& f, std::unordered_map<int, Fed>::iterator it) {
  for (const std::string& path : it->second.paths) {
    auto at = f.byPath.find(path);
    if (at != f.byPath.end() && at->second == it->first) f.byPath.erase(at);
  }
  SlotOf(f, it->first) = f.seq.fetch_add(1) + 1;
  f.byWd.erase(it);
}

void ApplyLocked(Feed& f, const inotify_event& e) {
  if (e.mask & IN_Q_OVERFLOW) {
    f.lostAt = f.seq.fetch_add(1) + 1;
    return;
  }
  auto it = f.byWd.find(e.wd);
  if (it == f.byWd.end()) return;
  if (e.mask & kGoneMask) {
    EndLocked(f, it);
    return;
  }
  if (!e.len || !(e.mask & (IN_CREATE | IN_MOVED_TO))) return;
  FedName fed{std::string(e.name, strnlen(e.name, e.len)), (e.mask & IN_ISDIR) != 0};
  // A folder made where a fed one was: that one is gone, even while
  // something holds it open (the kernel tells of a removal only once the
  // folder is closed).
  if (fed.isFolder) {
    for (const std::string& path : it->second.paths) {
      auto child = f.byPath.find(path + "/" + fed.name);
      if (child == f.byPath.end() || child->second == e.wd) continue;
      auto old = f.byWd.find(child->second);
      if (old != f.byWd.end()) EndLocked(f, old);
    }
  }
  if (!fed.isFolder && !MatchNoCase(it->second.pattern.c_str(), fed.name.c_str())) return;
  Fed& folder = it->second;
  uint64_t seq = f.seq.fetch_add(1) + 1;
  folder.names.push_back({seq, std::move(fed)});
  f.order.emplace_back(seq, e.wd);
  if (folder.names.size() > kFeedKept) DropOldest(folder);
  while (f.order.size() > kKeptOverAll) {
    auto [oldSeq, oldWd] = f.order.front();
    f.order.pop_front();
    f.orderDroppedUpTo = oldSeq;
    auto old = f.byWd.find(oldWd);
    if (old != f.byWd.end() && !old->second.names.empty() && old->second.names.front().seq == oldSeq)
      DropOldest(old->second);
  }
  SlotOf(f, e.wd) = seq;
}

void ReadLocked(Feed& f) {
  if (f.fd < 0) return;
  ReadNoticeQueue(f.fd, f.buf, sizeof f.buf,
                  [&](const NoticeSpan& notices) { notices.ForEach([&](const inotify_event& e) { ApplyLocked(f, e); }); });
}

}  // namespace

std::optional<FeedMark> FeedFolder(const std::string& path, const std::string& pattern) {
  Feed& f = F();
  std::lock_guard<std::mutex> g(f.lock);
  if (f.fd < 0 && !f.failed) {
    f.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    f.failed = f.fd < 0;
  }
  if (f.fd < 0 || f.byWd.size() >= kMaxFed || f.offForTests) return std::nullopt;
  ReadLocked(f);
  int wd = inotify_add_watch(f.fd, path.c_str(), kFeedMask);
  if (wd < 0) return std::nullopt;
  auto [it, added] = f.byWd.try_emplace(wd);
  if (added) {
    it->second.gen = ++f.gens;
    it->second.pattern = pattern;
  }
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  f.byPath[bare] = wd;
  std::vector<std::string>& paths = it->second.paths;
  if (std::find(paths.begin(), paths.end(), bare) == paths.end()) paths.push_back(bare);
  return FeedMark{wd, it->second.gen, f.seq.load()};
}

void ReadFeedNotices() {
  Feed& f = F();
  std::lock_guard<std::mutex> g(f.lock);
  ReadLocked(f);
}

void ReadFeedNoticesIfDue(uint64_t nowMs, uint64_t everyMs) {
  Feed& f = F();
  uint64_t last = f.readAtMs.load(std::memory_order_relaxed);
  if (nowMs - last < everyMs || !f.readAtMs.compare_exchange_strong(last, nowMs)) return;
  std::lock_guard<std::mutex> g(f.lock);
  ReadLocked(f);
}

namespace {

// Nothing came in the mark's folder since it, nor was anything lost:
// told without the lock.
bool NothingSince(Feed& f, const FeedMark& mark) {
  return f.lostAt.load() <= mark.seq && SlotOf(f, mark.wd).load() <= mark.seq;
}

// The mark's folder while its mark still tells all that came since (under
// the lock); null when it cannot.
const Fed* FedHeldLocked(Feed& f, const FeedMark& mark) {
  auto it = f.byWd.find(mark.wd);
  if (it == f.byWd.end() || it->second.gen != mark.gen || mark.seq < f.lostAt.load() ||
      mark.seq < it->second.droppedUpTo)
    return nullptr;
  return &it->second;
}

}  // namespace

FedNames NamesSince(const FeedMark& mark) {
  Feed& f = F();
  FedNames out;
  if (mark.wd < 0) return out;
  if (NothingSince(f, mark)) {
    out.complete = true;
    out.next = mark;
    return out;
  }
  std::lock_guard<std::mutex> g(f.lock);
  const Fed* fed = FedHeldLocked(f, mark);
  if (!fed) return out;
  const std::deque<Kept>& names = fed->names;
  auto from = std::upper_bound(names.begin(), names.end(), mark.seq,
                               [](uint64_t seq, const Kept& k) { return seq < k.seq; });
  for (auto at = from; at != names.end(); ++at) out.names.push_back(at->fed);
  out.complete = true;
  out.next = FeedMark{mark.wd, mark.gen, f.seq.load()};
  return out;
}

bool MarkHolds(const FeedMark& mark) {
  Feed& f = F();
  if (mark.wd < 0) return false;
  if (NothingSince(f, mark)) return true;
  std::lock_guard<std::mutex> g(f.lock);
  return FedHeldLocked(f, mark) != nullptr;
}

FedFolders FoldersFedSince(uint64_t seq) {
  Feed& f = F();
  FedFolders out;
  std::lock_guard<std::mutex> g(f.lock);
  out.next = f.seq.load();
  if (seq < f.lostAt.load() || seq < f.orderDroppedUpTo) return out;
  auto from = std::upper_bound(f.order.begin(), f.order.end(), seq,
                               [](uint64_t at, const std::pair<uint64_t, int>& e) { return at < e.first; });
  std::unordered_set<int> seen;
  for (auto it = from; it != f.order.end(); ++it)
    if (seen.insert(it->second).second) out.wds.push_back(it->second);
  out.complete = true;
  return out;
}

void FeedOffForTests(bool off) { F().offForTests = off; }

}  // namespace osf
