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
//  - Any thread may call these functions.
#pragma once
#include <cstdint>
#include <string>

namespace osf {

bool WatchFolder(const std::string& path);
bool WatchFile(const std::string& path);
uint64_t ChangeCount();

}  // namespace osf
