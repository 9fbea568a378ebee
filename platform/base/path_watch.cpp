// path_watch: change notices of watched folders and files (see
// path_watch.h).
#include "platform/base/path_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/notice_queue.h"
#include "platform/base/spin_lock.h"

namespace osf {
namespace {

constexpr uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// Beyond this many watches nothing more is watched (the callers stat).
// Enough for the folders of tens of thousands of accounts, each looked in
// per request (a watch costs the kernel about a kilobyte).
constexpr size_t kMaxWatches = size_t{1} << 15;
// Folder indexes: this many folders, each up to this many names.
constexpr size_t kMaxIndexes = 8;
constexpr size_t kMaxIndexedNames = 1 << 18;
// Per-watch counts, by watch descriptor modulo this: two watches sharing a
// slot only make each other's marks fail more often. The counts come in
// three runs: every notice of a watch; the notices of the watched folder
// itself (renamed, removed, watch dropped); and per name in a folder, by a
// hash of the watch and the case-folded name, so that a large folder that
// gains names all the time (the accounts' folders) does not undo what was
// read of its other names.
constexpr size_t kMarkSlots = size_t{1} << 16;
constexpr size_t kSelfSlots = kMarkSlots;
constexpr size_t kNameSlots = size_t{1} << 18;
constexpr size_t kAllSlots = kMarkSlots + kSelfSlots + kNameSlots;
constexpr uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

enum class MarkKind { kAll, kSelf, kName };

uint32_t AllSlot(int wd) { return static_cast<uint32_t>(wd) & (kMarkSlots - 1); }
uint32_t SelfSlot(int wd) { return static_cast<uint32_t>(kMarkSlots + AllSlot(wd)); }
uint32_t NameSlot(int wd, const char* name, size_t len) {
  uint64_t h = 1469598103934665603ull ^ static_cast<uint32_t>(wd);
  for (size_t i = 0; i < len; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return static_cast<uint32_t>(kMarkSlots + kSelfSlots + (h & (kNameSlots - 1)));
}

// The names of one folder by their lower-case form (a folder may hold
// names differing only in case: all are kept, in the order seen).
struct FolderIndex {
  std::string path;
  std::unordered_map<std::string, std::vector<std::string>> names;
  size_t count = 0;
};

struct Watches {
  std::mutex lock;  // guards fd creation and byPath
  std::atomic<int> fd{-1};
  bool failed = false;
  uint64_t forgets = 0;  // watches the kernel dropped, counted (under lock)
  std::unordered_map<std::string, int> byPath;
  std::mutex readLock;  // one reader of notices at a time
  std::atomic<uint64_t> count{1};
  std::atomic<int> reading{0};
  // Drains of the queue begun and done (under readLock, in turn, each
  // read until it found the queue empty): a caller that finds one begun
  // after its call came, and done, has nothing to read.
  std::atomic<uint64_t> drainsBegun{0};
  std::atomic<uint64_t> drainsDone{0};
  // Notices per watch (slot of the descriptor), moved after the notice
  // was applied (a dropped watch forgotten first).
  std::unique_ptr<std::atomic<uint64_t>[]> slots{new std::atomic<uint64_t>[kAllSlots]()};
  // Folder indexes by watch, and the same by path (changed only by a
  // reader of notices, under readLock, and then under indexLock too; a
  // look-up reads the notices first and shares indexLock).
  std::shared_mutex indexLock;
  std::atomic<bool> anyIndex{false};
  std::unordered_map<int, std::unique_ptr<FolderIndex>> indexes;
  std::unordered_map<std::string, FolderIndex*> indexByPath;
};

Watches& W() {
  static Watches* w = new Watches;  // never destroyed: threads may outlive main
  return *w;
}

std::string WithoutSlash(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The notice queue, made at the first use; false when there is none.
bool OpenLocked(Watches& w) {
  if (w.fd.load() >= 0) return true;
  if (w.failed) return false;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    w.failed = true;
    return false;
  }
  w.fd = fd;
  return true;
}

// Appends the mark of kind of watch wd (kName: of name in its folder).
void AppendMark(Watches& w, int wd, MarkKind kind, const std::string& name, std::vector<WatchMark>* marks) {
  if (!marks) return;
  uint32_t slot = AllSlot(wd);
  if (kind == MarkKind::kSelf) slot = SelfSlot(wd);
  if (kind == MarkKind::kName) slot = NameSlot(wd, name.data(), name.size());
  marks->push_back({slot, w.slots[slot].load()});
}

// Adds a watch with mask on path under the lock; on a missing path (or a
// file where a folder was asked for) the nearest existing folder above it.
// With marks, the mark of the watch it relies on is appended: of kind for
// path itself, every notice's for a folder above. *own (when given): the
// watch is path's own.
bool AddLocked(Watches& w, std::string path, uint32_t mask, std::vector<WatchMark>* marks,
               MarkKind kind = MarkKind::kAll, const std::string& name = std::string(), bool* own = nullptr) {
  if (!OpenLocked(w)) return false;
  bool itself = true;
  auto mark = [&](int wd) {
    if (own) *own = itself;
    AppendMark(w, wd, itself ? kind : MarkKind::kAll, name, marks);
  };
  for (;;) {
    path = WithoutSlash(path);
    auto it = w.byPath.find(path);
    if (it != w.byPath.end()) {
      mark(it->second);
      return true;
    }
    if (w.byPath.size() >= kMaxWatches) return false;
    int wd = inotify_add_watch(w.fd.load(), path.c_str(), mask);
    if (wd >= 0) {
      w.byPath.emplace(path, wd);
      mark(wd);
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/" || path == ".") return false;
    path = Parent(path);
    mask = kFolderMask;
    itself = false;
  }
}

// Forgets the paths of a watch the kernel has dropped (its path removed),
// so the next Watch call sets it again.
void ForgetLocked(Watches& w, int wd) {
  ++w.forgets;
  for (auto it = w.byPath.begin(); it != w.byPath.end();) {
    if (it->second == wd) {
      it = w.byPath.erase(it);
    } else {
      ++it;
    }
  }
}

std::string Folded(const char* name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void AddName(FolderIndex& index, const char* name) {
  std::vector<std::string>& same = index.names[Folded(name)];
  for (const std::string& kept : same)
    if (kept == name) return;
  same.emplace_back(name);
  ++index.count;
}

void RemoveName(FolderIndex& index, const char* name) {
  auto it = index.names.find(Folded(name));
  if (it == index.names.end()) return;
  std::vector<std::string>& same = it->second;
  for (size_t i = 0; i < same.size(); ++i) {
    if (same[i] != name) continue;
    same.erase(same.begin() + static_cast<std::ptrdiff_t>(i));
    --index.count;
    break;
  }
  if (same.empty()) index.names.erase(it);
}

// Under readLock and indexLock.
void DropIndexLocked(Watches& w, std::unordered_map<int, std::unique_ptr<FolderIndex>>::iterator it) {
  auto byPath = w.indexByPath.find(it->second->path);
  if (byPath != w.indexByPath.end() && byPath->second == it->second.get()) w.indexByPath.erase(byPath);
  w.indexes.erase(it);
  w.anyIndex = !w.indexes.empty();
}

// One notice applied to the folder indexes (under readLock and indexLock).
void ApplyToIndexes(Watches& w, const inotify_event& e) {
  if (e.mask & IN_Q_OVERFLOW) {
    w.indexes.clear();  // notices were lost: no index can be trusted
    w.indexByPath.clear();
    w.anyIndex = false;
    return;
  }
  auto it = w.indexes.find(e.wd);
  if (it == w.indexes.end()) return;
  FolderIndex& index = *it->second;
  if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    DropIndexLocked(w, it);
  } else if (e.len && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
    AddName(index, e.name);
    if (index.count > kMaxIndexedNames) DropIndexLocked(w, it);
  } else if (e.len && (e.mask & (IN_DELETE | IN_MOVED_FROM))) {
    RemoveName(index, e.name);
  }
}

// Takes every queued notice off the queue, under readLock; moves the count
// when it took any.
void ReadNoticesLocked(Watches& w, int fd) {
  w.reading.fetch_add(1);
  const uint64_t drain = w.drainsBegun.fetch_add(1) + 1;
  alignas(inotify_event) char buf[4096];
  bool took = ReadNoticeQueue(fd, buf, sizeof buf, [&](const NoticeSpan& notices) {
    // Held only while notices are applied: a drain that finds the queue
    // empty keeps no index reader waiting.
    std::unique_lock<std::shared_mutex> ix(w.indexLock);
    notices.ForEach([&](const inotify_event& e) {
      if (e.mask & IN_IGNORED) {
        platform::SpinningLock<std::mutex> g(w.lock);
        ForgetLocked(w, e.wd);
      }
      ApplyToIndexes(w, e);
      if (e.mask & IN_Q_OVERFLOW) {
        for (size_t i = 0; i < kAllSlots; ++i) w.slots[i].fetch_add(1);  // lost notices: no mark holds
      } else if (e.wd >= 0) {
        if (e.len) w.slots[NameSlot(e.wd, e.name, strnlen(e.name, e.len))].fetch_add(1);
        if (e.mask & kSelfMask) w.slots[SelfSlot(e.wd)].fetch_add(1);
        w.slots[AllSlot(e.wd)].fetch_add(1);
      }
    });
  });
  if (took) w.count.fetch_add(1);
  w.drainsDone.store(drain);
  w.reading.fetch_sub(1);
}

// The notice queue, made when missing; -1 when there is none.
int NoticeFd(Watches& w) {
  int fd = w.fd.load();
  if (fd >= 0) return fd;
  platform::SpinningLock<std::mutex> g(w.lock);
  return OpenLocked(w) ? w.fd.load() : -1;
}

}  // namespace

bool WatchFolder(const std::string& path, std::vector<WatchMark>* marks) {
  Watches& w = W();
  platform::SpinningLock<std::mutex> g(w.lock);
  return AddLocked(w, path, kFolderMask, marks);
}

namespace {

// The folders of steps not watched yet are watched before the table's
// lock is taken for the marks: the system calls that set them would hold
// every other look-up of the table (an account's first request sets some).
// What was set is entered in the table unless the kernel dropped a watch
// meanwhile (it might be one of these); what failed (a folder missing) is
// left to AddLocked, as before.
std::vector<std::string> WatchNewFoldersUnlocked(Watches& w, const std::vector<NameInFolder>& steps) {
  std::vector<std::string> missing;  // returned: the folders found missing
  std::vector<std::string> fresh;
  uint64_t forgets;
  {
    platform::SpinningLock<std::mutex> g(w.lock);
    if (!OpenLocked(w) || w.byPath.size() + steps.size() >= kMaxWatches) return missing;
    for (const NameInFolder& step : steps) {
      std::string path = WithoutSlash(step.folder);
      if (!w.byPath.count(path)) fresh.push_back(std::move(path));
    }
    forgets = w.forgets;
  }
  if (fresh.empty()) return missing;
  std::vector<std::pair<std::string, int>> set;
  for (std::string& path : fresh) {
    int wd = inotify_add_watch(w.fd.load(), path.c_str(), kFolderMask);
    if (wd >= 0) {
      set.emplace_back(std::move(path), wd);
    } else if (errno == ENOENT) {
      missing.push_back(std::move(path));
    }
  }
  platform::SpinningLock<std::mutex> g(w.lock);
  if (w.forgets == forgets)
    for (auto& [path, wd] : set) w.byPath.emplace(std::move(path), wd);
  return missing;
}

}  // namespace

std::optional<size_t> WatchNames(const std::vector<NameInFolder>& steps, std::vector<WatchMark>* marks) {
  Watches& w = W();
  std::vector<WatchMark> scratch;
  std::vector<WatchMark>& out = marks ? *marks : scratch;
  size_t watched = 0;
  const std::vector<std::string> missing = WatchNewFoldersUnlocked(w, steps);
  // One hold for the whole walk's table look-ups (and the system calls of
  // watches still missing). Taken by a waiter that spins first.
  platform::SpinningLock<std::mutex> g(w.lock);
  bool leading = true;  // every step so far has its folder's own watch
  for (size_t i = 0; i < steps.size(); ++i) {
    bool own = true;
    if (i == 0 && !AddLocked(w, steps[i].folder, kFolderMask, &out, MarkKind::kSelf, std::string(), &own))
      return std::nullopt;
    if (!own) {  // every notice of the folder above: its names too
      leading = false;
      continue;
    }
    // A later folder just found missing is not tried again: it needs no
    // mark of its own (below), and a walk that finds it made meanwhile
    // read a folder without a watch, which the count tells.
    if (i > 0 && std::find(missing.begin(), missing.end(), WithoutSlash(steps[i].folder)) != missing.end()) {
      leading = false;
      continue;
    }
    const size_t had = out.size();
    if (!AddLocked(w, steps[i].folder, kFolderMask, &out, MarkKind::kName, steps[i].name, &own)) return std::nullopt;
    if (!own && i > 0) {
      // A later folder that is missing: its making shows as its name in
      // the folder before, which the step before marks.
      out.resize(had);
      leading = false;
    }
    if (leading) watched = i + 1;
  }
  return watched;
}

bool WatchFile(const std::string& path, std::vector<WatchMark>* marks) {
  Watches& w = W();
  platform::SpinningLock<std::mutex> g(w.lock);
  std::string p = WithoutSlash(path);
  return AddLocked(w, Parent(p), kFolderMask, marks) && AddLocked(w, p, kFileMask, marks);
}

bool ReadPendingNotices() {
  Watches& w = W();
  // Made here when missing: the first marks are taken after this call.
  const int fd = NoticeFd(w);
  if (fd < 0) return false;
  // As ChangeCount: with the queue empty and no reader between its read
  // and its count, every notice queued before now is counted. Else read
  // them, after any reader now at it is done.
  const uint64_t begun = w.drainsBegun.load();
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return false;
  if (pending <= 0 && w.reading.load() == 0) return true;
  // A drain begun since this call came reads the queue until it finds it
  // empty, after every notice queued before the call: once it is done
  // there is nothing left to read. So the callers that come while one
  // reads wait for that drain (or the next) by spinning, most without
  // sleeping on the lock, and without a read each.
  bool held = false;
  for (int i = 0; i < platform::kLockSpins && !held; ++i) {
    if (w.drainsDone.load() > begun) return true;
    held = w.readLock.try_lock();
    if (!held) platform::PauseCore();
  }
  if (!held) w.readLock.lock();
  std::lock_guard<std::mutex> one(w.readLock, std::adopt_lock);
  if (w.drainsDone.load() <= begun) ReadNoticesLocked(w, fd);  // drains hold the lock: any begun is done
  return true;
}

bool MarksHold(const std::vector<WatchMark>& marks) {
  Watches& w = W();
  for (const WatchMark& m : marks)
    if (w.slots[m.slot].load() != m.count) return false;
  return true;
}

uint64_t ChangeCount() {
  Watches& w = W();
  const int fd = NoticeFd(w);
  if (fd < 0) return 0;
  // Asking leaves the notices in place: a notice is only taken off the
  // queue by a reader that has said so in w.reading and counts it before
  // it stops reading. So one who finds the queue empty and no reader sees
  // every notice queued before its question counted.
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return 0;
  if (pending <= 0) return w.reading.load() == 0 ? w.count.load() : 0;
  std::lock_guard<std::mutex> one(w.readLock);
  ReadNoticesLocked(w, fd);
  return 0;  // this time, nothing is taken as unchanged
}

IndexAnswer FindInFolderIndex(const std::string& folder, const std::string& name) {
  Watches& w = W();
  if (w.fd.load() < 0 || !w.anyIndex.load()) return {};
  const std::string path = WithoutSlash(folder);
  {
    // Most folders have none: asked first, without reading notices.
    std::shared_lock<std::shared_mutex> r(w.indexLock);
    if (!w.indexByPath.count(path)) return {};
  }
  // Every notice queued before this call is applied before the answer;
  // then the indexes are read side by side with other look-ups.
  if (!ReadPendingNotices()) return {};
  std::shared_lock<std::shared_mutex> r(w.indexLock);
  auto index = w.indexByPath.find(path);
  if (index == w.indexByPath.end()) return {};
  auto found = index->second->names.find(Folded(name.c_str()));
  if (found == index->second->names.end()) return {true, ""};
  // The exact spelling wins over others, as a look by name would find it.
  for (const std::string& spelled : found->second)
    if (spelled == name) return {true, spelled};
  return {true, found->second.front()};
}

bool IndexFolder(const std::string& folder) {
  Watches& w = W();
  const int fd = NoticeFd(w);
  if (fd < 0) return false;
  const std::string path = WithoutSlash(folder);
  std::lock_guard<std::mutex> one(w.readLock);
  if (w.indexes.size() >= kMaxIndexes) return false;
  // Watched for names first, then listed: a name made or removed after the
  // watch is set shows in the notices read after the listing.
  int wd = ::inotify_add_watch(fd, path.c_str(), kFolderMask | IN_MASK_ADD);
  if (wd < 0) return false;
  {
    platform::SpinningLock<std::mutex> g(w.lock);
    w.byPath[path] = wd;  // the folder now at the path, should it have been replaced
  }
  ReadNoticesLocked(w, fd);
  if (w.indexes.count(wd)) return true;
  auto index = std::make_unique<FolderIndex>();
  index->path = path;
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    AddName(*index, e->d_name);
  }
  ::closedir(d);
  if (index->count > kMaxIndexedNames) return false;
  std::unique_lock<std::shared_mutex> ix(w.indexLock);
  w.indexByPath[path] = index.get();
  w.indexes[wd] = std::move(index);
  w.anyIndex = true;
  return true;
}

}  // namespace osf
