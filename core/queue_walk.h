// queue_walk: visiting the queued files of a queue folder and of its
// first-level subfolders one at a time, without building a list.
//
// Contract:
//  - A walk visits the base folder itself first, then every subfolder of
//    it in the order the file system lists them; in each it returns the
//    regular files whose names match the mask without regard to case
//    ("*.REQ" finds x.req). Deeper folders are never visited. Names
//    beginning with '.' (files being written, see osfile.h) are skipped,
//    as folders and files.
//  - allEntries 1 visits every subfolder; 0 only subfolders whose names
//    have no '.' (the Windows "*." folder pattern).
//  - result is the path of the file last returned relative to the base
//    folder: "sub/name" or "name". subfolder is the current subfolder
//    ("" for the base folder).
//  - FindFirstQueueFile and FindNextQueueFile return 1 with a file or 0 at
//    the end, when nothing stays open; FindNextQueueFile on an ended walk
//    starts over. A walk holds at most two open folder searches; the
//    destructor closes them (FindCloseQueueFile does so explicitly).
//  - A subfolder found without matching files is handed to
//    RemoveIdleDirectory when the walk leaves it: it goes when it is empty
//    and was last written more than a minute ago (clock seam time).
//  - A missing base folder, or a folder that vanishes while it is walked,
//    just ends (or skips) that part of the walk.
//  - One walk belongs to one thread.
#pragma once
#include <dirent.h>

#include <string>

namespace core {

struct QueueWalk {
  DIR* folderFind = nullptr;  // search over the base folder's entries
  DIR* fileFind = nullptr;    // search inside the current folder
  bool baseDone = false;      // the base folder itself has been taken
  int allEntries = 1;
  char baseFolder[260] = "";  // ends in '/'
  char mask[100] = "";
  char subfolder[250] = "";
  char result[512] = "";

  QueueWalk() = default;
  ~QueueWalk();
  QueueWalk(const QueueWalk&) = delete;
  QueueWalk& operator=(const QueueWalk&) = delete;
};

int FindFirstQueueFile(QueueWalk& walk, const char* baseFolder, int allEntries, const char* mask);
int FindNextQueueFile(QueueWalk& walk);
void FindCloseQueueFile(QueueWalk& walk);

// Removes the folder when it is empty and idle for over a minute.
void RemoveIdleDirectory(const std::string& path);
// Whether the folder is one, unchanged for over a minute (one lstat): only
// then may RemoveIdleDirectory remove it, so a caller that would list the
// folder first asks this before.
bool IsIdleDirectory(const std::string& path);

}  // namespace core
