// bulk_delay_threads: the threads that turn prepared work into outbound
// queue files: bulk send jobs (ThreadProcessBulkQ, three of them) and
// scheduled messages parked under DELAYQ (ThreadProcessDelayQ, one).
//
// Contract:
//  - A bulk job is a folder of the bulk folder (GetBulkQueueDirectory)
//    holding message templates M1.REQ, M2.REQ, ... (numbered without gaps,
//    at most kBulkJobMaxTemplates, which is also the most parts the writer
//    ever writes), recipient blocks R*.BLK, optionally QDelay-
//    yyyymmddhhmm.FLG, and BUILD.LCK while its writer holds it open.
//    Every block line "name=recipient[;route]" yields one queue file per
//    template, named by the line's name with "@@CTR@@" replaced by the
//    template number, holding the template, "PhoneNumber=" and, with a
//    route, "SMSCRoute=". The name is used without any folder part; a name
//    that is empty or begins with '.' is skipped.
//  - Each block goes into a bucket folder of its own, QDir "####%04X"
//    (low 16 bits of GetNextUID); after a block the thread waits while that
//    folder holds max(MaxQDirEntries / 2, 2) or more *.REQ files.
//  - LOCK.LCK (held open exclusively while a thread works on the job) keeps
//    the three threads off each other's job; one left by a crash is taken
//    over. A job is deleted when it has no block left and its writer has
//    let go of BUILD.LCK (the lock is free, then the file is removed), or
//    when it has no template.
//  - A QDelay flag whose twelve digits name a local minute still ahead
//    keeps the job waiting; any other flag is deleted and the job runs.
//  - Scheduled files: QDir/DELAYQ/<yyyymmdd>/<hhmm...>/[<sub>/]<file>; once
//    the date and minute are at or before the current local minute each
//    file is moved to QDir/[<sub>/] (never replacing a file there; such a
//    file stays), SMSQSIZE counts it, and emptied folders are removed.
//  - Files whose names begin with '.' (being written) are never taken.
//  - Queue files are written under a temporary name and renamed into
//    place, so no sender sees half a file.
//  - Time comes from the clock seam (sysclock.h).
#pragma once
#include <string>

namespace gw {

inline constexpr unsigned kBulkJobMaxTemplates = 100;

// One pass over every job of the bulk folder (what one loop step of
// ThreadProcessBulkQ does before its sleep).
void ProcessBulkQueueOnce();
// One pass over DELAYQ (one loop step of ThreadProcessDelayQ).
void ProcessDelayQueueOnce();

// Thread bodies: a pass, then Waits().bulkDelaySleepMs, until ShutdownFlag.
void ThreadProcessBulkQ();
void ThreadProcessDelayQ();

}  // namespace gw
