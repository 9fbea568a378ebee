// name_feed: the names made in watched folders (created, linked or moved
// in), in the order the kernel told them (inotify), so that a reader that
// listed a folder learns what came since without listing it again.
//
// Contract:
//  - FeedFolder(path, pattern): watches the folder (one watch per folder,
//    shared by every caller) and gives a mark: the names made in it after
//    the call come from NamesSince. Kept: folders, and other entries whose
//    name matches pattern (MatchNoCase; the first caller's pattern holds
//    for the folder). nullopt when no watch could be set (no inotify, the
//    limit reached, no such folder): then the folder says nothing here.
//  - ReadFeedNotices(): takes in every notice queued before the call (one
//    system call when none is). NamesSince tells only of notices taken in:
//    a reader takes them in once before a round of NamesSince calls, and
//    FeedFolder does before it marks.
//  - ReadFeedNoticesIfDue(nowMs, everyMs): ReadFeedNotices when no caller
//    did so through this call within everyMs before nowMs (no lock and no
//    system call otherwise). A reader whose round is long (a pass over
//    thousands of folders) calls it as it goes, so that the kernel's queue
//    does not overflow meanwhile: an overflow undoes every mark.
//  - NamesSince(mark): the names made in the mark's folder since the mark,
//    in order, and the mark to go on from. complete is false when that
//    cannot be told: the folder was removed or renamed (its watch is gone),
//    notices were lost (the kernel's queue overflowed), or more than
//    kFeedKept names came since. Then list the folder and take a new mark.
//    A folder made (or moved) in a fed folder under the path of a fed
//    folder ends that one's feed at once: the kernel tells of a folder's
//    removal only once nothing holds it open.
//    No system call; when nothing came since, no lock either.
//  - MarkHolds(mark): whether NamesSince(mark) would be complete, without
//    copying the names (no lock when nothing came since).
//  - FoldersFedSince(seq): the watches (FeedMark::wd) in which names were
//    made after seq (a FeedMark's or an earlier call's next), each once,
//    and the seq to go on from; complete is false when that cannot be told
//    (notices lost, or names that far back let go).
//  - A name is a hint that an entry was made: it may be gone already.
//  - Any thread may call these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace osf {

inline constexpr size_t kFeedKept = 256;

struct FeedMark {
  int wd = -1;
  uint64_t gen = 0;  // the watch's own number: a descriptor is reused after its folder goes
  uint64_t seq = 0;  // the last notice taken into account
};

struct FedName {
  std::string name;
  bool isFolder = false;
};

struct FedNames {
  bool complete = false;
  std::vector<FedName> names;
  FeedMark next;
};

struct FedFolders {
  bool complete = false;
  std::vector<int> wds;
  uint64_t next = 0;
};

std::optional<FeedMark> FeedFolder(const std::string& path, const std::string& pattern);
void ReadFeedNotices();
void ReadFeedNoticesIfDue(uint64_t nowMs, uint64_t everyMs);
FedNames NamesSince(const FeedMark& mark);
bool MarkHolds(const FeedMark& mark);
FedFolders FoldersFedSince(uint64_t seq);
// Tests: while off, FeedFolder gives nullopt, as without inotify.
void FeedOffForTests(bool off);

}  // namespace osf
