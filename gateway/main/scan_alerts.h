// scan_alerts: ThreadScanAlerts, the minute watcher of the gateway: the
// [IPNotify] flag, the outbound queue's size alert and the saved message
// number.
//
// Contract:
//  - CountQueuedRequests counts the *.REQ files (any case) in the outbound
//    queue folder and in each of its direct subfolders.
//  - CheckQueueSizeAlert: with a threshold above 0 and a count above it, a
//    warning mail "Message Queue Size Alert:  %u messages are in the
//    outbound SMS queue" at most once an hour (WallClockSeconds); once the
//    count is back to the threshold or below, one information mail
//    "Resolved:  Message Queue Size no longer exceeds threshold (%u messages
//    in outbound SMS queue)". Both also go to the debug log; the event
//    store is not used. The state is the caller's.
//  - ThreadScanAlerts checks every message-id database once
//    (CheckDatabaseIntegrity(false)), then each minute until shutdown sets
//    RunState.IPNotifyUsers when [IPNotify] has an entry (never clears
//    it), checks the queue size against [KORVEL] AlertEMailQueueSize, and
//    saves the message number (SaveUID).
#pragma once
#include <ctime>

namespace gw {

struct QueueAlertState {
  time_t alertSentAt = 0;  // 0: no alert active
};

unsigned CountQueuedRequests();
void CheckQueueSizeAlert(QueueAlertState& state, unsigned count, unsigned threshold);
void ThreadScanAlerts();

}  // namespace gw
