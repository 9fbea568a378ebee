// queue_scan: one sender thread's passes over the outbound queue: which
// files it looks at, in which order, which it passes over, how it locks
// and loads one, and the decisions taken before the kind's send step.
//
// Contract:
//  - A pass lists the folders of QDir (QDir itself first) and each
//    folder's *.REQ files in name order, through the queue-cache searches.
//    Route queues of other routes are not entered; a receive-only slot
//    enters none.
//  - A file is passed over without opening it when the SkipQ holds it, the
//    route cache names other connections only, or an earlier segment of its
//    long message is still queued. Otherwise it is opened read-write with
//    read sharing only: that open is the lock on the message, so two sender
//    slots never take one file; a file another sender holds is passed over.
//  - After loading (and the kind's defaults): no recipient -> the file is
//    deleted silently; a requested route naming another connection ->
//    cached and passed over; a retry not yet due -> left; a local user
//    (DeliverToLocalUserHook) -> delivered and removed; for this connection
//    (requested route, route cache hit or IsSupportedRoute; SDKLink only
//    while SDKLinkEnabled) and its long-message group granted -> the kind's
//    send step, then RecordSendResult, then the group released (kept while
//    the message stays queued); no connection at all -> RecordNoRoute;
//    else cached, closed and passed over.
//  - After a segment was sent, its next queued segment is taken at once.
//  - Fairness: in a user folder at most UserQueueThreshold + 1 messages of
//    one account are sent (or handed to a window) per pass (bucket folders of one account count
//    together). Reload checks run after every 256 messages of one account,
//    after each folder and after each pass.
//  - A pass ends early on a link failure (state.linkFailed, or a
//    connection-level failure counted in state.failureCount), shutdown,
//    restart, the end of the slot, or when the kind asks for a fresh pass
//    (state.restartPass, cleared when a pass starts). Then the kind's end-of-pass step, the
//    SkipQ cleaned (only when the link is sound) and sorted.
#pragma once
#include <cstdint>

#include "core/queue_file.h"
#include "gateway/delivery/sender_kinds.h"
#include "gateway/routing/route_cache.h"

namespace gw {

using namespace core;

enum class LocalDelivery { NotLocal, Delivered, Failed };
// Delivery of a queued message to a local user of the gateway (the inbound
// side's routing; DuplicateUserMessagesFor2Way included). Null: no local
// users. Delivered lets the scan remove the file; Failed leaves it queued.
extern LocalDelivery (*DeliverToLocalUserHook)(SMSMessageRecord& record, const char* fileName);

// The four names of the thread's connection.
ConnectionNames GetSenderNames(const SenderState& state);
bool IsSenderLinkSound(const SenderState& state);

// One pass; returns the number of messages sent.
uint32_t RunScanPass(SenderState& state);
// The connected step of every kind: passes until the link fails or a stop.
void RunScanPasses(SenderState& state);

}  // namespace gw
