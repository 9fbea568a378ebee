// send_recipients: the submission frame every message kind ends in: the
// loop over the recipients with route, queue index and folder per file,
// delivery to local users, scheduled sending, the hand-over of large lists
// to a bulk job, the settlement of credit, quota and counters, and the
// submit reply.
//
// Contract:
//  - SubmitToRecipients(ctx, p, msg): with EnableBulkQ on, more recipients
//    than MaxQDirEntries (0 = 10000), msg.allowBulk and no local delivery,
//    the request becomes one bulk job (WriteBulkJob, bulk_jobs.h).
//    Otherwise, for each recipient in list order (ending early at
//    shutdown), each part of msg goes through WriteQueuedMessageFile with:
//     - route: the pre-authorisation's route of the recipient, else
//       p.smscRoute; the accounting callback of one file may change it for
//       the recipient's later files;
//     - reference: one GetNextUID per recipient of a segmented message;
//     - queue index: the recipient's index, or, with SeparateUserQueues and
//       a UserState, the state's submission counter (one step per
//       recipient);
//     - folder: the inbound bucket folder for local delivery (any
//       DelayUntil ignored), else GetOutboundQueueDirectory(route, user
//       when SeparateUserQueues, index, delay), which parks a future
//       DelayUntil under DELAYQ. A one-part B/U message without
//       UseRouteQueues reuses the folder except for the first recipient
//       and every MaxQDirEntries-th index.
//  - Settlement: an authenticated, not local request with files counted
//    is charged p.chargeTotal (less the admission's reservation, which is
//    given back in full when nothing was queued); the quota reserved at
//    admission is settled against the files counted (plus PPG pushes and a
//    bulk job's messages), what was not queued given back;
//    SMSRECEIVED (local) or SMSSUBMIT counts the files.
//    Local delivery wakes the inbound threads. Then the submit reply.
//  - Recipient lists come from ExpandDistributionLists (dlists.h).
#pragma once

#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

void SubmitToRecipients(WebRequestContext& ctx, SendParameters& p, const PreparedMessage& msg);

// The pre-authorisation's route of recipient i, else p.smscRoute.
std::string RecipientRoute(SendParameters& p, uint32_t i);

}  // namespace gw
