// qcache: the shared queue snapshot and its searches (see qcache.h).
#include "gateway/delivery/qcache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/process_frame.h"
#include "core/queue_handoff.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/util/strutil.h"
#include "gateway/settings/settings.h"
#include "platform/base/name_feed.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {
// This module's own lock.
CriticalSection& QueueCacheLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

constexpr const char* kQueueFileMask = "*.REQ";
constexpr unsigned kRefreshPauseMs = 250;

struct QCacheSnapshot {
  std::vector<std::string> folders;   // "." for QDir itself
  std::vector<size_t> firstFile;      // index in files of each folder's first
  std::vector<std::string> files;     // "folder/name", or "name" in QDir
};

// Guarded by QueueCacheLock().
std::shared_ptr<const QCacheSnapshot> g_snapshot;
std::atomic<bool> g_ready{false};

std::shared_ptr<const QCacheSnapshot> CurrentSnapshot() {
  CSLock hold(QueueCacheLock());
  return g_snapshot;
}

const std::vector<std::string>& Names(const QueueFind& find) { return find.kept ? *find.kept : find.names; }

bool Take(QueueFind& find, QueueFindData& data) {
  const std::vector<std::string>& names = Names(find);
  if (find.next >= names.size()) {
    find.ended = true;
    return false;
  }
  data.name = names[find.next++];
  data.isDirectory = find.folders;
  return true;
}

bool Start(QueueFind& find, QueueFindData& data, size_t from = 0) {
  find.next = from;
  find.ended = false;
  return Take(find, data);
}

// What a folder looked like just before it was listed. Any change of its
// entries after that moves its modification time, so an equal time means
// the listing still holds, provided the time was well before the listing:
// file system times are taken from a coarse clock, and a change within the
// same tick as an earlier one may leave the time as it was.
struct FolderStamp {
  dev_t dev = 0;  // a folder removed and made again is another folder
  ino_t ino = 0;
  struct timespec mtime {};
  bool settled = false;  // mtime at least kSettledMs before the listing
};

constexpr int64_t kSettledMs = 100;
// How long a folder found unchanged, its listing walked, is taken to be so
// without another look (unless names are handed off for it): a pass over
// thousands of account folders, most of them done, looks at each no more
// often than this, and a file put in one without a hand-off is still found
// within kRefreshPauseMs.
constexpr uint64_t kQuietMs = 200;
// A folder the kernel's notices tell of (name_feed), whose walk left no
// file behind, is not listed again while the notices tell what was made
// in it and no file taken from it stays queued (queue_handoff), up to
// this long (which is also when an idle folder is found idle).
constexpr uint64_t kFedRelistMs = 5000;
// Names walked from the hand-off or the notices whose other coming is
// still awaited, kept up to this many per listing (names handed off whose
// notices came before the listing, files put in without a hand-off).
constexpr size_t kAwaitedMax = 4096;
// How often a folder search takes in the kernel's notices within a pass.
constexpr uint64_t kNoticeReadMs = 10;

FolderStamp StampOf(const struct stat& st) {
  FolderStamp stamp;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.mtime = st.st_mtim;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t ageMs = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                  (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
  stamp.settled = ageMs >= kSettledMs;
  return stamp;
}

bool SameFolder(const FolderStamp& kept, const struct stat& st) { return kept.dev == st.st_dev && kept.ino == st.st_ino; }

// Nothing was added to or removed from the folder since it was listed.
bool Unchanged(const FolderStamp& kept, const struct stat& st) {
  return kept.settled && SameFolder(kept, st) && kept.mtime.tv_sec == st.st_mtim.tv_sec &&
         kept.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// A folder listing kept by a sender thread between passes.
struct KeptListing {
  std::string folderName;  // relative to QDir, "" for QDir itself
  std::shared_ptr<const std::vector<std::string>> names;
  size_t resumeAt = 0;
  uint64_t listedAtMs = 0;
  FolderStamp stamp;
  uint64_t handOffNext = 0;  // the first hand-off name this listing may lack
  uint64_t quietUntilMs = 0;  // walked, and the folder found unchanged: not looked at before then
  bool fromListing = true;   // names as listed (else handed off since)
  // A walk of this listing passed over a file it did not deal with (not
  // for this connection, locked, not due): the folder is looked at again
  // as if unfed, so that the file is walked again.
  bool leftBehind = false;
  // The names made in the folder since it was listed, from the kernel's
  // notices, and the names walked from them or from the hand-off whose
  // other coming is awaited.
  std::optional<osf::FeedMark> feed;
  uint64_t stays = 0;  // StaysCount of the folder at the listing
  std::unordered_set<std::string> awaited;
  // The folder kept open while its path names it (checked by the stat each
  // search makes anyway), so that its files are opened by name alone.
  std::shared_ptr<const osf::Folder> folder;
};

bool IsFolderOf(const osf::Folder& folder, const struct stat& st) {
  return folder.IsOpen() && folder.Dev() == static_cast<uint64_t>(st.st_dev) &&
         folder.Ino() == static_cast<uint64_t>(st.st_ino);
}

// The kept folder when it is the one st was taken of, else the folder
// opened again (null when that fails or finds another folder already).
std::shared_ptr<const osf::Folder> FolderFor(std::shared_ptr<const osf::Folder> kept, const std::string& path,
                                             const struct stat& st) {
  if (kept && IsFolderOf(*kept, st)) return kept;
  auto folder = std::make_shared<osf::Folder>();
  if (osf::OpenFolder(path, *folder) != 0 || !IsFolderOf(*folder, st)) return nullptr;
  return folder;
}

// A thread keeps the listings of this many folders (one per account queue
// of thousands of accounts), and keeps the first kKeptFoldersOpen of them
// open: the others open their files by path, so that a sender holds no
// descriptor per account.
constexpr size_t kKeptListingsMax = size_t{1} << 15;
constexpr size_t kKeptFoldersOpen = 256;

std::unordered_map<std::string, KeptListing>& KeptListings() {
  thread_local std::unordered_map<std::string, KeptListing> kept;
  return kept;
}

// How many of this thread's kept listings keep their folder open.
size_t& KeptFoldersOpen() {
  thread_local size_t open = 0;
  return open;
}

// Fed folders that a sender's passes leave out of their folder search
// while nothing comes for them: their listing walked to its end, nothing
// left behind. Each pass first wakes those that the notices or the
// hand-off tell of, all of them when a taken file stayed queued, when that
// cannot be told, and every kFedRelistMs.
struct Sleeper {
  std::string lower;
  int wd = -1;
};

struct NoCaseOrder {
  bool operator()(const std::string& a, const std::string& b) const { return osf::LessNoCase(a, b); }
};

struct Sleepers {
  std::string mask;  // of the folder search they belong to
  std::unordered_map<std::string, Sleeper> byName;
  std::unordered_map<int, std::string> byWd;
  std::unordered_map<std::string, std::string> byLower;
  // The folders of awakeOf (the listing of QDir) not asleep, in its order,
  // kept as folders sleep and wake: a pass costs its awake folders, not
  // the listing (null: made afresh at the next pass).
  std::shared_ptr<const std::vector<std::string>> awakeOf;
  std::set<std::string, NoCaseOrder> awake;
  uint64_t fedSeq = 0;
  uint64_t handOffNext = 0;
  uint64_t stays = 0;
  uint64_t wokeAllAtMs = 0;
};

Sleepers& ThreadSleepers() {
  thread_local Sleepers sleepers;
  return sleepers;
}

void Wake(Sleepers& s, const std::string& name) {
  auto it = s.byName.find(name);
  if (it == s.byName.end()) return;
  auto wd = s.byWd.find(it->second.wd);
  if (wd != s.byWd.end() && wd->second == name) s.byWd.erase(wd);
  auto lower = s.byLower.find(it->second.lower);
  if (lower != s.byLower.end() && lower->second == name) s.byLower.erase(lower);
  s.byName.erase(it);
  if (s.awakeOf) s.awake.insert(name);
}

void WakeAll(Sleepers& s, uint64_t now) {
  s.byName.clear();
  s.byWd.clear();
  s.byLower.clear();
  s.awakeOf.reset();
  s.awake.clear();
  s.wokeAllAtMs = now;
}

// At a pass's start, after the notices were taken in.
void WakeForNews(Sleepers& s, uint64_t now) {
  osf::FedFolders fed = osf::FoldersFedSince(s.fedSeq);
  s.fedSeq = fed.next;
  HandedOffFolders handed = FoldersHandedOffSince(s.handOffNext);
  s.handOffNext = handed.next;
  uint64_t stays = StaysTotal();
  bool all = !fed.complete || !handed.complete || stays != s.stays || now - s.wokeAllAtMs >= kFedRelistMs;
  s.stays = stays;
  if (all || s.byName.empty()) {
    WakeAll(s, now);
    return;
  }
  for (int wd : fed.wds) {
    auto it = s.byWd.find(wd);
    if (it != s.byWd.end()) Wake(s, std::string(it->second));
  }
  for (const std::string& lower : handed.folders) {
    auto it = s.byLower.find(lower);
    if (it != s.byLower.end()) Wake(s, std::string(it->second));
  }
}

void Sleep(Sleepers& s, const std::string& name, int wd) {
  Sleeper& sleeper = s.byName[name];
  sleeper.lower = ToLowerText(name);
  sleeper.wd = wd;
  s.byWd[wd] = name;
  s.byLower[sleeper.lower] = name;
  if (s.awakeOf) s.awake.erase(name);
}

// The names handed off for the folder since the listing's position, in
// the order they came, less those already in the listing being walked
// (only names published while the folder was being listed can be: later
// ones are newer than it). complete is false when the hand-off lost some.
struct HandedSince {
  std::vector<std::string> names;
  bool complete = true;
};

HandedSince TakeHandedOffSince(KeptListing& kept, const std::string& folder) {
  HandedSince out;
  if (!MayHaveHandedOff(folder, kept.handOffNext)) return out;
  HandedOffFiles handed = TakeHandedOffFiles(folder, kept.handOffNext);
  out.complete = handed.complete;
  if (!handed.complete) return out;
  // None of the names before handed.next is for this folder any more.
  kept.handOffNext = handed.next;
  std::unordered_set<std::string_view> seen;
  seen.reserve(handed.names.size() + (kept.fromListing ? kept.names->size() : 0));
  if (kept.fromListing)
    for (const std::string& name : *kept.names) seen.insert(name);
  for (std::string& name : handed.names)
    if (seen.insert(name).second) out.names.push_back(std::move(name));
  return out;
}

// The listing goes on with names (made since it), walked next.
bool WalkNext(KeptListing& kept, std::vector<std::string> names) {
  if (names.empty()) return false;
  kept.names = std::make_shared<const std::vector<std::string>>(std::move(names));
  kept.resumeAt = 0;
  kept.fromListing = false;
  return true;
}

// A listing walked to its end goes on with the names handed off for its
// folder since instead of listing the folder again. False when there are
// none, or the hand-off lost some.
bool GoOnWithHandedOff(KeptListing& kept, const std::string& folder) {
  HandedSince handed = TakeHandedOffSince(kept, folder);
  return handed.complete && WalkNext(kept, std::move(handed.names));
}

// The listing's feed may be trusted: it has one, no walk of it left a file
// behind, and no file taken from its folder stayed queued since.
bool FeedTrusted(const KeptListing& kept) {
  return kept.feed && !kept.leftBehind && StaysCount(kept.folderName) == kept.stays;
}

// A fed listing walked to its end, which left no file behind and from
// whose folder no taken file stayed queued since, goes on with every queue
// file made in the folder since: those handed off and those the kernel
// told of, each once (a name walked from one comes from the other too,
// later or earlier, and is then passed over). False when the feed cannot
// tell: look at the folder.
bool GoOnWithFed(KeptListing& kept, uint64_t now) {
  if (!FeedTrusted(kept) || now - kept.listedAtMs >= kFedRelistMs) return false;
  osf::FedNames fed = osf::NamesSince(*kept.feed);
  if (!fed.complete) return false;
  kept.feed = fed.next;
  // Lost hand-offs do not matter here: the kernel told of every name.
  HandedSince handed = TakeHandedOffSince(kept, kept.folderName);
  if (kept.awaited.size() > kAwaitedMax) kept.awaited.clear();  // at worst a name is walked twice
  std::vector<std::string> names;
  auto take = [&](std::string& name) {
    if (kept.awaited.erase(name) > 0) return;
    kept.awaited.insert(name);
    names.push_back(std::move(name));
  };
  for (std::string& name : handed.names) take(name);
  for (osf::FedName& made : fed.names)
    if (!made.isFolder && made.name[0] != '.') take(made.name);  // '.' names are a writer's own, never queue files
  WalkNext(kept, std::move(names));
  return true;
}

// A fed listing not walked to its end goes on with its rest past its
// 250 ms, up to kFedRelistMs, while its feed is trusted and tells all:
// what it lacks is then only what was made since, which the feed brings
// once the rest is walked. A pass that takes an account's share from a
// large folder does not list and sort the whole folder four times a
// second.
bool RestHolds(const KeptListing& kept, uint64_t now) {
  return FeedTrusted(kept) && now - kept.listedAtMs < kFedRelistMs && osf::MarkHolds(*kept.feed);
}

// The part of a path before its last '/', with the '/'.
std::string FolderOfMask(const std::string& mask) {
  size_t slash = mask.find_last_of('/');
  return slash == std::string::npos ? "" : mask.substr(0, slash + 1);
}

// The folders of QDir as a sender thread listed them last; listed again
// when QDir changed or the listing is 250 ms old.
struct KeptFolders {
  std::string mask;
  std::shared_ptr<const std::vector<std::string>> names;
  uint64_t listedAtMs = 0;
  FolderStamp stamp;
  std::optional<osf::FeedMark> feed;  // folders made in QDir since the listing
  // Folders the feed told of, not yet merged into names: while folders
  // sleep, a pass walks the awake set, which has them, so the listing is
  // copied once per many new folders rather than at every pass that finds
  // one (thousands of accounts' first messages).
  std::set<std::string, NoCaseOrder> pending;
};

KeptFolders& ThreadKeptFolders() {
  thread_local KeptFolders kept;
  return kept;
}

// The look at QDir taken to list its folders, used once more by the scan
// of QDir's own files, which a pass makes right after (its first folder):
// two looks a moment apart tell the same, and a file that comes after the
// look is found by the next pass either way.
struct QDirLook {
  std::string path;
  struct stat st {};
  uint64_t atMs = 0;
  bool fresh = false;
};

QDirLook& ThreadQDirLook() {
  thread_local QDirLook look;
  return look;
}

bool TakeQDirLook(const std::string& path, uint64_t now, struct stat& st) {
  QDirLook& look = ThreadQDirLook();
  bool usable = look.fresh && now - look.atMs <= 1 && look.path == path;
  look.fresh = false;
  if (usable) st = look.st;
  return usable;
}

// A fed listing that left nothing behind, with no name made in its
// folder (as notices taken in so far tell) nor handed off since its walk
// took them, and no taken file that stayed queued.
bool NothingNew(const KeptListing& kept) {
  if (!FeedTrusted(kept) || MayHaveHandedOff(kept.folderName, kept.handOffNext)) return false;
  osf::FedNames fed = osf::NamesSince(*kept.feed);
  if (!fed.complete) return false;
  for (const osf::FedName& made : fed.names)
    if (!made.isFolder && made.name[0] != '.') return false;
  return true;
}

// The folders (".", ".." and QDir's folders in order) less those asleep.
std::shared_ptr<const std::vector<std::string>> Awake(Sleepers& s,
                                                      const std::shared_ptr<const std::vector<std::string>>& names) {
  if (s.byName.empty()) return names;
  if (s.awakeOf != names) {
    s.awake.clear();
    for (auto it = names->begin() + 2; it != names->end(); ++it)
      if (!s.byName.count(*it)) s.awake.insert(s.awake.end(), *it);
    s.awakeOf = names;
  }
  auto awake = std::make_shared<std::vector<std::string>>();
  awake->reserve(s.awake.size() + 2);
  awake->insert(awake->end(), names->begin(), names->begin() + 2);
  awake->insert(awake->end(), s.awake.begin(), s.awake.end());
  return awake;
}

// The kept folders of QDir with those the feed shows made since, in order;
// null when the feed cannot tell.
std::shared_ptr<const std::vector<std::string>> WithFedFolders(KeptFolders& kept) {
  osf::FedNames fed = osf::NamesSince(*kept.feed);
  const std::vector<std::string>& had = *kept.names;  // ".", ".." and the folders in order
  std::vector<std::string> made;
  if (fed.complete) {
    kept.feed = fed.next;
    for (osf::FedName& name : fed.names) {
      if (!name.isFolder || name.name[0] == '.') continue;
      Wake(ThreadSleepers(), name.name);  // made again, maybe: its kept listing is looked at
      if (!std::binary_search(had.begin() + 2, had.end(), name.name, osf::LessNoCase) && !kept.pending.count(name.name))
        made.push_back(std::move(name.name));
    }
    std::sort(made.begin(), made.end(), osf::LessNoCase);
    made.erase(std::unique(made.begin(), made.end()), made.end());
  }
  // The folders made are awake. While the pass walks the awake set (made
  // from names, and kept as folders sleep and wake) they wait in pending.
  Sleepers& sleepers = ThreadSleepers();
  const bool walksAwake = !sleepers.byName.empty() && sleepers.awakeOf == kept.names;
  if (fed.complete && walksAwake && kept.pending.size() + made.size() <= std::max<size_t>(64, had.size() / 16)) {
    sleepers.awake.insert(made.begin(), made.end());
    kept.pending.insert(std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    return kept.names;
  }
  if (!kept.pending.empty()) {
    made.insert(made.end(), kept.pending.begin(), kept.pending.end());
    kept.pending.clear();
    std::sort(made.begin(), made.end(), osf::LessNoCase);
  }
  if (!made.empty()) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(had.size() + made.size());
    names->insert(names->end(), had.begin(), had.begin() + 2);
    std::merge(had.begin() + 2, had.end(), made.begin(), made.end(), std::back_inserter(*names), osf::LessNoCase);
    if (walksAwake) {
      sleepers.awake.insert(made.begin(), made.end());
      sleepers.awakeOf = names;
    }
    kept.names = names;
  }
  return fed.complete ? kept.names : nullptr;
}

std::shared_ptr<const std::vector<std::string>> ListQueueFolders(const std::string& mask) {
  KeptFolders& kept = ThreadKeptFolders();
  std::string path = FolderOfMask(mask);
  uint64_t now = MonotonicMs();
  // What the feeds tell from here on holds for this pass.
  osf::ReadFeedNotices();
  struct stat st {};
  bool found = ::stat(path.c_str(), &st) == 0;
  QDirLook& look = ThreadQDirLook();
  look.fresh = found;
  if (found) {
    look.path = path;
    look.st = st;
    look.atMs = now;
  }
  bool same = found && kept.names && kept.mask == mask && SameFolder(kept.stamp, st);
  Sleepers& sleepers = ThreadSleepers();
  if (sleepers.mask != mask || !same || !kept.feed) {
    WakeAll(sleepers, now);
    sleepers.mask = mask;
  } else {
    WakeForNews(sleepers, now);
  }
  if (same && kept.feed && now - kept.listedAtMs < kFedRelistMs)
    if (auto names = WithFedFolders(kept)) return Awake(sleepers, names);
  if (same && now - kept.listedAtMs < kRefreshPauseMs && Unchanged(kept.stamp, st)) return kept.names;
  // QDir itself made again: the kernel may not have told of the old
  // folders' removal yet (it does once nothing holds them open), so what
  // was kept of them goes.
  if (found && kept.names && kept.mask == mask && !same) {
    KeptListings().clear();
    KeptFoldersOpen() = 0;
  }
  kept = KeptFolders{};
  if (found) kept.feed = osf::FeedFolder(path, kQueueFileMask);  // before listing: a folder made meanwhile comes twice at worst
  auto names = std::make_shared<std::vector<std::string>>(osf::ListFolderNoCase(path, "*", true));
  names->insert(names->begin(), {".", ".."});
  if (found) {
    kept.mask = mask;
    kept.names = names;
    kept.listedAtMs = now;
    kept.stamp = StampOf(st);
  }
  return names;
}

std::shared_ptr<QCacheSnapshot> BuildSnapshot() {
  auto snap = std::make_shared<QCacheSnapshot>();
  std::string qdir = GetQueueBaseDirectory();
  std::vector<std::string> folders = osf::ListFolderNoCase(qdir, "*", true);
  folders.insert(folders.begin(), ".");
  for (const std::string& folder : folders) {
    if (ShutdownFlag) break;
    bool isBase = folder == ".";
    std::string path = isBase ? qdir : qdir + folder + "/";
    std::vector<std::string> files = osf::ListFolderNoCase(path, kQueueFileMask);
    if (files.empty()) {
      if (!isBase && osf::ListFolderNoCase(path, kQueueFileMask).empty()) RemoveIdleDirectory(qdir + folder);
      continue;
    }
    snap->folders.push_back(folder);
    snap->firstFile.push_back(snap->files.size());
    for (const std::string& name : files) snap->files.push_back(isBase ? name : folder + "/" + name);
  }
  return snap;
}

}  // namespace

bool QCacheFindFirstFolder(const std::string& mask, QueueFind& find, QueueFindData& data) {
  find = QueueFind{};
  find.folders = true;
  if (CurrentSettings()->UseQCache) {
    auto snap = CurrentSnapshot();
    if (!snap) return false;
    find.names = snap->folders;
  } else {
    find.kept = ListQueueFolders(mask);
  }
  return Start(find, data);
}

bool QCacheFindNextFolder(QueueFind& find, QueueFindData& data) { return Take(find, data); }

void QCacheFindCloseFolder(QueueFind& find) { find = QueueFind{}; }

bool QCacheFindFirstFile(const std::string& mask, QueueFind& find, QueueFindData& data,
                         const QueueFindData& folder) {
  find = QueueFind{};
  std::string folderPath = FolderOfMask(mask);
  if (!CurrentSettings()->UseQCache) {
    find.names = osf::ListFolderNoCase(folderPath, mask.substr(folderPath.size()));
    return Start(find, data);
  }
  std::string qdir = GetQueueBaseDirectory();
  if (!StartsWithNoCase(folderPath.c_str(), qdir.c_str())) return false;
  std::string relative = folderPath.substr(qdir.size());
  if (!relative.empty()) relative.pop_back();  // the folder's '/'
  auto snap = CurrentSnapshot();
  if (!snap) return false;
  for (size_t i = 0; i < snap->folders.size(); ++i) {
    if (!EqualNoCase(snap->folders[i], folder.name)) continue;
    for (size_t f = snap->firstFile[i]; f < snap->files.size(); ++f) {
      const std::string& entry = snap->files[f];
      size_t slash = entry.find('/');
      if (relative.empty()) {
        if (slash != std::string::npos) break;
        find.names.push_back(entry);
      } else {
        if (slash != relative.size() || !StartsWithNoCase(entry.c_str(), relative.c_str())) break;
        find.names.push_back(entry.substr(slash + 1));
      }
    }
    break;
  }
  return Start(find, data);
}

bool QCacheFindNextFile(QueueFind& find, QueueFindData& data) { return Take(find, data); }

const std::vector<std::string>& QCacheFindNames(const QueueFind& find) { return Names(find); }

void QCacheFindCloseFile(QueueFind& find) { find = QueueFind{}; }

bool QCacheResumeFirstFile(const std::string& mask, QueueFind& find, QueueFindData& data,
                           const QueueFindData& folder) {
  if (CurrentSettings()->UseQCache) return QCacheFindFirstFile(mask, find, data, folder);
  find = QueueFind{};
  auto& all = KeptListings();
  uint64_t now = MonotonicMs();
  // A pass over thousands of folders takes the kernel's notices in as it
  // goes: writers make names faster than its queue holds them for a whole
  // pass, and an overflow would have every folder listed again.
  osf::ReadFeedNoticesIfDue(now, kNoticeReadMs);
  std::string folderPath = FolderOfMask(mask);
  const std::string handOffFolder = folder.name == "." ? std::string() : folder.name;
  auto it = all.find(mask);
  // A young listing with something left to walk (its rest, or names handed
  // off since), or found unchanged a moment ago, is walked without a look
  // at the folder: a pass over many folders of which most hold nothing
  // makes no system call for those. What a look would have told comes at
  // the latest with the next listing (250 ms): a folder removed meanwhile
  // (only ever removed empty) has none of its names, whose opens then just
  // fail, and a file put in it without a hand-off is found as with
  // UseQCache.
  // A fed listing walked to its end goes on, whatever its age, with what
  // the notices and the hand-off tell was made in the folder since.
  if (it != all.end() && it->second.names) {
    KeptListing& kept = it->second;
    bool young = now - kept.listedAtMs < kRefreshPauseMs;
    bool walked = kept.resumeAt >= kept.names->size();
    bool walk = false;
    if (walked && GoOnWithFed(kept, now)) {
      walk = true;
    } else {
      walk = (young && (!walked || GoOnWithHandedOff(kept, handOffFolder) || now < kept.quietUntilMs)) ||
             (!walked && RestHolds(kept, now));
    }
    if (walk) {
      find.listed = false;
      find.folder = kept.folder;
      find.kept = kept.names;
      find.keptMask = mask;
      return Start(find, data, kept.resumeAt);
    }
  }
  struct stat st {};
  if (!TakeQDirLook(folderPath, now, st) && ::stat(folderPath.c_str(), &st) != 0) {
    if (it != all.end() && it->second.folder) --KeptFoldersOpen();
    all.erase(mask);
    return false;  // no folder, no files
  }
  bool current = it != all.end() && it->second.names && now - it->second.listedAtMs < kRefreshPauseMs &&
                 SameFolder(it->second.stamp, st);
  // Here a current listing is walked to its end with nothing handed off
  // since: a folder without changes since its listing has nothing new to
  // walk.
  bool goOn = current && Unchanged(it->second.stamp, st);
  if (goOn) it->second.quietUntilMs = now + kQuietMs;
  find.listed = !goOn;
  if (find.listed) find.listedMtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  std::shared_ptr<const osf::Folder> folderKept = it != all.end() ? it->second.folder : nullptr;
  if (find.listed) {
    if (it == all.end() && all.size() >= kKeptListingsMax) {
      all.clear();
      KeptFoldersOpen() = 0;
    }
    KeptListing fresh;
    fresh.stamp = StampOf(st);
    // All before listing: a name made meanwhile comes twice at worst.
    fresh.feed = osf::FeedFolder(folderPath, kQueueFileMask);
    fresh.stays = StaysCount(handOffFolder);
    fresh.handOffNext = HandOffHead();
    fresh.names = std::make_shared<const std::vector<std::string>>(
        osf::ListFolderNoCase(folderPath, mask.substr(folderPath.size())));
    fresh.listedAtMs = now;
    fresh.folderName = handOffFolder;
    it = all.insert_or_assign(mask, std::move(fresh)).first;
  }
  if (folderKept || KeptFoldersOpen() < kKeptFoldersOpen) {
    bool had = folderKept != nullptr;
    it->second.folder = FolderFor(std::move(folderKept), folderPath, st);
    if (!had && it->second.folder) ++KeptFoldersOpen();
    if (had && !it->second.folder) --KeptFoldersOpen();
  }
  find.folder = it->second.folder;
  find.kept = it->second.names;
  find.keptMask = mask;
  return Start(find, data, it->second.resumeAt);
}

void QCacheSuspendFile(QueueFind& find, bool lastDone, bool leftSome) {
  if (find.kept) {
    auto& all = KeptListings();
    auto it = all.find(find.keptMask);
    if (it != all.end() && it->second.names == find.kept) {
      // Walked to the end: list again next time. Stopped early: start
      // again at the entry it stopped at, or after it when that one was
      // dealt with (its file is gone or in the window).
      size_t at = find.next > 0 && !lastDone ? find.next - 1 : find.next;
      KeptListing& kept = it->second;
      kept.resumeAt = find.ended ? find.kept->size() : at;
      kept.leftBehind = kept.leftBehind || leftSome;
      // Walked to its end, nothing left, and nothing come since that the
      // walk has not had: the folder's news wakes it.
      if (find.ended && !kept.folderName.empty() && NothingNew(kept))
        Sleep(ThreadSleepers(), kept.folderName, kept.feed->wd);
    }
  }
  find = QueueFind{};
}

void RefreshQCache() {
  std::shared_ptr<const QCacheSnapshot> fresh = BuildSnapshot();
  {
    CSLock hold(QueueCacheLock());
    g_snapshot = fresh;
  }
  g_ready = true;
}

bool IsQCacheReady() { return g_ready; }

void ResetQCache() {
  CSLock hold(QueueCacheLock());
  g_snapshot.reset();
  g_ready = false;
}

void ThreadProcessQCache() {
  while (!ShutdownFlag) {
    RefreshQCache();
    SleepMs(kRefreshPauseMs);
  }
}

}  // namespace gw
