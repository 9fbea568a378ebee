// path_watch: change notices of watched folders and files (see
// path_watch.h).
#include "platform/base/path_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace osf {
namespace {

constexpr uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// Beyond this many watches nothing more is watched (the callers stat).
constexpr size_t kMaxWatches = 2048;

struct Watches {
  std::mutex lock;  // guards fd creation and the maps
  std::atomic<int> fd{-1};
  bool failed = false;
  std::unordered_map<std::string, int> byPath;
  std::mutex readLock;  // one reader of notices at a time
  std::atomic<uint64_t> count{1};
  std::atomic<int> reading{0};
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

// Adds a watch with mask on path under the lock; on a missing path (or a
// file where a folder was asked for) the nearest existing folder above it.
bool AddLocked(Watches& w, std::string path, uint32_t mask) {
  if (!OpenLocked(w)) return false;
  for (;;) {
    path = WithoutSlash(path);
    auto it = w.byPath.find(path);
    if (it != w.byPath.end()) return true;
    if (w.byPath.size() >= kMaxWatches) return false;
    int wd = inotify_add_watch(w.fd.load(), path.c_str(), mask);
    if (wd >= 0) {
      w.byPath.emplace(path, wd);
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/" || path == ".") return false;
    path = Parent(path);
    mask = kFolderMask;
  }
}

// Forgets the paths of a watch the kernel has dropped (its path removed),
// so the next Watch call sets it again.
void ForgetLocked(Watches& w, int wd) {
  for (auto it = w.byPath.begin(); it != w.byPath.end();) {
    if (it->second == wd) {
      it = w.byPath.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool WatchFolder(const std::string& path) {
  Watches& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  return AddLocked(w, path, kFolderMask);
}

bool WatchFile(const std::string& path) {
  Watches& w = W();
  std::lock_guard<std::mutex> g(w.lock);
  std::string p = WithoutSlash(path);
  return AddLocked(w, Parent(p), kFolderMask) && AddLocked(w, p, kFileMask);
}

uint64_t ChangeCount() {
  Watches& w = W();
  int fd = w.fd.load();
  if (fd < 0) {
    std::lock_guard<std::mutex> g(w.lock);
    if (!OpenLocked(w)) return 0;
    fd = w.fd.load();
  }
  // Asking leaves the notices in place: a notice is only taken off the
  // queue by a reader that has said so in w.reading and counts it before
  // it stops reading. So one who finds the queue empty and no reader sees
  // every notice queued before its question counted.
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return 0;
  if (pending <= 0) return w.reading.load() == 0 ? w.count.load() : 0;
  std::lock_guard<std::mutex> one(w.readLock);
  w.reading.fetch_add(1);
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_IGNORED) {
        std::lock_guard<std::mutex> g(w.lock);
        ForgetLocked(w, e->wd);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  w.count.fetch_add(1);
  w.reading.fetch_sub(1);
  return 0;  // this time, nothing is taken as unchanged
}

}  // namespace osf
