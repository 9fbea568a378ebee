// queue_walk: see queue_walk.h.
#include "core/queue_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

enum class EntryKind { kOther, kFile, kFolder };

// Symbolic links are neither: a walk never leaves the queue tree.
EntryKind KindOf(DIR* dir, const dirent* e) {
  if (e->d_type == DT_DIR) return EntryKind::kFolder;
  if (e->d_type == DT_REG) return EntryKind::kFile;
  if (e->d_type != DT_UNKNOWN) return EntryKind::kOther;
  struct stat st;
  if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

void CloseSearch(DIR*& dir) {
  if (dir) ::closedir(dir);
  dir = nullptr;
}

std::string CurrentFolder(const QueueWalk& w) {
  std::string path = w.baseFolder;
  if (w.subfolder[0]) path.append(w.subfolder).push_back('/');
  return path;
}

bool StartFolderSearch(QueueWalk& w) {
  CloseSearch(w.fileFind);
  CloseSearch(w.folderFind);
  w.subfolder[0] = '\0';
  w.baseDone = false;
  w.folderFind = ::opendir(w.baseFolder);
  return w.folderFind != nullptr;
}

// Takes the next folder to visit into subfolder: the base folder first,
// then its subfolders. False at the end of the folder entries.
bool NextFolder(QueueWalk& w) {
  if (!w.baseDone) {
    w.baseDone = true;
    w.subfolder[0] = '\0';
    return true;
  }
  while (const dirent* e = ::readdir(w.folderFind)) {
    if (e->d_name[0] == '.') continue;  // ".", ".." and folders being made
    if (!w.allEntries && std::strchr(e->d_name, '.')) continue;
    if (std::strlen(e->d_name) >= sizeof w.subfolder) continue;
    if (KindOf(w.folderFind, e) != EntryKind::kFolder) continue;
    std::strcpy(w.subfolder, e->d_name);
    return true;
  }
  return false;
}

// Returns the next matching file of the walk, moving through the folders.
int Advance(QueueWalk& w) {
  for (;;) {
    if (w.fileFind) {
      while (const dirent* e = ::readdir(w.fileFind)) {
        if (e->d_name[0] == '.') continue;  // temporary files being written
        if (!osf::MatchNoCase(w.mask, e->d_name)) continue;
        if (KindOf(w.fileFind, e) != EntryKind::kFile) continue;
        int n = w.subfolder[0] ? std::snprintf(w.result, sizeof w.result, "%s/%s", w.subfolder, e->d_name)
                               : std::snprintf(w.result, sizeof w.result, "%s", e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof w.result) continue;
        return 1;
      }
      CloseSearch(w.fileFind);
      if (w.subfolder[0]) RemoveIdleDirectory(std::string(w.baseFolder) + w.subfolder);
    }
    if (!NextFolder(w)) {
      CloseSearch(w.folderFind);
      w.result[0] = '\0';
      return 0;
    }
    // A subfolder removed by another walker is passed over.
    w.fileFind = ::opendir(CurrentFolder(w).c_str());
  }
}

}  // namespace

QueueWalk::~QueueWalk() { FindCloseQueueFile(*this); }

int FindFirstQueueFile(QueueWalk& walk, const char* baseFolder, int allEntries, const char* mask) {
  FindCloseQueueFile(walk);
  walk.subfolder[0] = walk.result[0] = walk.baseFolder[0] = '\0';
  std::string base = osf::WithSlash(baseFolder ? baseFolder : "");
  if (base.size() >= sizeof walk.baseFolder || !mask || std::strlen(mask) >= sizeof walk.mask) return 0;
  std::strcpy(walk.baseFolder, base.c_str());
  std::strcpy(walk.mask, mask);
  walk.allEntries = allEntries ? 1 : 0;
  if (!StartFolderSearch(walk)) return 0;
  return Advance(walk);
}

int FindNextQueueFile(QueueWalk& walk) {
  if (!walk.folderFind && !StartFolderSearch(walk)) return 0;
  return Advance(walk);
}

void FindCloseQueueFile(QueueWalk& walk) {
  CloseSearch(walk.fileFind);
  CloseSearch(walk.folderFind);
}

bool IsIdleDirectory(const std::string& path) {
  time_t limit = WallClockSeconds() - 60;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_mtime < limit;
}

void RemoveIdleDirectory(const std::string& path) {
  // rmdir refuses a folder that is not empty, which is what we want.
  if (IsIdleDirectory(path)) ::rmdir(path.c_str());
}

}  // namespace core
