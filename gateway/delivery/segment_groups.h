// segment_groups: the segments of one long (SAR) message leave through one
// connection and in order.
//
// Contract:
//  - A segment file is named "SAR-" name "-" reference(hex) "-" count "-"
//    number ".req". Its group is the name up to the second "-" after
//    "SAR-"; the group's lock file is the queue folder + group + ".LCK".
//  - The lock file holds a NUL-ended text: "Pending:" + connection while
//    that connection holds the group but has sent none of it, the bare
//    connection once it has sent a segment. A group held by another bare
//    name is refused; an empty text or another connection's "Pending:"
//    claim is taken over (a retried segment leaves the claim at Pending).
//  - The claim is written through an exclusive open (read sharing only),
//    so two threads never write a claim at once; the handle kept while the
//    segment is sent shares reads and writes. A lock file that cannot be
//    opened leaves the group unlocked (refused when even the kept handle
//    cannot be opened).
//  - Non-"SAR-" names, names without a group, and [KORVEL]
//    DisableLongMessageSMSCCheck set always pass LockLongMessageGroup.
//  - When the last segment file of a group has left the folder, the lock
//    file is queued for removal; CleanupSARLockFiles deletes it once no
//    segment has come back for 15 s (at once when forced), and forgets it
//    when the file is gone. The list has its own lock.
//  - IsLongMessageSegmentDue is 0 while an earlier segment of the same
//    message is queued in the folder; CheckAdditionalLongMessageSegments
//    finds the next queued later segment. File names are compared without
//    regard to case.
#pragma once
#include <string>

#include "platform/base/osfile.h"

namespace gw {

// "SAR-<name>-<ref>" of a segment file name; empty when the name is no
// segment or has no second "-".
std::string LongMessageGroup(const char* fileName);

int LockLongMessageGroup(const char* fileName, const char* subQueue, const char* connection, osf::File& lock);
void ReleaseLongMessageGroup(const char* fileName, const char* subQueue, const char* connection, int kept,
                             osf::File& lock);

void AddPendingSARLock(const std::string& segmentMask, const std::string& lockPath);
void CleanupSARLockFiles(int force);
// Pending lock files not yet removed (tests).
size_t PendingSARLockCount();

// folderPath ends in '/'.
int IsLongMessageSegmentDue(const std::string& folderPath, const char* fileName);
int CheckAdditionalLongMessageSegments(const std::string& folderPath, std::string& fileName);

}  // namespace gw
