// inbound_queue: the inbound SMS threads (ThreadProcessInboundSMS), which
// take the messages and "rec" receipts left in SMS-IN, hand them to local
// accounts, collect segments, run the 2-way commands and keep what no
// command took.
//
// Contract:
//  - Kinds: 1 (the master: *.IN, and the joining of segments after every
//    pass; exactly one), 0 (*.IN), 2 (*.REC). main starts one kind 1 and
//    one kind 2 thread, and 2WaySMSThreadCount - 1 further pairs of kinds
//    0 and 2 (InboundThreadPlan).
//  - One pass (ProcessInboundQueuePass) walks SMS-IN and its subfolders.
//    With [KORVEL] ReceiveSMS not true it does nothing (the thread then
//    waits a second). Per file: opened under the inbound file lock (a file
//    another thread holds is skipped); an empty record is deleted; a retry
//    not yet due under the "2Way" rules is left; local accounts by
//    [Inbound SMS Routing]; the USA segment fix; segments into segment
//    files; a WAP push for MMS (port 2948 with ReceiveMMS) goes to the MMS
//    push step (mms_push.h: notifications queued for retrieval, reports
//    routed), and one it cannot use goes on to the 2-way step; then
//    Run2WayCommand.
//  - Completion: a retry grows RetryCount up to RetryMaxAttempts of
//    "2Way", then the file is kept as .BAD; a URL that cannot be fetched
//    retries with the count unchanged once the limit is reached. No
//    command keeps it as .SMS (today's folder, times kept). A copy that
//    cannot be written leaves the file for a retry. Done files are emptied
//    and deleted under the lock; SMSINQSIZE -1.
//  - The thread waits at most 5 s on InboundSMSEvent (kinds 0, 1) or
//    InboundReceiptEvent (kind 2) after a pass that finished no file; it
//    ends at shutdown with its kept-alive 2-way connection closed.
#pragma once
#include <string>

#include "gateway/inbound/twoway_run.h"

namespace gw {

using namespace core;

enum InboundThreadKind { kInboundExtra = 0, kInboundMaster = 1, kInboundReceipts = 2 };

// One pass of a thread of the kind; returns the number of files done.
unsigned ProcessInboundQueuePass(int kind, TwoWayThreadState& state);

void ThreadProcessInboundSMS(int kind);

// Starts the inbound threads as main does (see the contract); the receipt
// thread(s) when EnableReceiptProcessing is true.
void StartInboundThreads();

}  // namespace gw
