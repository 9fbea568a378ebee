// bulk_jobs: a large recipient list handed to the bulk threads
// (bulk_delay_threads.h) as a job folder instead of one file per
// recipient and part.
//
// Contract:
//  - WriteBulkJob(ctx, p, msg): folder <BulkQDir><MessageIDPrefix>%08X
//    (GetNextUID). BUILD.LCK is created first and held open (exclusively)
//    until the job is complete, then deleted; when it cannot be created
//    nothing is written and false is returned. With p.delayText a flag
//    "QDelay-<delayText>.FLG". Per part n "M<n>.REQ": the part's prepared
//    body and the extra request parameters (at most kBulkJobMaxTemplates
//    parts). Recipients in blocks "R%07u.BLK" of MaxQDirEntries lines,
//    "name=recipient[;route]" CR LF; the name is MessageIDPrefix + %08X
//    of a new GetNextUID + ".req" for one part, and
//    "SAR-<prefix><recipient>-<ref hex>-<parts>-@@CTR@@.req" for several
//    (the recipient with ? * : / \ | = written '!', so that a name never
//    leaves its folder nor breaks the line). Each part's file is accounted
//    under its own name (AccountQueuedMessage: logs, callback, count,
//    charge, submitted list, SMSQSIZE); the block line's route is the
//    recipient's, replaced by the one the callback returns.
//  - Templates and blocks are written under temporary names and renamed
//    into place, so a bulk thread never reads half of one. A block that
//    cannot be written ends the recipient list there; the job's lock is
//    still removed so the bulk threads expand what was written. The
//    shutdown flag ends the list early.
#pragma once

#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

bool WriteBulkJob(WebRequestContext& ctx, SendParameters& p, const PreparedMessage& msg);

}  // namespace gw
