// qcache: one shared snapshot of the outbound queue's folders and files,
// and the folder and file searches the sender threads make through it.
//
// Contract:
//  - ThreadProcessQCache (worker thread body) lists QDir every 250 ms
//    until shutdown: every folder that holds at least one *.REQ file ("."
//    for QDir itself) with its queued file names, in the folders' order and
//    each folder's files in name order (without regard to case). A
//    subfolder without *.REQ files goes to RemoveIdleDirectory. The new
//    snapshot replaces the old one under the cache's own lock; the first one
//    sets the ready flag that main waits for.
//  - The searches have the shape of a find-first/next/close: a QueueFind
//    holds a private copy of the names it walks, so nobody holds a
//    reference into the snapshot.
//  - Folders (mask: QDir + "*"): with UseQCache the snapshot's folders;
//    without it ".", ".." and the folders of QDir in name order (names
//    beginning with '.' are never queue folders), from the calling thread's
//    last listing while QDir shows no change since (its modification time,
//    settled well before that listing) and the listing is under 250 ms old.
//    Where the kernel tells of names made in QDir (name_feed), the listing
//    holds instead while no folder is made there, up to 5 s; a folder made
//    joins it in order. Each such search is a pass's start: it takes in
//    the notices, and leaves out the folders asleep: those whose fed
//    listing this thread walked to its end with nothing left behind and
//    nothing new (QCacheSuspendFile), until the notices or the hand-off
//    tell of a name made in one (waking it), a taken file stays queued, or
//    5 s pass (waking all).
//  - Files (mask: a folder path + "*.REQ", folder: the entry the folder
//    search gave): with UseQCache the snapshot's files of that folder (a
//    mask outside QDir finds nothing); without it the folder's *.REQ files
//    in name order, found without regard to case.
//  - A search that finds nothing returns false and holds nothing.
//  - QCacheResumeFirstFile / QCacheSuspendFile: the sender scan's file
//    search. With UseQCache as QCacheFindFirstFile. Without it the folder's
//    listing is kept by the calling thread and the next search of the same
//    mask goes on from where the last one stopped (from the entry it
//    stopped at, which may still be there, or after it when the caller
//    dealt with it), until the listing has been walked to its end or is
//    250 ms old: then the folder is listed again, unless files were handed
//    off for the folder since the listing (queue_handoff; those the
//    listing lacks are then walked next, without listing) or the folder
//    shows no change since (as for folders above: then there is nothing
//    new to walk, and the folder is not looked at again for 200 ms). While
//    the listing is under 250 ms old and has something to walk, the folder
//    itself is not looked at: a folder removed and made again meanwhile is
//    seen at the next listing. Where the kernel tells of names made in the
//    folder (name_feed, taken in by each folder search), a listing walked
//    to its end that left no file behind (QCacheSuspendFile) is not looked
//    at again, whatever its age, while the notices tell what was made in
//    the folder and no file taken from it stays queued (queue_handoff):
//    it goes on with the *.REQ names made since, handed off or told of,
//    each once; at the latest it is listed again after 5 s. Such a
//    listing not walked to its end (a pass took the account's share) goes
//    on with its rest past its 250 ms as well, while the notices tell all
//    that was made in the folder since, up to 5 s: the names made since
//    come after the rest. The notices are taken in at each folder search
//    too, at most every 10 ms, so that a long pass does not let the
//    kernel's queue of them overflow. A pass that takes a few files from a
//    large folder does not list and sort the whole folder each time; a
//    file queued meanwhile is found within the same 250 ms as with
//    UseQCache, a handed-off one by the next search. QueueFind::listed
//    tells whether this search listed the folder; QueueFind::folder is the
//    folder itself, open, when it is the one the path names at the
//    search's start (else null). A thread
//    keeps the listings of up to 32,768 folders and holds the first 256 of
//    those folders open.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/osfile.h"

namespace gw {

struct QueueFindData {
  std::string name;  // ".", "..", a folder name, or a file name
  bool isDirectory = false;
};

struct QueueFind {
  std::vector<std::string> names;
  size_t next = 0;
  bool folders = false;
  // A resumable search walks the thread's kept listing instead of names.
  std::shared_ptr<const std::vector<std::string>> kept;
  std::string keptMask;
  bool ended = false;  // the walk ran past its last name
  bool listed = true;  // the names come from the folder as it is now, not a kept listing
  // When listed by a resumable search: the folder's last-write time (seconds)
  // as it was looked at just before; 0 when not known.
  int64_t listedMtime = 0;
  // A resumable search: the folder searched, kept open by the thread to
  // open its files by name (osf::OpenFileAt); null when not at hand.
  std::shared_ptr<const osf::Folder> folder;
};

bool QCacheFindFirstFolder(const std::string& mask, QueueFind& find, QueueFindData& data);
bool QCacheFindNextFolder(QueueFind& find, QueueFindData& data);
void QCacheFindCloseFolder(QueueFind& find);
bool QCacheFindFirstFile(const std::string& mask, QueueFind& find, QueueFindData& data,
                         const QueueFindData& folder);
bool QCacheFindNextFile(QueueFind& find, QueueFindData& data);
// The names a search walks, in order; the one QCacheFindNextFile gave last
// is at find.next - 1.
const std::vector<std::string>& QCacheFindNames(const QueueFind& find);
void QCacheFindCloseFile(QueueFind& find);
bool QCacheResumeFirstFile(const std::string& mask, QueueFind& find, QueueFindData& data,
                           const QueueFindData& folder);
// lastDone: the entry the search stopped at was dealt with (sent or in
// the window), so the next search goes on after it. leftSome: the walk
// passed over a file that stays queued (not for this connection, locked,
// not due): the folder is then looked at again within 250 ms, fed or not.
void QCacheSuspendFile(QueueFind& find, bool lastDone = false, bool leftSome = true);

// Thread body; started by main when UseQCache is set.
void ThreadProcessQCache();
// True once the first snapshot is in place.
bool IsQCacheReady();
// Builds and installs one snapshot at once (what one round of the thread
// does; tests and the thread itself).
void RefreshQCache();
// Drops the snapshot and the ready flag (tests).
void ResetQCache();

}  // namespace gw
