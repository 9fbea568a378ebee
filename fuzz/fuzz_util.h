// Small helpers shared by the fuzz targets: a check that stops the run on a
// broken property, and inputs handed over as files.
#pragma once
#include <dirent.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Aborts (a finding for the fuzzer, a failure for the replay) when a
// property of the parser does not hold.
#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

// True when the text holds a byte below 0x20 (a value that could break
// its line).
inline bool HasControl(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// A folder of its own for this process, made on first use in /dev/shm
// (memory, so the many writes of a run stay cheap) and removed with what
// is in it when the process exits; ends in '/'.
inline const std::string& ScratchFolder() {
  static char made[] = "/dev/shm/vantrel_fuzz_XXXXXX";
  static const std::string dir = [] {
    FUZZ_CHECK(mkdtemp(made) != nullptr);
    std::atexit([] {
      nftw(made, [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 8,
           FTW_DEPTH | FTW_PHYS);
    });
    return std::string(made) + "/";
  }();
  return dir;
}

// An anonymous in-memory file holding the bytes, for parsers that read from
// a path or an open file; Path() reopens it through /proc.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// The text up to the next NUL octet (or the end), stepping p past it: how
// the targets split one input into several text fields.
inline std::string NextFuzzField(const uint8_t*& p, const uint8_t* end) {
  std::string field;
  while (p < end && *p != 0) field += static_cast<char>(*p++);
  if (p < end) ++p;
  return field;
}

// The names in a folder, without "." and "..".
inline std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}
