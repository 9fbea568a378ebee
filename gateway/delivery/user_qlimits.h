// user_qlimits: the per-account count of queued outbound messages behind
// the per-user queue limit.
//
// Contract:
//  - CountUserQueues: every account's counted size is set to 0; when
//    [KORVEL] UserOutboundQueueLimit is not empty, each queue folder of QDir
//    (through the queue-cache searches) adds its *.REQ files to the account
//    the folder belongs to (QueueFolderAccount; the record is made when
//    missing); then the counts are published as one step. Files in QDir
//    itself belong to no account.
//  - ThreadProcessUserQLimits (worker thread body) counts, then sleeps
//    [KORVEL] UserOutboundQueueLimitInterval seconds (0 or empty: 30) in
//    1-second steps, until shutdown.
#pragma once

namespace gw {

void CountUserQueues();
void ThreadProcessUserQLimits();

}  // namespace gw
