// osfile: files and folders the Windows way, on Linux.
//
// Contract:
//  - Share modes are emulated with flock on the open file description:
//    an open that asks for write access while sharing only reads (or
//    sharing nothing) holds LOCK_EX; an open that shares only reads, or
//    that writes while sharing writes, holds LOCK_SH; a read open that
//    shares reads and writes takes no lock. A conflicting open fails with
//    EWOULDBLOCK at once, as the Windows open would fail with a sharing
//    violation.
//  - Delete-on-close: the holder unlinks the file when it closes it.
//  - Files that a reader picks up from a folder are written under a
//    temporary name beginning with ".~" in the same folder and renamed into
//    place (PublishFile / WriteFileAtomic). Folder walkers skip names that
//    begin with ".".
//  - File names are compared without regard to case (FindFileNoCase,
//    ListFolderNoCase).
//  - New files get mode 0660, new folders 0770.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/path_watch.h"

namespace osf {

// kRegularOnly may be added to an access: the open then refuses a symbolic
// link as the last path component (ELOOP, never following it) and anything
// that is not a regular file (EINVAL), without blocking on a FIFO. Queue
// and error-queue files are opened so. kAppend: every write goes to the
// end of the file, wherever others wrote (log files shared with mmsc).
enum Access : unsigned { kRead = 1, kWrite = 2, kReadWrite = 3, kRegularOnly = 8, kAppend = 16 };
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareReadWrite = 3 };
enum Disposition {
  kOpenExisting,   // fail when missing
  kOpenAlways,     // open or create
  kCreateNew,      // fail when present
  kCreateAlways,   // create or truncate
};

// An open file; closes (and unlinks when delete-on-close) on destruction.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& o) noexcept { *this = static_cast<File&&>(o); }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  bool DeletesOnClose() const { return deleteOnClose_; }
  void Close();
  // Gives the descriptor up without closing it.
  int Release();

  // Returns the number of bytes read or written, -1 on error (errno set).
  long Read(void* buf, size_t len);
  long Write(const void* buf, size_t len);
  // The same at offset pos, leaving the file's own position where it is.
  long ReadAt(int64_t pos, void* buf, size_t len);
  long WriteAt(int64_t pos, const void* buf, size_t len);
  bool WriteAll(const std::string& s);
  bool ReadAll(std::string& out);  // from the current position to the end
  bool Seek(int64_t pos);          // absolute
  bool SeekEnd();
  int64_t Size() const;
  // The size the open saw when it checked a kRegularOnly file under its
  // lock, saving a second look when the file is read at once; -1 when not
  // known or once this File wrote or truncated it.
  int64_t SizeAtOpen() const { return sizeAtOpen_; }
  // The device the file is on, as the open saw it when it checked the
  // file under its lock; 0 when the open had no reason to look.
  uint64_t DeviceAtOpen() const { return devAtOpen_; }
  bool Truncate(int64_t len);

 private:
  friend int OpenIn(int, const char*, const std::string&, unsigned, unsigned, Disposition, bool, File&);
  friend int OpenUnnamedFile(const std::string&, File&);
  int fd_ = -1;
  bool deleteOnClose_ = false;
  int64_t sizeAtOpen_ = -1;
  uint64_t devAtOpen_ = 0;
  std::string path_;
};

// A new file without a name in folder (O_TMPFILE), open read-write, mode
// 0660 whatever the umask; no reader can see it until LinkUnnamedFile
// gives it its name, and a crash before that leaves nothing behind. It
// holds no lock, as nobody else can open it while it has no name: the
// caller writes it completely before linking it and closes it after (a
// caller that goes on writing once it is named locks it first). Returns 0
// or an errno value (EOPNOTSUPP and the like where the folder's file
// system cannot make one, ENOENT without the folder).
int OpenUnnamedFile(const std::string& folder, File& out);
// Takes the lock that an open sharing nothing holds (LOCK_EX) on an
// OpenUnnamedFile file, so that it stays closed to every other opener once
// it is named, until it is closed. Nobody else can hold a lock on a file
// without a name, so this never waits. 0 or an errno value.
int LockUnnamedFile(const File& file);
// Gives an OpenUnnamedFile file the name path, which must not exist yet
// (EEXIST otherwise, the existing file untouched); the file stays open. 0
// or an errno value.
int LinkUnnamedFile(const File& file, const std::string& path);
// The umask is read once, from /proc/self/status; a process that changes
// its umask afterwards calls this.
void RereadUmask();

// Opens path with the given access, share mode and disposition.
// Returns 0 or an errno value (EWOULDBLOCK for a sharing conflict).
int OpenFile(const std::string& path, unsigned access, unsigned share, Disposition disp,
             bool deleteOnClose, File& out);

// A folder kept open to open the files in it by their names alone (the
// kernel then looks up one name, not every folder of a long path). It
// stays the folder it was opened as: a folder removed and made again
// under the same path is another one (compare Dev and Ino with a stat of
// the path). Closed on destruction.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& o) noexcept { *this = static_cast<Folder&&>(o); }
  Folder& operator=(Folder&& o) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  uint64_t Dev() const { return dev_; }
  uint64_t Ino() const { return ino_; }
  void Close();

 private:
  friend int OpenFolder(const std::string&, Folder&);
  int fd_ = -1;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
};

// Opens the folder at path (for lookups only, no listing). 0 or an errno
// value.
int OpenFolder(const std::string& path, Folder& out);
// OpenFile for the file name (one name, no '/') in folder, whose full path
// is path (kept by the File as its Path(), and for delete-on-close). The
// share-mode lock and the check that the name still names the locked file
// are made exactly as by OpenFile, both through the folder. EINVAL for a
// folder not open or a name with a '/'.
int OpenFileAt(const Folder& folder, const std::string& name, const std::string& path, unsigned access,
               unsigned share, Disposition disp, bool deleteOnClose, File& out);

// Tries the lock of a file that another holder keeps open while it lives:
// true when nobody holds it (so the holder is gone).
bool IsLockFree(const std::string& path);

// A name that can be one folder of its own (an account's, a user's): not
// empty, no '\\', '/', ':' or control character, not beginning with '.'.
bool IsAccountFolderName(std::string_view name);

bool FileExists(const std::string& path);     // a regular file or folder
bool IsDirectory(const std::string& path);
bool MakeDirs(const std::string& path);       // mkdir -p with 0770
bool RemoveFile(const std::string& path);
bool MoveFile(const std::string& from, const std::string& to);  // rename, replacing
bool CopyFile(const std::string& from, const std::string& to);
int64_t FileSize(const std::string& path);     // -1 when missing
// Last-write time in seconds since the epoch, 0 when missing.
int64_t FileWriteTime(const std::string& path);

bool ReadWholeFile(const std::string& path, std::string& out);
// Writes under a temporary name in the same folder, then renames into place.
bool WriteFileAtomic(const std::string& path, const std::string& data);
// A fresh temporary name in folder dir (which ends in '/').
std::string TempNameIn(const std::string& dir);
// Renames a completed temporary file into place.
bool PublishFile(const std::string& tempPath, const std::string& finalPath);

// Case-insensitive lookup of name in folder dir; returns the real path, or
// an empty text when no entry matches.
std::string FindFileNoCase(const std::string& dir, const std::string& name);
// Identity, size and last-write time of a file or folder: a change to it
// (written, replaced, removed) gives a different stamp.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;  // 0: the path did not exist
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};
// False (and an all-zero stamp) when the path does not exist.
bool StampFile(const std::string& path, FileStamp& out);
// True when the stamp's write time lies two seconds or more in the past:
// a second change within the same tick of the file system's clock could
// otherwise leave the time unchanged, so what was read under a newer stamp
// must not be kept.
bool IsSettled(const FileStamp& stamp);
// True when the open file lies on a network file system (NFS, SMB/CIFS,
// Ceph), where appends by other hosts need the shared-volume handling.
bool IsOnNetworkVolume(int fd);
// The same for an open file known to be on device (File::DeviceAtOpen):
// the answer is kept per device and looked at again after a minute (a
// device number may be given to another mount). device 0: asks each time.
bool IsOnNetworkVolume(int fd, uint64_t device);

// The same answer, kept per (dir, name) and given again while every folder
// the lookup read still has the same identity and last-write time (one
// stat per folder instead of a walk), or, once those folders are watched
// (path_watch.h), while no change notice has come on their watches since
// the answer was checked (no stat at all; a folder above dir renamed or
// replaced is then not seen; a change in another folder does not count).
// A folder dir found missing answers "" for every name while no notice
// comes on the watch of the folder above it. A folder written in the last
// two seconds may show no new time for a second change within the same tick
// of the file system's clock: an answer read from one is kept only under
// watches, read again once they are set, and never checked by its times.
// Any thread may call.
std::string FindFileNoCaseCached(const std::string& dir, const std::string& name);
// One lookup's answer kept by its owner (an account's record keeps where
// its files are), for lookups that are too many, across all owners, for
// each thread's own answers and too frequent for the shared cache's lock.
struct KeptLookup {
  std::mutex lock;  // guards the rest
  std::string key;
  std::string result;
  std::vector<WatchMark> marks;
};
// The same answer, first asked of kept (null: none), which then keeps the
// answer found. Any thread may call; kept may be shared by threads.
std::string FindFileNoCaseCached(const std::string& dir, const std::string& name, KeptLookup* kept);
// StampFile, with the stamp kept while the file and its folder are watched
// and no change notice has come on those watches (no stat then). Any thread
// may call.
bool StampFileWatched(const std::string& path, FileStamp& out);
// While one lives, the cached lookups of this thread stamp each folder once
// and take that stamp for the later lookups, and read the change notices
// once, at the first: the lookups made for one web request see the folders
// as the first of them did (unless another thread read notices since). A
// file this thread makes inside the scope is therefore not seen by lookups
// made in it.
// Scopes do not nest (an inner one is a no-op).
class LookupStampScope {
 public:
  LookupStampScope();
  ~LookupStampScope();
  LookupStampScope(const LookupStampScope&) = delete;
  LookupStampScope& operator=(const LookupStampScope&) = delete;

 private:
  bool owner_ = false;
};
// Names in folder dir matching the wildcard pattern (* and ?), compared
// without regard to case; names beginning with "." are skipped. Sorted
// without regard to case. Regular files only, or folders only when
// wantDirs is true. "*.*" matches every name, as on Windows.
std::vector<std::string> ListFolderNoCase(const std::string& dir, const std::string& pattern,
                                          bool wantDirs = false);
// The order ListFolderNoCase gives: by letters without regard to case,
// then by case; equal only when the names are.
bool LessNoCase(const std::string& a, const std::string& b);
// Whether folder dir holds a regular file or a folder matching pattern, as
// ListFolderNoCase would list it; stops at the first one.
bool AnyInFolderNoCase(const std::string& dir, const std::string& pattern);
// Wildcard match ignoring case.
bool MatchNoCase(const char* pattern, const char* name);

// Ensures dir ends with '/'.
std::string WithSlash(const std::string& dir);
// The same into out, whose storage is reused (no allocation once it is large
// enough).
void AssignWithSlash(std::string& out, const std::string& dir);

// The descriptors the process may hold open now (the soft RLIMIT_NOFILE);
// 0 when the system does not say. Budgets of files kept open are shares of it.
size_t OpenFileLimit();

// A count of files a cache keeps open, against its share of the descriptor
// limit: OpenFileLimit() / divisor, at least atLeast, or whenUnknown when
// the system does not say (read once). The cache counts each open and close;
// past the budget it closes a file once it is done with it. Any thread may
// call.
class KeptFileBudget {
 public:
  KeptFileBudget(size_t divisor, size_t atLeast, size_t whenUnknown)
      : divisor_(divisor), atLeast_(atLeast), whenUnknown_(whenUnknown) {}
  void Opened() { open_.fetch_add(1); }
  void Closed() { open_.fetch_sub(1); }
  bool Over() const { return open_.load() > Max(); }
  size_t Open() const { return open_.load(); }
  size_t Max() const;
  // 0: the share again.
  void SetMaxForTests(size_t max) { forTests_ = max; }

 private:
  const size_t divisor_, atLeast_, whenUnknown_;
  std::atomic<size_t> open_{0};
  std::atomic<size_t> forTests_{0};
};

}  // namespace osf
