// send_outcome: what a sender does with a queue file after one attempt to
// submit it, the same for every connection kind.
//
// Contract:
//  - The scan hands the kind's send step a QueuedMessage (the open file is
//    the lock on the message) and gets a SendResult back; RecordSendResult
//    then records it and closes the file (and the held segment files of a
//    long message sent in one piece) in every case.
//  - Sent: per-connection counter 0, SMSSENT + 1, SMSQSIZE - 1 (not for a
//    folder beginning "MMSQ__"); SMSOUT line "OK -- <connection>" with the
//    message fields and the SMSC message id; the "SMSOut" accounting call
//    (AccountingExtended); the file emptied, deleted and removed from the
//    route cache. Each held segment is counted, logged "OK -- <connection>"
//    without message fields and deleted the same way.
//  - Failed: a non-empty error text is debug-logged "Error:  %s"; an old
//    "[ErrorDetail]" section is cut off; the kind's rule (IsPermanentFailure)
//    decides. Temporary: SMSRETRY and counter 2 on the first retry only, a
//    new "[ErrorDetail]" (RetryCount + 1, LastRetryTime, LastErrorInfo),
//    SMSOUT "Retry Pending - <error> -- <connection>" without message
//    fields, accounting; the file stays queued. Permanent: SMSOUT
//    "<error> -- <connection>" with the message fields, accounting, the
//    warning event "SMS message could not be sent to %s (%s), %s", the
//    ".ERR" copy (CopyToErrorQueue), the rejection receipt when the flags
//    ask for one (0x02 or 0x40) with the kind's status, SMSFAILED + 1,
//    counter 3, SMSQSIZE - 1, the file emptied, deleted, uncached.
//    An empty error text is written "ERROR".
//  - NotRecorded: the file (and held segments) are closed unchanged; the
//    message is tried again in a later pass. Handed: nothing is done here
//    (the kind owns the message now); the scan counts it as sent.
//  - RecordNoRoute: the message no connection may carry fails for good with
//    "Error:  No SMSC defined to route message" (receipt status 11), logged
//    with the message's own Sender and without per-connection counter.
//  - Nothing is ever written through a link in the queue folder: a file
//    leaves it by RemoveOpenQueueFile, and the SMPP engine's "cannot be
//    encoded" (PLOMET_ERR_BAD_MESSAGE) is a permanent failure.
//  - The sender's per-owner / per-pass counts and the continuation to the
//    next long-message segment are the scan's; it reads them off the
//    returned SendOutcome. The group lock of a long message is released by
//    the scan with kept = (outcome is kRetry, kUnchanged or kHanded).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/queue_file.h"
#include "gateway/delivery/sender_kinds.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

// One queued message selected by a sender.
struct QueuedMessage {
  osf::File file;             // open read-write, read sharing only: the lock
  std::string path;           // full path of the queue file
  std::string folder;         // queue folder relative to QDir, empty for QDir
  std::string fileName;       // the file's name inside the folder
  std::string relativeName;   // route cache and SkipQ key (folder/fileName)
  SMSMessageRecord record{};  // as loaded, with the kind's defaults applied
  bool outOfFolder = false;   // the file was already emptied and deleted
};

// Another segment file of a long message that went out with the selected one.
struct HeldSegment {
  osf::File file;
  std::string path;
  std::string fileName;
  std::string relativeName;
};

enum class SendStatus {
  Sent,
  Failed,
  NotRecorded,  // close unchanged, try again in a later pass
  Handed,       // the kind took the message (and its open file) over and
                // records it when its answer comes (SMPP window)
};

struct SendResult {
  SendStatus status = SendStatus::Failed;
  std::string errorText;              // written "ERROR" when empty
  int32_t statusCode = 0;             // SMPP status, UCP or CIMD error code
  std::string smscMessageId;          // the SMSC's id of a sent message
  std::string sender;                 // sender the kind used; empty = record.Sender
  bool forcePermanent = false;        // HTTP SMSC: ParseFailure hit / ParseSuccess miss
  bool connectionLevel = false;       // HTTP, SDKLink: connect, proxy or TLS failure
  std::vector<HeldSegment> segments;  // long message sent in one piece
};

enum class SendOutcome { kSent, kRetry, kFailedForGood, kUnchanged, kHanded };

inline constexpr const char* kNoRouteError = "Error:  No SMSC defined to route message";

SendOutcome RecordSendResult(SenderState& state, QueuedMessage& message, SendResult& result);

// The pieces, for senders that record outside the scan (the asynchronous
// SMPP submit queue).
void RecordMessageSent(SenderState& state, QueuedMessage& message, const SendResult& result);
void RecordTemporaryFailure(SenderState& state, QueuedMessage& message, const SendResult& result);
void RecordPermanentFailure(SenderState& state, QueuedMessage& message, const SendResult& result,
                            int32_t receiptStatus);
void RecordNoRoute(SenderState& state, QueuedMessage& message);
// Empties and deletes the file of a message an SMSC has accepted, ahead of
// its recording (which then only closes it), so that a crash in between
// does not send it again. The file stays open (and locked) until then.
void TakeOutOfQueueFolder(QueuedMessage& message);
// A file that can never be sent as it stands (QueuedMessageFault): a debug
// line naming it and the reason, then the permanent failure with the
// reason as its error (receipt status 69).
void RecordUnsendable(SenderState& state, QueuedMessage& message, const std::string& reason);
// The SMSOUT line of a temporary failure ("Retry Pending - <error> --
// <connection>", no message fields) and its accounting call; also for an
// attempt the kind retries at once (SMPP throttling).
void WriteRetryPendingLine(const SenderState& state, const QueuedMessage& message, const std::string& errorText,
                           const char* sender);

// The kind's rule (retryCount = RetryCount before this attempt).
bool IsPermanentFailure(ConnectionKind kind, const char* connectionName, uint32_t retryCount, uint32_t retryMaxAttempts,
                        const SendResult& result, osf::File& queueFile);
// Status number of the failure receipt of a kind.
int32_t GetFailureReceiptStatus(ConnectionKind kind, const SendResult& result);

}  // namespace gw
