// minute_tasks: what main does each minute over the message store. Four
// tasks, in this order: ExpireDynamicLinks (remove a message and its views
// some time after every recipient fetched it), RetryMMSNotifications
// (send the SMS notification again to recipients that have not fetched),
// ConvertUndeliveredMessagesToSMS (hand a message left unfetched too long
// to an outbound route of the SMS protocol) and
// SendNonDeliveryNotifications (tell the sender once which recipients
// never fetched).
//
// Contract:
//  - RunStoreMinuteTasks(tasks): reads the settings of the tasks asked for
//    ([MMSC] of MMSC.INI) at every run; returns at once when none of them
//    is on. Otherwise one walk of the store serves them all: every day
//    folder (8 digits), hour folder (2 digits) and record (*.INI, any case)
//    once, each record read once from its file and handed to the enabled
//    tasks in the order above (a task sees what the one before it wrote).
//    Symbolic links are never followed; a record that cannot be read
//    (gone, not a regular file, larger than kMaxRecordBytes) is left alone.
//    The walk yields between records and stops when ShutdownFlag is set.
//    Times come through the clock seam (WallClockSeconds, local time of
//    GetLocalSystemTime); a record's age from store_walk's MessageTimes.
//  - Record updates go through the INI module's locked writer and only to
//    a record that still exists.
//  - ExpireDynamicLinks=N: a record changed more than N minutes ago whose
//    recipients have all fetched (or that names none) loses every file of
//    its message: the part folder and each "<id>.*" file whatever its
//    extension or letter case (.MMS, .HDR, .WML, .HTM, a custom view);
//    the record (and its lock file) goes only once none of them is left, so
//    a failed removal is tried again the next minute. Afterwards empty hour
//    and day folders go, except those of today's date.
//  - RetryMMSNotifications: NotifyRetryAttempts resends at most; the n-th
//    (from 0) is due NotifyRetryDelay (0: 15) x NotifyRetryDelayMultiplier
//    (0: 1) x (n + 1) minutes, at most NotifyRetryDelayMax when set, after
//    [Retry] LastRetry, else after the message's creation. Each recipient
//    not fetched with a [NotifyPDU] gets its notification as gateway SMS
//    files (notify_queue's writer, reference [NotifyID] & 0xFF); then
//    [Retry] LastRetry/RetryCount are written, or [UndeliveredScan]
//    Scanned=Yes once every recipient has fetched.
//  - ConvertUndeliveredMessagesToSMS: only while UndeliverableRouteToSMS
//    names a route of Protocol SMS. A record created more than
//    UndeliverableRouteToSMSTimeout (0: 120) minutes ago and not scanned:
//    unless its sender matches UndeliverableRouteToSMSBlockSender, each
//    recipient not fetched is delivered anew (DeliverMMSMessage, account
//    "localsystem-resend", recipient "<address>/TYPE=SMS::<route>", a new
//    id, the original message id as referenced id, nothing charged) and
//    listed in [UndeliveredConverted] with its new id. A recipient that
//    delivery refuses is tried again the next minute; the record is
//    marked [UndeliveredScan] Scanned=Yes only when none is left, so no
//    recipient gets two conversions and none is lost.
//  - SendNonDeliveryNotifications: a record created more than
//    NonDeliveryNotificationTimeout minutes ago and not scanned: one
//    "Expired" report mail (WriteMM4DeliveryReport) to the sender per
//    recipient not fetched, each listed in [NonDeliveryReported] once
//    queued; [NonDeliveryNotification] Scanned=Yes when none is left. An
//    empty sender gets no report.
//  - MatchAnyPattern(text, patterns): patterns split at ',', blanks around
//    each dropped; true when CheckPatternMatch(pattern, text) holds for one.
//  - Main thread (one walk at a time). Debug tags are the tasks' names.
#pragma once
#include <string>
#include <string_view>

namespace mmsc {

enum MinuteTask : unsigned {
  kExpireDynamicLinks = 1,
  kRetryMMSNotifications = 2,
  kConvertUndeliveredMessages = 4,
  kSendNonDeliveryNotifications = 8,
  kAllMinuteTasks = 15,
};

void RunStoreMinuteTasks(unsigned tasks = kAllMinuteTasks);

// Each task alone (a walk of its own).
void ExpireDynamicLinks();
void RetryMMSNotifications();
void ConvertUndeliveredMessagesToSMS();
void SendNonDeliveryNotifications();

bool MatchAnyPattern(std::string_view text, std::string_view patterns);

}  // namespace mmsc
