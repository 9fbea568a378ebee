// osfile: files and folders the Windows way, on Linux (see osfile.h).
#include "platform/base/osfile.h"

#include "platform/base/path_watch.h"
#include "platform/base/sysclock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <unordered_map>
#include <unordered_set>

namespace osf {

namespace {

constexpr mode_t kFileMode = 0660;
constexpr mode_t kDirMode = 0770;

// The umask as /proc/self/status shows it; all bits set when it cannot be
// read, so that every new file is given its mode.
mode_t ReadUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0777;
  mode_t mask = 0777;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned v;
    if (std::sscanf(line, "Umask: %o", &v) == 1) {
      mask = static_cast<mode_t>(v & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// Read, not set: umask() cannot look without changing it for a moment,
// which would race the files other threads create meanwhile.
std::atomic<int> g_umask{-1};

mode_t ProcessUmask() {
  int m = g_umask.load(std::memory_order_relaxed);
  if (m < 0) {
    m = static_cast<int>(ReadUmask());
    g_umask.store(m, std::memory_order_relaxed);
  }
  return static_cast<mode_t>(m);
}

// Sets the mode a new file or folder asks for where the umask took bits of
// it (the service runs with 0007, which takes none: no system call then).
void GiveModeBack(int fd, const char* path, mode_t mode) {
  if (!(ProcessUmask() & mode)) return;
  if (fd >= 0) ::fchmod(fd, mode);
  else if (path)
    ::chmod(path, mode);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

// The flock a share mode maps to: LOCK_EX, LOCK_SH or 0 (no lock).
int LockFor(unsigned access, unsigned share) {
  bool writes = (access & kWrite) != 0;
  if (share == kShareNone) return LOCK_EX;
  if (writes && !(share & kShareWrite)) return LOCK_EX;
  if (writes) return LOCK_SH;
  if (share == kShareReadWrite) return 0;
  return LOCK_SH;  // a read open that keeps others from writing
}

// Opens name in the folder dirFd (AT_FDCWD: name is a path), creating
// per disposition, without truncating; sets created.
int OpenRaw(int dirFd, const char* name, int accFlags, Disposition disp, bool& created) {
  created = false;
  int base = accFlags | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (disp == kOpenExisting) return ::openat(dirFd, name, base);
    if (disp == kOpenAlways) {
      // The common case, a file that is there, without O_CREAT: creating
      // takes the folder's lock, which every open in a busy folder waits on.
      int fd = ::openat(dirFd, name, base);
      if (fd >= 0 || errno != ENOENT) return fd;
    }
    int fd = ::openat(dirFd, name, base | O_CREAT | O_EXCL, kFileMode);
    if (fd >= 0) {
      created = true;
      GiveModeBack(fd, nullptr, kFileMode);  // independent of the umask
      return fd;
    }
    if (errno != EEXIST || disp == kCreateNew) return -1;
    fd = ::openat(dirFd, name, base);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens: try again.
  }
  errno = EAGAIN;
  return -1;
}

// Whether name in the folder dirFd still names the file of a (the open
// file's fstat). statFlags AT_SYMLINK_NOFOLLOW: a link put in the file's
// place names another entry, even one that points at the file.
bool StillNamedAt(const struct stat& a, int dirFd, const char* name, int statFlags) {
  struct stat b;
  return ::fstatat(dirFd, name, &b, statFlags) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the file of a (the open file's fstat).
bool StillNamed(const struct stat& a, const std::string& path) { return StillNamedAt(a, AT_FDCWD, path.c_str(), 0); }

// True when fd still names the file at path (not unlinked or replaced
// while we waited for the lock).
bool SameFile(int fd, const std::string& path) {
  struct stat a;
  return ::fstat(fd, &a) == 0 && StillNamed(a, path);
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    deleteOnClose_ = o.deleteOnClose_;
    sizeAtOpen_ = o.sizeAtOpen_;
    devAtOpen_ = o.devAtOpen_;
    path_ = static_cast<std::string&&>(o.path_);
    o.fd_ = -1;
    o.deleteOnClose_ = false;
    o.sizeAtOpen_ = -1;
    o.devAtOpen_ = 0;
    o.path_.clear();
  }
  return *this;
}

void File::Close() {
  if (fd_ < 0) return;
  // Unlink while the lock is still held, so nobody can take the lock of a
  // file that is about to disappear.
  if (deleteOnClose_ && SameFile(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  deleteOnClose_ = false;
  sizeAtOpen_ = -1;
  devAtOpen_ = 0;
}

int File::Release() {
  int fd = fd_;
  fd_ = -1;
  deleteOnClose_ = false;
  sizeAtOpen_ = -1;
  devAtOpen_ = 0;
  return fd;
}

long File::Read(void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long File::Write(const void* buf, size_t len) { return WriteAt(-1, buf, len); }

long File::ReadAt(int64_t pos, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(pos));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// pos < 0: at the file's own position (Write).
long File::WriteAt(int64_t pos, const void* buf, size_t len) {
  if (sizeAtOpen_ != -1) sizeAtOpen_ = -1;  // log files shared by threads never store here
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < len) {
    ssize_t n = pos < 0 ? ::write(fd_, p + done, len - done)
                        : ::pwrite(fd_, p + done, len - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<long>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool File::WriteAll(const std::string& s) {
  return Write(s.data(), s.size()) == static_cast<long>(s.size());
}

bool File::ReadAll(std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    long n = Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool File::Seek(int64_t pos) { return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) >= 0; }
bool File::SeekEnd() { return ::lseek(fd_, 0, SEEK_END) >= 0; }

int64_t File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t len) {
  sizeAtOpen_ = -1;
  return ::ftruncate(fd_, static_cast<off_t>(len)) == 0;
}

// OpenFile and OpenFileAt: name is looked up in dirFd (AT_FDCWD: name is
// path itself); path is what the File keeps.
int OpenIn(int dirFd, const char* name, const std::string& path, unsigned access, unsigned share,
           Disposition disp, bool deleteOnClose, File& out) {
  out.Close();
  int accFlags = (access & kWrite) ? ((access & kRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
  const bool regularOnly = (access & kRegularOnly) != 0;
  if (regularOnly) accFlags |= O_NOFOLLOW | O_NONBLOCK;
  if (access & kAppend) accFlags |= O_APPEND;
  int lock = LockFor(access, share);
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = false;
    int fd = OpenRaw(dirFd, name, accFlags, disp, created);
    if (fd < 0) return errno;
    if (lock != 0) {
      int rc;
      do rc = ::flock(fd, lock | LOCK_NB);
      while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        int err = errno;
        ::close(fd);
        // A file we just made can only be locked by someone who opened it
        // after us; the sharing verdict is the same.
        return err == EWOULDBLOCK ? EWOULDBLOCK : err;
      }
    }
    // Looked at once the lock is held, so the size seen is the size read.
    struct stat st {};
    bool haveStat = false;
    if (regularOnly) {
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
      }
      haveStat = true;
      // O_NONBLOCK stays set: it only kept the open from blocking on a FIFO
      // or device, and it changes nothing for reads and writes of a regular
      // file, so clearing it would be a system call per open for nothing.
    }
    if (lock != 0) {
      // The previous holder may have unlinked the file (delete-on-close)
      // between our open and our lock: then ours is a dead file. A file
      // this open made had no previous holder.
      // A file opened as a regular file only is named by no link either.
      bool named = haveStat ? StillNamedAt(st, dirFd, name, AT_SYMLINK_NOFOLLOW)
                            : ::fstat(fd, &st) == 0 && StillNamedAt(st, dirFd, name, 0);
      if (!(created && disp == kCreateNew) && !named) {
        ::close(fd);
        if (disp == kOpenExisting) return ENOENT;
        continue;
      }
    }
    // Truncate only once the sharing check has passed, as Windows does.
    if (disp == kCreateAlways && !created && ::ftruncate(fd, 0) != 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    out.fd_ = fd;
    out.deleteOnClose_ = deleteOnClose;
    out.sizeAtOpen_ = haveStat && !(disp == kCreateAlways && !created) ? static_cast<int64_t>(st.st_size) : -1;
    out.devAtOpen_ = haveStat || lock != 0 ? static_cast<uint64_t>(st.st_dev) : 0;
    out.path_ = path;
    return 0;
  }
  return EAGAIN;
}

int OpenFile(const std::string& path, unsigned access, unsigned share, Disposition disp, bool deleteOnClose,
             File& out) {
  return OpenIn(AT_FDCWD, path.c_str(), path, access, share, disp, deleteOnClose, out);
}

int OpenFileAt(const Folder& folder, const std::string& name, const std::string& path, unsigned access,
               unsigned share, Disposition disp, bool deleteOnClose, File& out) {
  if (!folder.IsOpen() || name.empty() || name.find('/') != std::string::npos) {
    out.Close();
    return EINVAL;
  }
  return OpenIn(folder.Fd(), name.c_str(), path, access, share, disp, deleteOnClose, out);
}

int OpenFolder(const std::string& path, Folder& out) {
  out.Close();
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  out.fd_ = fd;
  out.dev_ = static_cast<uint64_t>(st.st_dev);
  out.ino_ = static_cast<uint64_t>(st.st_ino);
  return 0;
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    dev_ = o.dev_;
    ino_ = o.ino_;
    o.fd_ = -1;
    o.dev_ = o.ino_ = 0;
  }
  return *this;
}

void Folder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dev_ = ino_ = 0;
}

void RereadUmask() { g_umask.store(static_cast<int>(ReadUmask()), std::memory_order_relaxed); }

int OpenUnnamedFile(const std::string& folder, File& out) {
  out.Close();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode);
  if (fd < 0) return errno;
  // The mode is independent of the umask: given back only when the umask
  // took bits of it (the service runs with 0007, which takes none).
  GiveModeBack(fd, nullptr, kFileMode);
  // No lock: nobody can open a file that has no name, and the file is
  // complete when LinkUnnamedFile names it (see osfile.h).
  out.fd_ = fd;
  out.deleteOnClose_ = false;
  out.path_.clear();
  return 0;
}

int LockUnnamedFile(const File& file) {
  if (!file.IsOpen()) return EBADF;
  int rc;
  do rc = ::flock(file.Fd(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

namespace {
// Whether linkat may name a descriptor itself (AT_EMPTY_PATH): always with
// CAP_DAC_READ_SEARCH, and since Linux 6.10 for a file this process opened.
// 0 not yet known, 1 yes, -1 no (then through /proc, which walks
// /proc/self/fd/N on every link).
std::atomic<int> g_linkByDescriptor{0};
}  // namespace

int LinkUnnamedFile(const File& file, const std::string& path) {
  if (!file.IsOpen()) return EBADF;
  if (g_linkByDescriptor.load(std::memory_order_relaxed) >= 0) {
    if (::linkat(file.Fd(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      g_linkByDescriptor.store(1, std::memory_order_relaxed);
      return 0;
    }
    // Refused by privilege (ENOENT, or EPERM): through /proc below; any
    // other error is the target's, and so is ENOENT once a link by
    // descriptor was made (the target's folder is missing).
    if (errno != ENOENT && errno != EPERM) return errno;
    if (errno == ENOENT && g_linkByDescriptor.load(std::memory_order_relaxed) == 1) return ENOENT;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.Fd());
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  // The same link refused by descriptor but made through /proc: the
  // privilege was missing, not the target folder.
  if (g_linkByDescriptor.load(std::memory_order_relaxed) == 0) g_linkByDescriptor.store(-1, std::memory_order_relaxed);
  return 0;
}

bool IsLockFree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  bool free = rc == 0;
  ::close(fd);  // releases our probe lock
  return free;
}

bool IsAccountFolderName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The folder itself made (its missing parents first), or found there.
bool MakeFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), kDirMode) == 0) {
    GiveModeBack(-1, folder.c_str(), kDirMode);  // independent of the umask
    return true;
  }
  if (errno == EEXIST) return IsDirectory(folder);
  size_t slash = folder.find_last_of('/');
  if (errno != ENOENT || slash == std::string::npos || slash == 0) return false;
  if (!MakeFolder(folder.substr(0, slash))) return false;
  if (::mkdir(folder.c_str(), kDirMode) == 0) {
    GiveModeBack(-1, folder.c_str(), kDirMode);
    return true;
  }
  return errno == EEXIST && IsDirectory(folder);
}

}  // namespace

// From the deepest folder up: most calls find all of the path there but
// its last folder (or all of it), and so make one or two system calls
// rather than two per folder of the path.
bool MakeDirs(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  return MakeFolder(folder);
}

bool RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if ((errno == EISDIR || errno == EPERM) && IsDirectory(path)) return ::rmdir(path.c_str()) == 0;
  return false;
}

bool MoveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return CopyFile(from, to) && RemoveFile(from);
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temp = TempNameIn(DirOf(to));
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  GiveModeBack(out, nullptr, kFileMode);
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (ok) ok = PublishFile(temp, to);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileWriteTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  File f;
  if (OpenFile(path, kRead, kShareReadWrite, kOpenExisting, false, f) != 0) return false;
  return f.ReadAll(out);
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  std::string temp = TempNameIn(DirOf(path));
  File f;
  if (OpenFile(temp, kWrite, kShareNone, kCreateNew, false, f) != 0) return false;
  bool ok = f.WriteAll(data);
  f.Close();
  if (ok) ok = PublishFile(temp, path);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::string TempNameIn(const std::string& dir) {
  static std::atomic<unsigned> counter{0};
  std::string base = WithSlash(dir);
  for (;;) {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    char name[80];
    std::snprintf(name, sizeof name, ".~%ld.%u.%lx.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long>(ts.tv_nsec));
    std::string path = base + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
}

bool PublishFile(const std::string& tempPath, const std::string& finalPath) {
  return ::rename(tempPath.c_str(), finalPath.c_str()) == 0;
}

bool StampFile(const std::string& path, FileStamp& out) {
  out = FileStamp{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.size = st.st_size;
  out.mtimeSec = st.st_mtim.tv_sec;
  out.mtimeNsec = st.st_mtim.tv_nsec;
  return true;
}

bool IsSettled(const FileStamp& stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return stamp.mtimeSec + 2 <= now.tv_sec;
}

bool IsOnNetworkVolume(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x00C36400UL:  // Ceph
      return true;
    default:
      return false;
  }
}

bool IsOnNetworkVolume(int fd, uint64_t device) {
  if (device == 0) return IsOnNetworkVolume(fd);
  struct Known {
    bool network;
    uint64_t atMs;
  };
  static auto* lock = new std::mutex;  // never freed: threads may outlive main
  static auto* known = new std::unordered_map<uint64_t, Known>;
  const uint64_t nowMs = MonotonicMs();
  {
    std::lock_guard<std::mutex> g(*lock);
    auto it = known->find(device);
    if (it != known->end() && nowMs - it->second.atMs < 60000) return it->second.network;
  }
  const bool network = IsOnNetworkVolume(fd);
  std::lock_guard<std::mutex> g(*lock);
  (*known)[device] = {network, nowMs};
  return network;
}

namespace {

// One folder a lookup read, stamped when read.
struct FolderStamp {
  std::string path;
  FileStamp stamp;
  bool exact;  // the part inside it was found in its exact spelling
};

// A folder this large is indexed (path_watch.h) once a name was looked for
// in it without its exact spelling, rather than listed at every such miss.
constexpr size_t kIndexFolderFrom = 512;

// The entries of folder dir, each given to fn(name, d_type) until it
// returns false; false when the folder cannot be read. Read with getdents64
// into this thread's buffer: opendir allocates (and the allocator pages
// in) a 32 KB buffer per listing, which shows at every first look into
// thousands of accounts' folders. Not reentrant: fn must not list.
struct ClosingFd {
  int fd;
  ~ClosingFd() {
    if (fd >= 0) ::close(fd);
  }
};

template <typename Fn>
bool ForEachEntry(const std::string& dir, Fn&& fn) {
  constexpr size_t kBufferSize = 32768;
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  ClosingFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return false;
  for (;;) {
    ssize_t n = ::getdents64(folder.fd, buffer.get(), kBufferSize);
    if (n <= 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += e->d_reclen;
      if (!fn(e->d_name, e->d_type)) return true;
    }
  }
}

// The entry of folder (ending in "/") whose name equals part without regard
// to case, as folder + name; "" when there is none. exact: found in
// part's own spelling. An indexed folder answers from its index, without
// a look into the folder: in a large folder that gains names all the time
// (the accounts' folders while accounts are made), a look for a name not
// there waits on the folder's lock behind every name being made.
std::string FindInFolder(const std::string& folder, const std::string& part, bool& exact) {
  IndexAnswer indexed = FindInFolderIndex(folder, part);
  if (indexed.known) {
    exact = indexed.name == part;
    return indexed.name.empty() ? "" : folder + indexed.name;
  }
  struct stat st;
  exact = ::lstat((folder + part).c_str(), &st) == 0;
  if (exact) return folder + part;
  std::string found;
  size_t listed = 0;
  bool read = ForEachEntry(folder, [&](const char* name, unsigned char) {
    ++listed;
    if (!EqualNoCase(name, part)) return true;
    found = folder + name;
    return false;
  });
  if (read && found.empty() && listed >= kIndexFolderFrom) IndexFolder(folder);
  return found;
}

// The lookup of FindFileNoCase. With stamps, each folder is stamped before
// it is read, so a change made while it is read shows as a new time later.
// steps gets every part the walk looked for, in its folder (with stamps only).
std::string WalkNoCase(const std::string& dir, const std::string& name, std::vector<FolderStamp>* stamps,
                       std::vector<NameInFolder>* steps = nullptr) {
  std::string cur = WithSlash(dir);
  if (name.empty()) return "";
  // Resolve one path component at a time, so "q/abc.req" finds "Q/ABC.REQ".
  size_t pos = 0;
  std::string found;
  while (pos < name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    if (stamps) {
      // An earlier folder whose part was found in its exact spelling needs
      // no stamp of its own: that spelling wins over any other, and this
      // folder's stamp shows it gone or replaced.
      if (!stamps->empty() && stamps->back().exact) stamps->pop_back();
      stamps->push_back({cur, {}, false});
      if (steps) steps->push_back({cur, part});
      // A missing folder keeps the empty stamp, and holds nothing.
      if (!StampFile(cur, stamps->back().stamp)) return "";
    }
    bool exact = false;
    found = FindInFolder(cur, part, exact);
    if (found.empty()) return "";
    if (stamps && exact && pos < name.size()) stamps->back().exact = true;
    cur = found + "/";
  }
  return found;
}

struct CachedLookup {
  std::string result;
  std::vector<FolderStamp> stamps;
  std::vector<NameInFolder> steps;  // every part the walk looked for
  // The watches it relies on, marked after they were set and before the
  // folders were stamped afresh: it holds unstamped while the marks hold.
  std::vector<WatchMark> marks;
  bool watched = false;  // marks taken (else it is checked by its stamps)
  // Its stamps prove it unchanged once its marks fail: not so for a walk
  // of folders changed too lately (see WalkAgainUnderMarks).
  bool stampsTrusted = true;
};

// Answers kept in all: enough for the few names each of 10,000 accounts
// looks up per request (quota, credit, lists, flags, log), so that their
// folders stay warm. Kept in shards, each under its own lock, so that the
// request threads of many accounts do not queue on one lock. A thread
// keeps fewer of its own.
constexpr size_t kLookupCacheMax = size_t{1} << 17;
constexpr size_t kLookupShards = 64;
constexpr size_t kShardMax = kLookupCacheMax / kLookupShards;
// Slots of a thread's own table of answers and missing folders
// (direct-mapped by the key's hash).
constexpr size_t kThreadSlots = 3072;

struct LookupShard {
  std::mutex lock;
  std::unordered_map<std::string, CachedLookup> entries;
  // Folders found missing: no name is found in them while the marks hold.
  std::unordered_map<std::string, std::vector<WatchMark>> missing;
  // Stamps of StampFileWatched and the marks under which they hold.
  std::unordered_map<std::string, std::pair<FileStamp, std::vector<WatchMark>>> stamps;
};

LookupShard& ShardAt(size_t hash) {
  static LookupShard* shards = new LookupShard[kLookupShards];  // never freed: threads may outlive main
  return shards[hash % kLookupShards];
}

LookupShard& ShardOf(const std::string& key) { return ShardAt(std::hash<std::string>{}(key)); }

template <typename Map>
void MakeRoom(Map& map) {
  if (map.size() >= kShardMax) map.clear();
}

// The state of this thread's LookupStampScope; null outside one.
struct ScopeState {
  std::vector<std::pair<std::string, FileStamp>> stamps;  // each folder stamped once
  bool noticed = false;
  bool current = false;  // the notices were read at the scope's first lookup
};
thread_local ScopeState* t_scope = nullptr;

// Whether the notices queued so far are applied, so that marks may be
// trusted: checked once per scope.
bool NoticesCurrent() {
  if (!t_scope) return ReadPendingNotices();
  if (!t_scope->noticed) {
    t_scope->current = ReadPendingNotices();
    t_scope->noticed = true;
  }
  return t_scope->current;
}

void StampFolder(const std::string& path, FileStamp& out) {
  if (t_scope) {
    for (const auto& [kept, stamp] : t_scope->stamps) {
      if (kept == path) {
        out = stamp;
        return;
      }
    }
  }
  StampFile(path, out);
  if (t_scope) t_scope->stamps.emplace_back(path, out);
}

bool StillValid(const CachedLookup& c) {
  for (const FolderStamp& kept : c.stamps) {
    FileStamp now;
    StampFolder(kept.path, now);
    if (!(now == kept.stamp)) return false;
  }
  return true;
}

bool Settled(const std::vector<FolderStamp>& stamps) {
  for (const FolderStamp& s : stamps)
    if (s.stamp.ino != 0 && !IsSettled(s.stamp)) return false;
  return true;
}

enum class Marking { kNotWatched, kChanged, kUnchanged };

// Marks c so that it may be given without a stat while they hold: every
// folder it read is watched, and stamped afresh after the watches were set
// (a scope's stamps may be older), it is as the walk found it (kUnchanged).
// kChanged: watched, but a folder changed since the walk.
Marking MarkWhileUnchanged(CachedLookup& c) {
  c.marks.clear();
  c.watched = false;
  // An answer depends only on the entries named as its parts (without
  // regard to case) in the folders it passed: an account's answers stay
  // while other accounts' folders and files come and go beside them.
  if (!WatchNames(c.steps, &c.marks)) return Marking::kNotWatched;
  for (const FolderStamp& kept : c.stamps) {
    FileStamp now;
    StampFile(kept.path, now);
    if (!(now == kept.stamp)) return Marking::kChanged;
  }
  c.watched = true;
  return Marking::kUnchanged;
}

// c's folders changed since its walk, or too lately for their times to
// prove that nothing changed between its walk and its watches (a second
// change in the same tick of the file system's clock keeps the time).
// Walked again now that the watches are set, the answer holds while the
// marks do, whatever the times say; its stamps prove nothing later. False
// when the second walk took other steps than the watched ones. So a folder
// just made (an account's first request), or one that gains other names
// all the time (the accounts' folders while accounts are made), is not
// walked again at every lookup.
bool WalkAgainUnderMarks(const std::string& dir, const std::string& name, CachedLookup& c) {
  CachedLookup again;
  again.result = WalkNoCase(dir, name, &again.stamps, &again.steps);
  if (again.steps != c.steps) return false;
  again.marks = std::move(c.marks);
  again.watched = true;
  again.stampsTrusted = false;
  c = std::move(again);
  return true;
}

// The folders a walk of name from dir reads when every part is there in
// its own spelling, each with the part looked for in it.
std::vector<NameInFolder> StepsAsSpelled(const std::string& dir, const std::string& name) {
  std::vector<NameInFolder> steps;
  std::string folder = WithSlash(dir);
  for (size_t pos = 0; pos < name.size();) {
    size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    steps.push_back({folder, part});
    folder += part;
    folder += '/';
  }
  return steps;
}

// Marks first, then walks: an answer read after its marks were taken
// holds while they do, whatever the folders' times say, with one walk and
// no second look at the folders (an account's first request looks up
// several names in folders it has just made). False when the walk took
// steps other than those marked (a part in another spelling), or read a
// folder that had no watch of its own when the marks were taken (made
// meanwhile): then c is to be walked as before.
bool MarkThenWalk(const std::string& dir, const std::string& name, CachedLookup& c) {
  std::vector<NameInFolder> expected = StepsAsSpelled(dir, name);
  if (expected.empty()) return false;
  const std::optional<size_t> watched = WatchNames(expected, &c.marks);
  if (!watched) return false;
  c.result = WalkNoCase(dir, name, &c.stamps, &c.steps);
  if (c.steps.empty() || c.steps.size() > *watched || !std::equal(c.steps.begin(), c.steps.end(), expected.begin()))
    return false;
  c.watched = true;
  c.stampsTrusted = Settled(c.stamps);
  return true;
}

bool SameAnswer(const CachedLookup& a, const CachedLookup& b) {
  if (a.result != b.result || a.stamps.size() != b.stamps.size()) return false;
  for (size_t i = 0; i < a.stamps.size(); ++i)
    if (a.stamps[i].path != b.stamps[i].path || !(a.stamps[i].stamp == b.stamps[i].stamp)) return false;
  return true;
}

// The walk found the folder dir itself missing.
bool FoundDirMissing(const std::string& dir, const CachedLookup& c) {
  return c.stamps.size() == 1 && c.stamps[0].stamp.ino == 0 && c.stamps[0].path == WithSlash(dir);
}

}  // namespace

std::string FindFileNoCase(const std::string& dir, const std::string& name) { return WalkNoCase(dir, name, nullptr); }

LookupStampScope::LookupStampScope() {
  if (t_scope) return;
  t_scope = new ScopeState;
  owner_ = true;
}

LookupStampScope::~LookupStampScope() {
  if (!owner_) return;
  delete t_scope;
  t_scope = nullptr;
}

namespace {

// An answer this thread was given, holding while its marks do. Its key is
// dir + '\0' + name, or for a folder found missing (no name is found in it)
// the folder as the callers spell it, which has no '\0': a name looked up
// once per request in a folder most users never make (their distribution
// lists) costs no entry of its own.
struct ThreadSlot {
  std::string key;
  std::string result;
  std::vector<WatchMark> marks;
};

// The same answers the shared cache gives, without its lock. A table of
// fixed slots, each overwritten in place by the next key that falls on it:
// a thread that serves thousands of accounts in turn mostly misses here,
// and then pays no allocation for keeping the new answer nor for dropping
// an old one. The hashes of the slots in use (0: free; a key of hash 0 is
// not kept) lie apart from the slots, packed, so that a miss reads one line
// of a small table instead of a slot of a large one.
struct ThreadLookups {
  std::vector<size_t> hashes = std::vector<size_t>(kThreadSlots);
  std::vector<ThreadSlot> slots = std::vector<ThreadSlot>(kThreadSlots);
};

ThreadLookups& MyLookups() {
  thread_local ThreadLookups mine;
  return mine;
}

// The kept answer of key while its marks hold; null otherwise (a slot whose
// marks failed is freed).
const ThreadSlot* KeptAnswer(ThreadLookups& mine, size_t hash, const std::string& key) {
  const size_t at = hash % kThreadSlots;
  if (hash == 0 || mine.hashes[at] != hash || mine.slots[at].key != key) return nullptr;
  if (MarksHold(mine.slots[at].marks)) return &mine.slots[at];
  mine.hashes[at] = 0;
  return nullptr;
}

const std::string& KeepAnswer(ThreadLookups& mine, size_t hash, const std::string& key, const std::string& result,
                              const std::vector<WatchMark>& marks) {
  const size_t at = hash % kThreadSlots;
  ThreadSlot& slot = mine.slots[at];
  mine.hashes[at] = hash;
  slot.key.assign(key);
  slot.result.assign(result);
  slot.marks.assign(marks.begin(), marks.end());
  return slot.result;
}

}  // namespace

std::string FindFileNoCaseCached(const std::string& dir, const std::string& name) {
  return FindFileNoCaseCached(dir, name, nullptr);
}

std::string FindFileNoCaseCached(const std::string& dir, const std::string& name, KeptLookup* kept) {
  thread_local std::string key;  // kept: no allocation per lookup
  key.assign(dir);
  key += '\0';
  key += name;
  const size_t hash = std::hash<std::string>{}(key);
  const bool current = NoticesCurrent();
  ThreadLookups& mine = MyLookups();
  // A folder this thread knows missing answers for every name in it, before
  // the shared cache is asked: names looked up per request in a folder
  // that does not exist (the accounts' distribution lists, where none has
  // any) are too many for this thread's own answers at many accounts.
  const size_t dirHash = std::hash<std::string>{}(dir);
  if (current) {
    if (const ThreadSlot* own = KeptAnswer(mine, hash, key)) return own->result;
    if (KeptAnswer(mine, dirHash, dir)) return "";
    if (kept) {
      std::lock_guard<std::mutex> g(kept->lock);
      if (kept->key == key && MarksHold(kept->marks)) return kept->result;
    }
  }
  // An answer that holds while its marks do, kept by this thread too (and
  // by the caller's record).
  auto keep = [&](const std::string& result, const std::vector<WatchMark>& marks) -> std::string {
    if (kept) {
      std::lock_guard<std::mutex> g(kept->lock);
      kept->key.assign(key);
      kept->result.assign(result);
      kept->marks.assign(marks.begin(), marks.end());
    }
    return KeepAnswer(mine, hash, key, result, marks);
  };
  LookupShard& shard = ShardAt(hash);
  CachedLookup copy;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(shard.lock);
    auto it = shard.entries.find(key);
    if (it != shard.entries.end()) {
      if (current && it->second.watched && MarksHold(it->second.marks)) return keep(it->second.result, it->second.marks);
      copy = it->second;
      have = true;
    }
  }
  // No answer of its own that holds: a folder the shared cache knows
  // missing answers for every name in it (looked at only now, as most
  // lookups have an answer).
  thread_local std::string dirKey;  // kept: no allocation per lookup
  AssignWithSlash(dirKey, dir);
  if (current) {
    LookupShard& dirShard = ShardOf(dirKey);
    std::lock_guard<std::mutex> g(dirShard.lock);
    auto m = dirShard.missing.find(dirKey);
    if (m != dirShard.missing.end()) {
      // Nothing watched has changed since the folder was found missing.
      if (MarksHold(m->second)) {
        KeepAnswer(mine, dirHash, dir, "", m->second);
        return "";
      }
      dirShard.missing.erase(m);
    }
  }
  if (have && copy.stampsTrusted && StillValid(copy)) {
    if (current && MarkWhileUnchanged(copy) == Marking::kUnchanged) {
      std::lock_guard<std::mutex> g(shard.lock);
      auto it = shard.entries.find(key);
      if (it != shard.entries.end() && SameAnswer(it->second, copy)) {
        it->second.marks = copy.marks;
        it->second.watched = true;
      }
      return keep(copy.result, copy.marks);
    }
    return copy.result;
  }
  CachedLookup fresh;
  bool settled, unchanged;
  if (current && MarkThenWalk(dir, name, fresh)) {
    settled = fresh.stampsTrusted;
    unchanged = true;
  } else {
    fresh = CachedLookup{};
    fresh.result = WalkNoCase(dir, name, &fresh.stamps, &fresh.steps);
    settled = Settled(fresh.stamps);
    const Marking marking = current ? MarkWhileUnchanged(fresh) : Marking::kNotWatched;
    unchanged = marking == Marking::kUnchanged && settled;
    if (marking != Marking::kNotWatched && !unchanged) unchanged = WalkAgainUnderMarks(dir, name, fresh);
  }
  if (unchanged && FoundDirMissing(dir, fresh)) {
    {
      LookupShard& dirShard = ShardOf(dirKey);
      std::lock_guard<std::mutex> g(dirShard.lock);
      MakeRoom(dirShard.missing);
      dirShard.missing[dirKey] = fresh.marks;
    }
    KeepAnswer(mine, dirHash, dir, "", fresh.marks);
  }
  {
    std::lock_guard<std::mutex> g(shard.lock);
    if (settled || unchanged) {
      MakeRoom(shard.entries);
      shard.entries[key] = fresh;
    } else {
      shard.entries.erase(key);
    }
  }
  return unchanged ? keep(fresh.result, fresh.marks) : fresh.result;
}

bool StampFileWatched(const std::string& path, FileStamp& out) {
  LookupShard& shard = ShardOf(path);
  const bool current = NoticesCurrent();
  if (current) {
    std::lock_guard<std::mutex> g(shard.lock);
    auto it = shard.stamps.find(path);
    if (it != shard.stamps.end() && MarksHold(it->second.second)) {
      out = it->second.first;
      return out.ino != 0;
    }
  }
  // Watched before it is stamped: a change after the stamp fails the marks.
  std::vector<WatchMark> marks;
  bool watched = current && WatchFile(path, &marks);
  bool found = StampFile(path, out);
  if (watched) {
    std::lock_guard<std::mutex> g(shard.lock);
    MakeRoom(shard.stamps);
    shard.stamps[path] = {out, std::move(marks)};
  }
  return found;
}

namespace {

enum class EntryKind { kOther, kFile, kFolder };

// A listed entry's kind: a regular file, a folder, or neither; names
// beginning with "." (".", "..", and ".~" temp files) and names not
// matching the pattern count as neither.
EntryKind ListedKind(const std::string& base, const char* name, unsigned char type, const char* pattern) {
  if (name[0] == '.' || !MatchNoCase(pattern, name)) return EntryKind::kOther;
  if (type == DT_DIR) return EntryKind::kFolder;
  if (type == DT_REG) return EntryKind::kFile;
  struct stat st;
  if (::stat((base + name).c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

}  // namespace

bool LessNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = LowerAscii(a[i]), y = LowerAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // same letters: a stable order by case
}

std::vector<std::string> ListFolderNoCase(const std::string& dir, const std::string& pattern,
                                          bool wantDirs) {
  std::vector<std::string> names;
  std::string base = WithSlash(dir);
  EntryKind wanted = wantDirs ? EntryKind::kFolder : EntryKind::kFile;
  ForEachEntry(base, [&](const char* name, unsigned char type) {
    if (ListedKind(base, name, type, pattern.c_str()) == wanted) names.emplace_back(name);
    return true;
  });
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

bool AnyInFolderNoCase(const std::string& dir, const std::string& pattern) {
  std::string base = WithSlash(dir);
  bool any = false;
  ForEachEntry(base, [&](const char* name, unsigned char type) {
    any = ListedKind(base, name, type, pattern.c_str()) != EntryKind::kOther;
    return !any;
  });
  return any;
}

bool MatchNoCase(const char* pattern, const char* name) {
  // "*.*" matches every name, with or without a dot, as on Windows.
  if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] == '*' && pattern[3] == '\0') return true;
  const char* star = nullptr;  // last '*' seen in pattern
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

std::string WithSlash(const std::string& dir) {
  std::string out;
  AssignWithSlash(out, dir);
  return out;
}

void AssignWithSlash(std::string& out, const std::string& dir) {
  out.assign(dir.empty() ? "./" : dir);
  if (out.back() != '/') out += '/';
}

size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t KeptFileBudget::Max() const {
  if (size_t forTests = forTests_.load()) return forTests;
  // Read once for all budgets: main raises the soft limit before any file is kept.
  static const size_t limit = OpenFileLimit();
  return limit ? std::max(limit / divisor_, atLeast_) : whenUnknown_;
}

}  // namespace osf
