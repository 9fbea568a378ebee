// path_watch: a count that moves whenever a watched folder or file may have
// changed, from the kernel's change notices (inotify), so that what was
// read from them can be kept without a stat per use.
//
// Contract:
//  - WatchFolder(path): from now on, a name created, removed or renamed in
//    the folder, and the folder itself renamed or removed, move the count.
//    WatchFile(path): the file written, truncated, its times or mode set,
//    renamed or removed, and any name change in its folder, move the count.
//    A path that does not exist: its nearest existing folder above it is
//    watched instead (its creation shows there). Renames of folders above
//    the watched ones are not seen. False when no watch could be set (no
//    inotify, the watch limit reached): the count then says nothing about
//    the path.
//  - ChangeCount(): asks whether notices have arrived (one ioctl system
//    call) and gives the count: a change made before the call, to a path
//    watched before the change, gives an answer other than any given
//    before the change. 0 when it cannot be told now (no watches, notices
//    just read, or another thread reading them): then nothing may be taken
//    as unchanged.
//  - Marks: the same, per watch. WatchFolder / WatchFile given a vector
//    append a WatchMark for each watch the path relies on (the folder, or
//    the nearest one above it; for a file also the file). MarksHold tells
//    whether no notice has come on any of those watches since the marks
//    were taken (a watch dropped by the kernel counts as a notice; lost
//    notices move every mark). Call ReadPendingNotices first: it applies
//    every notice queued before it (one ioctl when none is, else a read
//    under the readers' lock) and is false when there is no notice queue.
//    So a change in one folder does not undo what was read from others.
//  - WatchNames(steps): the marks of an answer read by looking for each
//    step's name in its folder, in turn (each folder watched as
//    WatchFolder does): they move when an entry named as a step's name
//    (without regard to case, ASCII letters) is created, removed or
//    renamed in its folder, or the first folder itself is renamed or
//    removed (a later folder's making, rename or removal shows as its name
//    in the folder before). Other names' changes leave them, so what was
//    read of one name in a folder that gains others all the time stays. A
//    missing first folder takes every notice's mark of the folder above; a
//    missing later one none of its own; lost notices move every mark. Two
//    names may share a count: that only makes marks fail more often.
//  - Folder indexes: IndexFolder(path) lists a folder once under a watch
//    and from then on keeps its names up to date from the notices, so that
//    FindInFolderIndex tells whether a name is there (without regard to
//    case, ASCII letters) with no listing of the folder: a large folder
//    that gains a name now and then is not read again per miss. The answer
//    holds every change made before the call. An index is dropped when its
//    folder is removed or renamed or notices were lost (then it is not
//    known, and the caller lists the folder). Only a few folders get one.
//  - Any thread may call these functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace osf {

struct WatchMark {
  uint32_t slot = 0;
  uint64_t count = 0;
};

bool WatchFolder(const std::string& path, std::vector<WatchMark>* marks = nullptr);
bool WatchFile(const std::string& path, std::vector<WatchMark>* marks = nullptr);
struct NameInFolder {
  std::string folder;
  std::string name;
  bool operator==(const NameInFolder&) const = default;
};
// How many of the first steps have their folder's own watch (the rest lie
// in folders missing now); none when no watch could be set.
std::optional<size_t> WatchNames(const std::vector<NameInFolder>& steps, std::vector<WatchMark>* marks);
uint64_t ChangeCount();
bool ReadPendingNotices();
bool MarksHold(const std::vector<WatchMark>& marks);

struct IndexAnswer {
  bool known = false;  // false: the folder has no index; list it
  std::string name;    // the name as spelled in the folder; "" when absent
};
IndexAnswer FindInFolderIndex(const std::string& folder, const std::string& name);
// False when the folder is missing, cannot be watched, or the indexes are full.
bool IndexFolder(const std::string& folder);

}  // namespace osf
