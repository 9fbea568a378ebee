// queue_create: new queue files under unique names, published by rename
// (see queue_create.h).
#include "core/queue_create.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/queue_handoff.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"

namespace core {

namespace {

constexpr int kMaxCreateAttempts = 1000;

std::string Extension(const char* extension) {
  return (extension && *extension) ? std::string(".") + extension : std::string();
}

std::string TempPathFor(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + ".~" + path.substr(slash + 1);
}

// Whether new queue files can be made without a name: the file system
// makes them (decided at the first try) and /proc links them.
std::atomic<int> g_unnamedFiles{0};  // 0 not yet known, 1 yes, -1 no

// withTemp: another writer's temporary name counts as taken as well.
// The temporary name is looked at first: a file moves from it to its
// final name, so it is seen under one of the two whenever it exists.
bool NameTaken(const std::string& path, bool withTemp) {
  struct stat st;
  return (withTemp && ::lstat(TempPathFor(path).c_str(), &st) == 0) || ::lstat(path.c_str(), &st) == 0;
}

// Whether a file without a name whose folder lies inside the queue base is
// made in the base itself: 1 yes, -1 no (a link from there crossed file
// systems, as into a queue folder mounted apart: from then on each file is
// made in its own folder). ext4 puts a new file's inode in the block group
// of the folder it is made in and, without a journal, looks past every
// inode freed there in the last seconds: the files of thousands of
// accounts' folders, spread over many groups, each paid that search in a
// group of its own, three times what one account's folder costs. Made in
// one folder they share a group; the link puts each in its own folder.
std::atomic<int> g_unnamedInBase{1};

// The folder a file without a name for folder is made in.
std::string UnnamedFileFolder(const std::string& folder) {
  if (g_unnamedInBase.load() < 0) return folder;
  std::string base = GetQueueBaseDirectory();
  bool inside = !base.empty() && folder.size() > base.size() && folder.compare(0, base.size(), base) == 0;
  return inside ? base : folder;
}

// Opens the temporary file for path; 0 or an errno value. Segment files
// keep their temporary names: a group's names in the making count as taken.
int OpenTemp(NewQueueFile& out, const std::string& path, bool mayBeUnnamed) {
  if (mayBeUnnamed && g_unnamedFiles.load() == 0 && ::access("/proc/self/fd", F_OK) != 0) g_unnamedFiles = -1;
  if (mayBeUnnamed && g_unnamedFiles.load() >= 0) {
    std::string folder = UnnamedFileFolder(path.substr(0, path.rfind('/') + 1));
    int rc = osf::OpenUnnamedFile(folder.empty() ? "." : folder, out.file);
    if (rc == 0) {
      g_unnamedFiles = 1;
      out.path = path;
      out.tempPath.clear();
      out.unnamed = true;
      return 0;
    }
    if (rc == ENOENT || rc == EMFILE || rc == ENFILE || rc == ENOSPC || rc == EDQUOT || rc == EACCES) return rc;
    g_unnamedFiles = -1;  // not on this file system: named temporary files from now on
  }
  std::string temp = TempPathFor(path);
  int rc = osf::OpenFile(temp, osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, out.file);
  if (rc == 0) {
    out.path = path;
    out.tempPath = temp;
  }
  return rc;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link() also refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

NewQueueFile::~NewQueueFile() { DiscardQueueFile(*this); }

std::string QueueFileName(const std::string& folder, uint32_t number, const char* extension) {
  char num[16];
  std::snprintf(num, sizeof num, "%08X", number);
  return folder + CurrentQueueNaming().messageIdPrefix + num + Extension(extension);
}

void SanitizeSARName(std::string& text) {
  for (char& c : text)
    if (std::strchr("?*:/\\|", c) && c != '\0') c = '!';
}

std::string SARSegmentFileName(const std::string& folder, const char* groupName, uint32_t reference, unsigned count,
                               unsigned sequence, const char* extension) {
  std::string group(groupName ? groupName : "", groupName ? strnlen(groupName, 50) : 0);
  SanitizeSARName(group);
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%x-%u-%u", reference, count, sequence);
  return folder + "SAR-" + CurrentQueueNaming().messageIdPrefix + group + tail + Extension(extension);
}

bool CreateMessageFile(NewQueueFile& out, const std::string& folder, const char* extension, NameCheck check) {
  DiscardQueueFile(out);
  bool madeFolders = false;
  uint32_t number = GetNextUID();
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    std::string path = QueueFileName(folder, number, extension);
    // Another writer's temporary name counts as taken as well. While
    // message files are made without a name there is no such writer (a
    // ".~" file left by a crash is renamed by nobody), so that look is
    // saved; a name that appears after the check is refused by the link
    // that publishes the file, never replaced. With kAtLink that link is
    // the only look.
    const bool unnamed = g_unnamedFiles.load() == 1;
    const bool look = check == NameCheck::kAtCreate || !unnamed;
    int rc = look && NameTaken(path, !unnamed) ? EEXIST : OpenTemp(out, path, true);
    if (rc == 0) {
      out.numberAtLink = check == NameCheck::kAtLink && out.unnamed;
      if (out.numberAtLink) out.extension = extension ? extension : "";
      return true;
    }
    if (rc != EEXIST && !madeFolders) {
      madeFolders = true;  // the first failure may be a missing folder
      CreatePathDirectories(path);
      continue;
    }
    number = GetNextUID();
  }
  WriteDebugLogF("CreateMessageFile", "Error %d creating a file in %s", errno, folder.c_str());
  return false;
}

bool CreateSARSegmentFile(NewQueueFile& out, const std::string& folder, const char* groupName, uint32_t& reference,
                          unsigned count, unsigned sequence, const char* extension) {
  DiscardQueueFile(out);
  bool madeFolders = false;
  bool first = sequence <= 1;
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    bool taken = false;
    if (first) {
      // A new group must not mix with what is left of an older one.
      for (unsigned k = 0; k <= count && !taken; ++k)
        taken = NameTaken(SARSegmentFileName(folder, groupName, reference, count, k, extension), true);
    }
    std::string path = SARSegmentFileName(folder, groupName, reference, count, sequence, extension);
    int rc = (taken || NameTaken(path, true)) ? EEXIST : OpenTemp(out, path, false);
    if (rc == 0 && first) {
      // Another group of this reference may have begun between the look
      // and the open; now that this name is held no new one can, so a
      // second look at the others settles it.
      for (unsigned k = 0; k <= count && rc == 0; ++k)
        if (k != sequence && NameTaken(SARSegmentFileName(folder, groupName, reference, count, k, extension), true))
          rc = EEXIST;
      if (rc != 0) DiscardQueueFile(out);
    }
    if (rc == 0) return true;
    if (rc != EEXIST) {
      if (madeFolders) break;
      madeFolders = true;
      CreatePathDirectories(path);
      continue;
    }
    reference += 1;
  }
  WriteDebugLogF("CreateSARSegmentFile", "Error %d creating a file in %s", errno, folder.c_str());
  return false;
}

namespace {

// f's file, made without a name in the queue base, copied into a new one
// made without a name in its own folder, which lies on another file
// system; locked as f's was when lock. 0 or an errno value.
int MoveUnnamedToOwnFolder(NewQueueFile& f, bool lock) {
  std::string folder = f.path.substr(0, f.path.rfind('/') + 1);
  osf::File moved;
  int rc = osf::OpenUnnamedFile(folder, moved);
  if (rc != 0) return rc;
  char buf[16384];
  for (off_t from = 0;;) {
    ssize_t n = ::pread(f.file.Fd(), buf, sizeof buf, from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (moved.Write(buf, static_cast<size_t>(n)) != n) return errno ? errno : EIO;
    from += n;
  }
  if (lock && (rc = osf::LockUnnamedFile(moved)) != 0) return rc;
  f.file = std::move(moved);
  return 0;
}

// Links f's file, made without a name, under f.path; 0 or an errno value.
// Its folder, when removed meanwhile as idle, is made again; with
// numberAtLink a taken name moves on to the next number. A file made in
// the queue base for a folder on another file system is copied there.
int LinkUnnamed(NewQueueFile& f, bool lock) {
  bool madeFolders = false, moved = false;
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    int rc = osf::LinkUnnamedFile(f.file, f.path);
    if (rc == ENOENT && !madeFolders) {
      madeFolders = true;
      CreatePathDirectories(f.path, true);
      continue;
    }
    if (rc == EXDEV && !moved) {
      moved = true;
      g_unnamedInBase = -1;
      if ((rc = MoveUnnamedToOwnFolder(f, lock)) != 0) return rc;
      continue;
    }
    if (rc != EEXIST || !f.numberAtLink) return rc;
    f.path = QueueFileName(f.path.substr(0, f.path.rfind('/') + 1), GetNextUID(), f.extension.c_str());
  }
  return EEXIST;
}

// lock: keep the named file closed to other openers until it is closed
// (a file under a temporary name holds that lock from its open on).
bool NameFile(NewQueueFile& f, bool lock) {
  if (f.named) return true;
  if ((f.tempPath.empty() && !f.unnamed) || !f.file.IsOpen()) return false;
  bool ok;
  if (f.unnamed) {
    int rc = lock ? osf::LockUnnamedFile(f.file) : 0;
    if (rc == 0) rc = LinkUnnamed(f, lock);
    ok = rc == 0;
    if (!ok) errno = rc;
  } else {
    ok = RenameNoReplace(f.tempPath, f.path);
  }
  if (!ok) {
    WriteDebugLogF("PublishQueueFile", "Error %d publishing %s", errno, f.path.c_str());
    DiscardQueueFile(f);
    return false;
  }
  f.tempPath.clear();
  f.unnamed = false;
  f.named = true;
  return true;
}

}  // namespace

bool NameQueueFile(NewQueueFile& f) { return NameFile(f, true); }

bool PublishQueueFile(NewQueueFile& f, std::string text) {
  // Named and locked already (NameQueueFile), with its text at hand: handed
  // off open, so that a sender takes it over without opening it again.
  if (f.named && !text.empty()) {
    f.named = false;
    HandOffOpenQueueFile(f.path, std::move(f.file), std::move(text));
    return true;
  }
  // Closed at once: no lock needed for a file named only now.
  if (!NameFile(f, false)) return false;
  f.named = false;
  f.file.Close();
  HandOffQueueFile(f.path);
  return true;
}

void DiscardQueueFile(NewQueueFile& f) {
  if (!f.tempPath.empty()) {
    ::unlink(f.tempPath.c_str());
    f.tempPath.clear();
  }
  // Named but not published: still locked, so nobody else has taken it.
  if (f.named) ::unlink(f.path.c_str());
  f.named = false;
  f.unnamed = false;  // closing it is all it takes
  f.file.Close();
}

bool CreateRandomNamedFile(osf::File& out, std::string& pathOut, const std::string& folder, const char* extension) {
  bool madeFolders = false;
  uint32_t number = GetRandomID();
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    char num[16];
    std::snprintf(num, sizeof num, "%08X", number);
    std::string path = folder + num + Extension(extension);
    int rc = osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, out);
    if (rc == 0) {
      pathOut = path;
      return true;
    }
    if (rc != EEXIST && !madeFolders) {
      madeFolders = true;
      CreatePathDirectories(path);
      continue;
    }
    number = GetRandomID();
  }
  return false;
}

}  // namespace core
