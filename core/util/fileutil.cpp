// fileutil: resilient file I/O, existence tests and folder trees (see
// fileutil.h).
#include "core/util/fileutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/util/strutil.h"
#include "core/util/util_log.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

// The waits of a run that fails every time add up to 100 + 200 + ... + 2000 ms, so a caller can be
// held for 21 seconds before it gets the error.
constexpr int kMaxResourceAttempts = 20;

// Null means the real SleepMs. It is atomic because the retry loop may load it on one thread while
// another stores a replacement.
std::atomic<void (*)(unsigned)> g_retrySleep{nullptr};

void RetrySleep(unsigned ms) {
  auto fn = g_retrySleep.load(std::memory_order_acquire);
  (fn ? fn : SleepMs)(ms);
}

bool IsNoResources(int err) { return err == ENOMEM || err == ENOBUFS; }

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Folder part (ending in '/') and last component of a path.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = "./";
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

// Bytes are compared as unsigned, so those from 0x80 up sort after ASCII. When one name is the
// start of the other, the shorter comes first: "ab" before "abc".
bool LessNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = ToLowerChar(a[i]), y = ToLowerChar(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

}  // namespace

// The attempt must put the errno into err before it returns false, since err alone decides between
// another try and giving up. On failure errno is set again from err as the last step, so that
// neither the log call nor the sleep can change what the caller reads there.
bool RunWithResourceRetry(const char* tag, const std::function<bool(int& err)>& attempt) {
  unsigned failures = 0;
  for (;;) {
    int err = 0;
    if (attempt(err)) {
      if (failures > 0)
        UtilLogF(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES triggered %u retry attempt%s", failures,
                       failures == 1 ? "" : "s");
      return true;
    }
    if (!IsNoResources(err)) {
      errno = err;
      return false;
    }
    ++failures;
    // The failure is counted before the sleep and the limit is tested after it, so the first wait
    // is 100 ms and the twentieth failure still waits 2000 ms before the loop gives up.
    RetrySleep(100u * failures);
    if (failures >= kMaxResourceAttempts) {
      UtilLog(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES failed");
      errno = err;
      return false;
    }
  }
}

void SetResourceRetrySleep(void (*sleepMs)(unsigned)) { g_retrySleep.store(sleepMs, std::memory_order_release); }

namespace {

// pos < 0: at the file's own position.
bool ReadWithRetry(const char* tag, osf::File& file, int64_t pos, void* buffer, size_t count, size_t* readOut) {
  // Set first so that a failed read reports 0 bytes. A read at the end of the file is a success
  // with 0 bytes, which CopyRestOfFile uses as its end mark.
  if (readOut) *readOut = 0;
  return RunWithResourceRetry(tag, [&](int& err) {
    long n = pos < 0 ? file.Read(buffer, count) : file.ReadAt(pos, buffer, count);
    if (n < 0) {
      err = errno;
      return false;
    }
    if (readOut) *readOut = static_cast<size_t>(n);
    return true;
  });
}

bool WriteWithRetry(const char* tag, osf::File& file, int64_t pos, const void* buffer, size_t count,
                    size_t* writtenOut) {
  // Lives outside the attempt so that progress survives a retry. If 600 of 1000 bytes were written
  // before ENOBUFS, the next attempt sends the remaining 400, at pos + 600 for a positioned write.
  // At a negative pos the file's own position has already moved by the same amount.
  size_t done = 0;
  bool ok = RunWithResourceRetry(tag, [&](int& err) {
    // A retry continues after what an earlier attempt already wrote.
    const char* from = static_cast<const char*>(buffer) + done;
    long n = pos < 0 ? file.Write(from, count - done) : file.WriteAt(pos + int64_t(done), from, count - done);
    if (n > 0) done += static_cast<size_t>(n);
    if (n < 0 || done < count) {
      err = errno;  // File::Write stops short only when a write failed
      return false;
    }
    return true;
  });
  if (writtenOut) *writtenOut = done;
  return ok;
}

}  // namespace

bool ReadFileWithRetry(osf::File& file, void* buffer, size_t count, size_t* readOut) {
  return ReadWithRetry("ReadFileWithRetry", file, -1, buffer, count, readOut);
}

bool WriteFileWithRetry(osf::File& file, const void* buffer, size_t count, size_t* writtenOut) {
  return WriteWithRetry("WriteFileWithRetry", file, -1, buffer, count, writtenOut);
}

bool ReadFileAtWithRetry(osf::File& file, int64_t pos, void* buffer, size_t count, size_t* readOut) {
  // A negative offset must be raised to 0 here, because ReadWithRetry takes a negative pos as the
  // file's own position and would move it.
  return ReadWithRetry("ReadFileWithRetry", file, pos < 0 ? 0 : pos, buffer, count, readOut);
}

bool WriteFileAtWithRetry(osf::File& file, int64_t pos, const void* buffer, size_t count, size_t* writtenOut) {
  return WriteWithRetry("WriteFileWithRetry", file, pos < 0 ? 0 : pos, buffer, count, writtenOut);
}

size_t WriteStringToFile(osf::File& file, const char* text) {
  size_t n = std::strlen(text), written = 0;
  // A partly written text also returns 0, and so does an empty text that was written without
  // error, so 0 alone does not prove a failure.
  if (!WriteFileWithRetry(file, text, n, &written)) return 0;
  return written;
}

bool WriteStringEscaped(osf::File& file, const char* text) {
  std::string escaped = EscapeQueueData(text);
  return WriteFileWithRetry(file, escaped.data(), escaped.size(), nullptr);
}

bool CopyRestOfFile(osf::File& source, osf::File& target) {
  std::vector<char> buffer(32768);
  for (;;) {
    size_t got = 0;
    if (!ReadFileWithRetry(source, buffer.data(), buffer.size(), &got)) return false;
    if (got == 0) break;
    size_t written = 0;
    if (!WriteFileWithRetry(target, buffer.data(), got, &written) || written != got) return false;
  }
  // Cuts off what is left of older, longer content in target. Without it the old bytes after the
  // copied part would stay in the file.
  off_t at = ::lseek(target.Fd(), 0, SEEK_CUR);
  return at >= 0 && target.Truncate(at);
}

// The seek comes first so that the next write starts at offset 0. Truncating alone would leave the
// position behind the new end, and a later write there would leave a gap of zero bytes.
bool TruncateFile(osf::File& file) { return file.Seek(0) && file.Truncate(0); }
bool EmptyFile(osf::File& file) { return TruncateFile(file); }

bool RemoveOpenQueueFile(osf::File& file, const std::string& path) {
  bool removed = osf::RemoveFile(path);
  if (!removed && file.IsOpen()) {
    // Left in place: emptied so that a later pass drops it, through our
    // own descriptor only and never while other names share the file.
    struct stat st;
    // The link count comes from the open descriptor, not from the path, which may name another
    // file by now. A count of 0, where the name is already gone, also leaves the content alone.
    if (::fstat(file.Fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) EmptyFile(file);
  }
  // False also when the file was emptied instead, since its name is still in the folder.
  return removed;
}

void SkipUTF8BOM(osf::File& file) {
  off_t start = ::lseek(file.Fd(), 0, SEEK_CUR);
  unsigned char mark[3];
  size_t got = 0;
  if (ReadFileWithRetry(file, mark, 3, &got) && got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
    return;
  // Fewer than three bytes or other bytes are ordinary content, so they are handed back by
  // returning to the start. This is skipped when the position could not be read, as on a pipe.
  if (start >= 0) file.Seek(start);
}

void QueueFileOpenedHook(osf::File&) {}
int QueueFileReadHook(osf::File&) { return 0; }

bool FileExists(const std::string& pattern) {
  std::string dir, name;
  SplitPath(pattern, dir, name);
  if (name.empty()) return osf::IsDirectory(dir);
  // The exact name is tried first, and the folder is searched without regard to case only when
  // that fails.
  if (!HasWildcard(name)) return osf::FileExists(pattern) || !osf::FindFileNoCase(dir, name).empty();
  return osf::AnyInFolderNoCase(dir, name);
}

size_t CountMatchingFiles(const std::string& pattern) {
  std::string dir, name;
  SplitPath(pattern, dir, name);
  if (!HasWildcard(name)) {
    std::string found = osf::FindFileNoCase(dir, name);
    return (!found.empty() && !osf::IsDirectory(found)) ? 1 : 0;
  }
  return osf::ListFolderNoCase(dir, name, false).size();
}

bool IsExistingFile(const std::string& pattern) {
  std::string dir, name;
  SplitPath(pattern, dir, name);
  if (!HasWildcard(name)) {
    std::string found = osf::FindFileNoCase(dir, name);
    return !found.empty() && !osf::IsDirectory(found);
  }
  auto files = osf::ListFolderNoCase(dir, name, false);
  auto dirs = osf::ListFolderNoCase(dir, name, true);
  if (files.empty()) return false;
  // Compares the first file with the first folder. With a file "B.txt" and a folder "a" the folder
  // comes first, so the result is false; with no matching folder any file is enough.
  return dirs.empty() || LessNoCase(files.front(), dirs.front());
}

void DeleteDirectoryTree(const std::string& path) {
  if (path.empty()) return;
  std::string base = osf::WithSlash(path);
  if (DIR* d = ::opendir(base.c_str())) {
    // The names are gathered and the folder closed before anything is deleted. Entries are thus
    // not removed during the listing, and the recursion does not hold one open descriptor for each
    // level.
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st;
      std::string full = base + e->d_name;
      // lstat describes a link itself, so a link to a folder counts as a non-folder and is
      // unlinked instead of entered.
      if (::lstat(full.c_str(), &st) != 0) continue;
      entries.emplace_back(e->d_name, S_ISDIR(st.st_mode));
    }
    ::closedir(d);
    for (auto& [name, isDir] : entries) {
      if (!isDir) {
        ::unlink((base + name).c_str());
      } else if (name[0] != '.') {
        DeleteDirectoryTree(base + name);
      }
    }
  }
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  ::rmdir(folder.c_str());
}

void MakeUniqueFileName(std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  std::string stem = path, ext;
  // A dot counts only after the last slash: "a.d/file" has no extension and becomes "a.d/file1",
  // while "x/report.txt" becomes "x/report1.txt".
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (hasExt) {
    stem = path.substr(0, dot);
    ext = path.substr(dot + 1, 99);
  }
  for (int n = 1; n <= 100; ++n) {
    std::string candidate = stem + std::to_string(n) + (hasExt ? "." + ext : "");
    // The test ignores case, so an existing "Report1.txt" also rules out "report1.txt". The name
    // passed in is itself not tested; numbering starts at 1 in any case.
    if (!FileExists(candidate)) {
      path = candidate;
      return;
    }
  }
}

std::string GetFileNameFromPath(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Leaves '?', '*' and '|' as they are, so "a?b:c" becomes "a?b-c", which IsSafeFileName still
// refuses. A text from SanitizeFileName passes that test.
void MakeFileSafeName(char* text) {
  for (; *text; ++text)
    if (*text == ':' || *text == '/' || *text == '\\') *text = '-';
}

bool IsSafeFileName(const char* text) { return std::strpbrk(text, "?*:/\\|") == nullptr; }

void SanitizeFileName(char* text) {
  for (; *text; ++text)
    if (std::strchr("?*:/\\|", *text)) *text = '-';
}

void CreatePathDirectories(const std::string& path, bool missing) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;  // no folder part, or only the root
  std::string dir = path.substr(0, slash);
  if (missing || !osf::IsDirectory(dir)) osf::MakeDirs(dir);
}

int CreateFileWithRetry(const std::string& name, unsigned access, unsigned share, osf::Disposition disp,
                        bool deleteOnClose, unsigned timeLimitMs, osf::File& out) {
  uint64_t start = MonotonicMs();
  for (;;) {
    int rc = osf::OpenFile(name, access, share, disp, deleteOnClose, out);
    // Any failure of a creating open leads here, not only a missing folder. ENOENT is passed on as
    // proof that a folder is missing, which saves the look; for other errors the folder is checked
    // first.
    if (rc != 0 && disp != osf::kOpenExisting) {
      CreatePathDirectories(name, rc == ENOENT);
      rc = osf::OpenFile(name, access, share, disp, deleteOnClose, out);
    }
    // The limit is tested after the open, so a limit of 0 still makes one full round.
    if (rc == 0 || MonotonicMs() - start >= timeLimitMs) return rc;
    // Waiting helps only while something holds an existing file. When the file is not there, the
    // error will not pass by itself and is returned at once.
    if (!osf::FileExists(name)) return rc;
    SleepMs(1);
  }
}

std::string FindProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = osf::WithSlash(dirs.substr(start, end - start)) + name;
    struct stat st;
    // Empty entries, as in ":/bin", are skipped and do not stand for the current folder. The
    // S_ISREG test is needed because access with X_OK also succeeds for folders that may be
    // searched.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0 && ::stat(candidate.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      return candidate;
    start = end + 1;
  }
  return "";
}

bool IsAccountFolderName(std::string_view name) { return osf::IsAccountFolderName(name); }

std::string ResolveInside(const std::string& folder, const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  std::string r = resolved;
  // The character after the prefix must be '/'. For folder "/data/a" the path "/data/ab/x" has the
  // same first seven characters, but 'b' follows, so it is refused. The length test refuses the
  // folder itself and keeps that index in range.
  if (r.size() <= folder.size() || r.compare(0, folder.size(), folder) != 0 || r[folder.size()] != '/') return "";
  return r;
}

}  // namespace core
