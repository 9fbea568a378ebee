// file_closer: closes the descriptors of files already taken out of their
// folder, on a thread of its own.
//
// Contract:
//  - CloseFileLater(file) takes file's descriptor (file is left closed);
//    the closer thread closes it within a few milliseconds. Closing the
//    last descriptor of a removed file is where the kernel frees the inode
//    and its pages: a large share of what one sent message costs, which
//    the thread that records the SMSC's answers should not spend.
//  - Only for files whose name is gone, or whose close nobody waits for:
//    a lock on the file lasts until the close. A delete-on-close file is
//    closed (and so removed) at once, on the caller's thread.
//  - At most kCloseLaterPending descriptors wait; past that, or when the
//    thread cannot be started, the caller's file is closed at once, so a
//    stalled closer never holds more than that many.
//  - Any thread may call. The closer threads (sixteen, so that a batch whose
//    closes wait for the disk does not hold up the next) start on first
//    use; each gathers a batch for a moment after its wake-up (one wake-up
//    per batch, not per file) and sleeps without a timer while nothing
//    waits; at exit, what is left is closed with the process.
//  - FlushClosesForTest() returns once every descriptor handed over before
//    the call is closed.
#pragma once
#include <cstddef>

#include "platform/base/osfile.h"

namespace platform {

constexpr size_t kCloseLaterPending = 4096;

void CloseFileLater(osf::File& file);
void FlushClosesForTest();

}  // namespace platform
