// queue_handoff: the names of newly published queue files, passed from
// their writers to the sender threads in memory, so that a sender that has
// walked a queue folder to its end learns what came since without listing
// the folder again.
//
// Contract:
//  - The file stays the record. HandOffQueueFile is called once a file has
//    its final name; a name in the hand-off is only a hint. A reader may get
//    a name twice, or for a file already sent, taken by another thread or
//    removed: it opens and locks the file as for a listed one. Names that
//    never reach a reader (dropped from a full log) are found by listing.
//  - Kept: *.REQ files (any case) directly in QDir or in a folder of QDir,
//    the folders a sender's pass lists. Other paths are ignored.
//  - One log of the last kHandOffCapacity names, numbered in order of
//    publication and indexed by folder, under its own lock; any thread may
//    publish and take. A take costs the names it returns, not the log.
//    Taking removes nothing: every sender thread sees every name and keeps
//    its own position.
//  - HandOffHead: the number the next published name gets. A reader takes
//    it before listing a folder; names published later come from
//    TakeHandedOffFiles.
//  - TakeHandedOffFiles(folder, from): the names published in folder
//    (relative to QDir, "" for QDir itself, compared without regard to
//    case) numbered from `from` on, in order of publication, and the number
//    to go on from. `complete` is false when names after `from` were
//    already dropped: the reader must list the folder.
//  - MayHaveHandedOff(folder, from): false only when no name was handed
//    off in folder numbered from `from` on (then TakeHandedOffFiles would
//    give none, and complete); takes no lock.
//  - Staying files: a file a sender took that stays queued, as it was or
//    rewritten in place (a retry, a window given back without an answer),
//    is told with NoteQueueFileStays(folder) (as for TakeHandedOffFiles);
//    StaysCount(folder) then moves (folders may share a count), so that a
//    sender that holds a walked listing of the folder walks it again;
//    StaysTotal() moves for every folder. No lock.
//  - FoldersHandedOffSince(from): the folders (lower case, "" for QDir)
//    with names handed off numbered from `from` on, each once, and the
//    number to go on from; complete is false when some were dropped
//    already.
//  - Open files: a writer that named its file and still holds it open and
//    locked may hand it off open, with the text it wrote
//    (HandOffOpenQueueFile). The file is kept open, and so locked, for the
//    first sender that asks for it by path (TakeOpenQueueFile): that sender
//    owns the lock from then on and needs no open, lock or read of its own.
//    It is kept only while a sender asked for files within the last
//    kOpenKeepMs, and for at most kOpenKeepMs; at most OpenKeptMax() files
//    (an eighth of the descriptor limit, up to kOpenKeptMaxAtMost: a
//    sender that waits for work looks again only every 50 ms) are kept,
//    newer ones are closed at once, as are all while the oldest kept file
//    has waited over kOpenBehindMs (the senders are behind the writers).
//    Any hand-off or take closes what is due, so a file nobody takes is
//    closed, and can be opened by any sender, soon after. The lock never
//    lapses between the writer and the sender. The name is handed off only
//    once the file is kept, or closed. Kept files have a lock of their own,
//    which a sender's question takes only while some file is kept, and a
//    writer only to keep one or close those due.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/osfile.h"

namespace core {

inline constexpr size_t kHandOffCapacity = 8192;

void HandOffQueueFile(const std::string& path);

uint64_t HandOffHead();

struct HandedOffFiles {
  std::vector<std::string> names;
  uint64_t next = 0;
  bool complete = true;
};
HandedOffFiles TakeHandedOffFiles(const std::string& folder, uint64_t from);
bool MayHaveHandedOff(const std::string& folder, uint64_t from);
void NoteQueueFileStays(const std::string& folder);
uint64_t StaysCount(const std::string& folder);
uint64_t StaysTotal();
struct HandedOffFolders {
  std::vector<std::string> folders;
  uint64_t next = 0;
  bool complete = true;
};
HandedOffFolders FoldersHandedOffSince(uint64_t from);

inline constexpr uint64_t kOpenKeepMs = 2000;
inline constexpr size_t kOpenKeptMaxAtMost = 4096;
inline constexpr uint64_t kOpenBehindMs = 250;

// Hands off path (as HandOffQueueFile) and keeps file, open and locked,
// with its whole text, for the sender that asks for it; closes it when it
// cannot be kept.
void HandOffOpenQueueFile(const std::string& path, osf::File file, std::string text);

struct OpenQueueFile {
  osf::File file;  // open and locked: the caller owns the lock
  std::string text;
};
// The file kept open for path (compared as the hand-off compares), taken
// out of the hand-off; nullopt when none is kept.
std::optional<OpenQueueFile> TakeOpenQueueFile(const std::string& path);

// Most files kept open at once (read once, at the first call).
size_t OpenKeptMax();
// Files kept open now (tests).
size_t OpenQueueFilesKept();

// Empties the log and closes the files kept open (tests).
void ResetHandOff();

}  // namespace core
