// shmarea: the 512-byte named shared status area (see shmarea.h).
#include "platform/base/shmarea.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Maps the first kSharedAreaSize bytes of fd.
int MapArea(int fd, SharedArea& out) {
  void* p = ::mmap(nullptr, kSharedAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return errno;
  // The area takes over fd only once the mapping has succeeded; on failure out is left as it was
  // and the caller still has to close fd.
  out.fd = fd;
  out.bytes = static_cast<volatile uint8_t*>(p);
  return 0;
}

}  // namespace

std::string SharedAreaName(const char* baseName) {
  std::string name = "/";
  // Slashes in the base name are dropped, leaving only the leading one: "/a/b" gives "/ab".
  for (const char* p = baseName; *p; ++p)
    if (*p != '/') name += *p;
  const char* inst = std::getenv("VANTREL_INSTANCE");
  if (inst && *inst) {
    name += '_';
    // Only characters that are safe in a shared-memory object name.
    for (const char* p = inst; *p && name.size() < 200; ++p) {
      char c = *p;
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.';
      // Each other character becomes an underscore: base "/X" with instance "a b/1" gives
      // "/X_a_b_1".
      name += ok ? c : '_';
    }
  }
  return name;
}

int SharedAreaCreate(const char* baseName, SharedArea& out) {
  out = SharedArea{};
  std::string name = SharedAreaName(baseName);
  // shm_open sets close-on-exec, so spawned programs never inherit the lock.
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  bool created = fd >= 0;
  // The exclusive create tells a new object from a reused one, so only the creator sets the mode
  // below.
  if (!created && errno == EEXIST) fd = ::shm_open(name.c_str(), O_RDWR, 0660);
  if (fd < 0) return errno;
  if (created) ::fchmod(fd, 0660);  // independent of the umask
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kShmAlreadyExists : err;
  }
  struct stat st;
  // Sized only after the lock is won, so a caller that loses leaves the holder's object alone.
  // Bytes added by ftruncate read as zero; an object already 512 bytes or longer keeps its old
  // contents.
  if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kSharedAreaSize) {
    if (::ftruncate(fd, static_cast<off_t>(kSharedAreaSize)) != 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
  }
  int err = MapArea(fd, out);
  if (err != 0) {
    ::close(fd);
    out.mapFailed = true;
  }
  return err;
}

int SharedAreaOpen(const char* baseName, SharedArea& out) {
  out = SharedArea{};
  std::string name = SharedAreaName(baseName);
  int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return errno;
  struct stat st;
  // A short object would fault on access past its end.
  if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kSharedAreaSize) {
    ::close(fd);
    return EINVAL;
  }
  int err = MapArea(fd, out);
  if (err != 0) ::close(fd);
  return err;
}

void SharedAreaClose(SharedArea& area) {
  if (area.bytes) ::munmap(const_cast<uint8_t*>(area.bytes), kSharedAreaSize);
  if (area.fd >= 0) ::close(area.fd);
  // Back to fd -1 and null bytes, so a second close of the same area does nothing.
  area = SharedArea{};
}

bool SharedAreaRemove(const char* baseName) {
  // An object that was not there counts as removed.
  return ::shm_unlink(SharedAreaName(baseName).c_str()) == 0 || errno == ENOENT;
}

bool SharedAreaIsHeld(const char* baseName) {
  int fd = ::shm_open(SharedAreaName(baseName).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  int rc;
  // The probe tries to take the lock itself without waiting; if it succeeds, the close below gives
  // it up again.
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc != 0;
}
