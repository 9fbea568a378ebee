// queue_prefetch: a sender's read-ahead. While the sender thread submits
// one queue file, a helper thread of its own opens, locks and reads the
// next ones its walk of the folder comes to, and the first ones of the
// folder it walks next, so that a sender with a backlog spends no open,
// lock, look or read of its own on them.
//
// Contract:
//  - One per sender thread (SenderState::prefetch); only that thread calls
//    in. The helper thread starts at the first names asked for and ends with
//    the object.
//  - The file stays the record: a file the read-ahead holds is open and
//    locked (a sender holds it) and claimed (queue_claim), as a file the
//    sender opened itself would be. At most kPrefetchAhead are held for
//    each of the two walks.
//  - PrefetchNames(p, walk, folder, folderPath, from, names): the names at
//    positions from, from + 1, ... of a walk of the listing `walk` (the
//    kept listing itself, or a token of one walk) of the folder open as
//    `folder` (null: opened by
//    path; folderPath ends with '/'); an empty name is a position the
//    read-ahead leaves alone. Positions only grow within a listing. Names
//    of another listing or folder first give back what is held.
//  - PrefetchNextNames(p, walk, folder, folderPath, from, names): the same
//    for the walk the sender goes on with after the current one (the next
//    folder of its pass, searched before the current walk): read while
//    the current walk goes on, kept when it ends, and the current walk's
//    from the PrefetchResume of that listing on. Names for another next
//    walk first give back what the former one held; names for the
//    current walk's own listing go to the current walk.
//  - PrefetchResume(p, walk): the positions of listing walk below it are
//    asked for (0 for another listing): a walk that goes on with a
//    listing a former walk stopped in, or that was asked for as the next
//    walk, goes on with what was asked then.
//  - PrefetchKeep(p): the walk stopped for its folder's share and keeps
//    what is held for the next pass (instead of PrefetchDrop);
//    PrefetchMayKeep(p): whether to read ahead that far at all: keeping
//    paid lately (the next walk came back to the listing), or a probe.
//  - PrefetchTake(p, position, name): the file at that position, open,
//    locked, its text read and its claim held, when the read-ahead got it
//    under that name; waits while the helper is at it. Names before
//    position not taken are given back. nullopt: the sender opens the
//    file itself, as without a read-ahead (it was not asked for, not
//    begun, or the open failed: the sender's own open then tells why).
//  - A file read ahead and not taken within 100 ms is given back by the
//    helper itself: a sender that waits keeps no files from other slots.
//  - PrefetchDrop(p): every file of the current walk not taken is closed,
//    its lock and claim given back, before it returns. A sender calls it
//    when its walk of a folder ends, unless the walk stopped for the
//    folder's share of the pass in a listing the next pass goes on with,
//    and whenever it stops sending. PrefetchDropNext(p): the same for
//    what was asked for the next walk; a pass that ends before that walk
//    begins calls it, as does a sender that stops sending.
//  - A file taken from the hand-off open (TakeOpenQueueFile) comes as the
//    hand-off gave it.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/queue_handoff.h"
#include "gateway/delivery/queue_claim.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

inline constexpr size_t kPrefetchAhead = 32;
inline constexpr size_t kPrefetchTopUp = 8;

class QueuePrefetch;

struct PrefetchedFile {
  QueueFileClaim claim;
  OpenQueueFile open;  // open and locked, with its text
};

std::shared_ptr<QueuePrefetch> MakeQueuePrefetch();
void PrefetchNames(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk,
                   const std::shared_ptr<const osf::Folder>& folder,
                   const std::string& folderPath, size_t from, std::vector<std::string> names);
void PrefetchNextNames(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk,
                       const std::shared_ptr<const osf::Folder>& folder, const std::string& folderPath,
                       size_t from, std::vector<std::string> names);
size_t PrefetchResume(QueuePrefetch& prefetch, const std::shared_ptr<const void>& walk);
bool PrefetchMayKeep(QueuePrefetch& prefetch);
void PrefetchKeep(QueuePrefetch& prefetch);
std::optional<PrefetchedFile> PrefetchTake(QueuePrefetch& prefetch, size_t position, const std::string& name);
void PrefetchDrop(QueuePrefetch& prefetch);
void PrefetchDropNext(QueuePrefetch& prefetch);

}  // namespace gw
