// send_outcome: see send_outcome.h.
#include "gateway/delivery/send_outcome.h"

#include <cstdio>
#include <string>

#include "core/accounting.h"
#include "core/alert_mail.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/queue_handoff.h"
#include "core/retry.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/version.h"
#include "gateway/delivery/error_queue.h"
#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/queue_folders.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/routing/route_cache.h"
#include "gateway/settings/settings.h"
#include "platform/base/eventlog.h"
#include "platform/base/file_closer.h"
#include "platform/plomet/engine/smpp_status.h"
#include "platform/plomet/plomet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "RecordSendResult";

// Fixed receipt statuses, picked by the kind or the reason for the failure. UCP and the missing
// route share the number 11 but are separate constants, so changing one leaves the other alone.
constexpr int32_t kUcpReceiptStatus = 11;
constexpr int32_t kDefaultReceiptStatus = 69;
constexpr int32_t kNoRouteReceiptStatus = 11;

// Returns a pointer into text when it is not empty, so the caller must keep that string alive and
// unchanged while it uses the result.
const char* ErrorOrDefault(const std::string& text) { return text.empty() ? "ERROR" : text.c_str(); }

// The pointer borrows from message or result and is valid only while both stay unchanged.
const char* SenderOf(const QueuedMessage& message, const SendResult& result) {
  return result.sender.empty() ? message.record.Sender : result.sender.c_str();
}

// The "SMSOut" accounting call with the values of one SMSOUT line.
void AccountOut(const QueuedMessage& message, const char* fileName, const char* sender, const char* resultText,
                const char* smscMessageId) {
  // Without an accounting URL the call sends nothing: the message (up to
  // 8 KB of text) is not copied out for it.
  const auto settings = CurrentSettings();
  if (!settings->AccountingExtended || !settings->SMSAccountingURL[0]) return;
  AccountingMessage msg = AccountingMessageOf(message.record);
  // The accounting record is a copy, so putting the sender really used into it leaves
  // message.record as loaded.
  msg.sender = sender;
  AccountingNotice notice;
  notice.messageId = fileName;
  notice.smscMsgId = smscMessageId ? smscMessageId : "";
  notice.status = resultText;
  SMSAccountingCallbackOut(msg, notice, nullptr);
}

// A file that has left the queue: its name goes (a link put in its place
// goes, never its target); only when that fails is it emptied, through the
// open descriptor, so that a later pass drops it (RemoveOpenQueueFile).
void DeleteQueueFile(osf::File& file, const std::string& path) { RemoveOpenQueueFile(file, path); }

// The order matters: the name is removed while the file is still open, because the fallback
// empties it through that descriptor, and the close then gives up the lock. The route cache is
// keyed by relativeName, not by the full path.
void RemoveQueueFile(osf::File& file, const std::string& path, const std::string& relativeName) {
  DeleteQueueFile(file, path);
  file.Close();
  RouteCacheRemove(relativeName.c_str());
}

// Adjusts only the counter and touches no file, so callers run it exactly once for each queue file
// that leaves.
void LeaveQueue(const std::string& folder) {
  if (!IsMMSQFolder(folder)) SubtractStatCounter(STAT_SMSQSIZE, 1);
}

// Cuts an old "[ErrorDetail]" section off the open file; false (nothing
// changed) when the file cannot be read.
bool CutErrorDetail(osf::File& file) {
  // The text is read from offset 0, so the position found in it is also the file offset to cut at.
  // A section found at 300 leaves a 300-byte file, and everything behind the section goes with it.
  // A negative position means there is no section, which still counts as success.
  std::string text;
  if (!file.Seek(0) || !file.ReadAll(text)) return false;
  long at = FindErrorDetailSection(text.data(), text.size());
  if (at >= 0) file.Truncate(at);
  return true;
}

// The end of a message that failed for good: a copy in the error queue, a
// failure receipt when one was asked for, and the file out of the queue.
void FailOutOfQueue(QueuedMessage& message, const char* connection, int32_t receiptStatus) {
  const SMSMessageRecord& r = message.record;
  // The copy and the receipt both work from the open file, so they must come before
  // RemoveQueueFile, which deletes and closes it.
  CopyToErrorQueue(message.file, message.path);
  // Either flag is enough to ask for a receipt. With no hook installed the message still fails for
  // good, just without one.
  if ((r.Flags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) && WriteRejectedReceiptHook) {
    std::string account = r.SubmitUser;
    WriteRejectedReceiptHook(message.file, message.path.c_str(), connection, account, r.Sender, r.PhoneNumber,
                             receiptStatus, r.Data);
  }
  AddStatCounter(STAT_SMSFAILED, 1);
  LeaveQueue(message.folder);
  RemoveQueueFile(message.file, message.path, message.relativeName);
}

// Closing gives up the lock on each segment but leaves its file in the queue, so a later pass can
// select it again.
void CloseSegments(SendResult& result) {
  for (HeldSegment& segment : result.segments) segment.file.Close();
  result.segments.clear();
}

}  // namespace

bool IsPermanentFailure(ConnectionKind kind, const char* connectionName, uint32_t retryCount, uint32_t retryMaxAttempts,
                        const SendResult& result, osf::File& queueFile) {
  // The count is held in 64 bits so that n + 1 cannot wrap to 0 at the largest 32-bit retryCount.
  // With max 3, a failure at count 2 gives 3 > 3 and is retried, while one at count 3 gives 4 > 3
  // and is final, so four attempts are made in all. With max 0 the first failure is final.
  uint64_t n = retryCount;
  const uint64_t max = retryMaxAttempts;
  switch (kind) {
    case ConnectionKind::Smpp: {
      int32_t status = result.statusCode;
      // A message the engine cannot encode never gets better.
      if (static_cast<uint32_t>(status) == PLOMET_ERR_BAD_MESSAGE) return true;
      // The reject codes and the age limit come before the throttling test below, so even a
      // throttled message fails for good once one of them applies.
      if (IsSMPPRejectErrorCode(connectionName, status)) return true;
      if (IsRetryMaxAgeExceeded(queueFile, connectionName)) return true;
      // Throttling and a full queue are retried whatever the count says; a
      // bad destination or source fails at once.
      const uint32_t code = static_cast<uint32_t>(status);
      if (code == plomet::ESME_RTHROTTLED || code == plomet::ESME_RMSGQFUL) return false;
      return n + 1 > max || code == plomet::ESME_RINVDSTADR || code == plomet::ESME_RINVSRCADR ||
             code == plomet::ESME_RX_R_APPN;
    }
    case ConnectionKind::Ucp:
      return IsUCPRejectErrorCode(connectionName, result.statusCode) ||
             IsRetryMaxAgeExceeded(queueFile, connectionName) || n + 1 > max;
    case ConnectionKind::Cimd:
      return IsCIMDRejectErrorCode(connectionName, result.statusCode) ||
             IsRetryMaxAgeExceeded(queueFile, connectionName) || n + 1 > max;
    case ConnectionKind::Http:
    case ConnectionKind::SDKLink:
      // A refused answer never gets better; a server that cannot be reached
      // may come back, so its messages wait for it without limit.
      if (result.forcePermanent) {
        // Makes the test below true whatever the count is: n + 1 becomes max + 2.
        n = max + 1;
      } else if (result.connectionLevel && n + 1 > max) {
        // Pulls the count back under the limit: with max 3 and count 7, n becomes 2, and 3 > 3 is
        // false, so the message is retried. The check for 0 keeps max - 1 from wrapping; with max
        // 0, n is 0 and 1 > 0 still ends the message.
        n = max == 0 ? 0 : max - 1;
      }
      return n + 1 > max;
    case ConnectionKind::Modem:
      return n + 1 > max;
  }
  return n + 1 > max;
}

// Only SMPP passes on the status the attempt returned. UCP, and the kinds under default, report a
// fixed number whatever statusCode holds.
int32_t GetFailureReceiptStatus(ConnectionKind kind, const SendResult& result) {
  switch (kind) {
    case ConnectionKind::Smpp:
      return result.statusCode;
    case ConnectionKind::Ucp:
      return kUcpReceiptStatus;
    default:
      return kDefaultReceiptStatus;
  }
}

// The log line and the accounting call take their values from the loaded record, not from the
// file, so this also works after TakeOutOfQueueFolder has emptied and deleted it.
void RecordMessageSent(SenderState& state, QueuedMessage& message, const SendResult& result) {
  const char* connection = state.connectionName;
  const SMSMessageRecord& r = message.record;
  const char* sender = SenderOf(message, result);
  // connectionName holds at most 500 characters, so with "OK -- " and the ending NUL the text
  // needs 507 bytes and is never cut.
  char resultText[600];
  std::snprintf(resultText, sizeof resultText, "OK -- %s", connection);

  AddNamedCounter(connection, NAMED_SENT, 1);
  AddStatCounter(STAT_SMSSENT, 1);
  LeaveQueue(message.folder);
  const char* smscId = result.smscMessageId.empty() ? nullptr : result.smscMessageId.c_str();
  WriteSMSOutLog(message.fileName.c_str(), r.SubmittedBy, r.PhoneNumber, resultText, r.Binary, r.pid, r.dcs, r.UDH,
                 r.Data, r.SubmitUser, smscId, sender, state.routeName.c_str());
  AccountOut(message, message.fileName.c_str(), sender, resultText, smscId);
  if (message.outOfFolder) {
    // Its name is gone: the close, where the kernel frees the file, is
    // left to the closer thread.
    platform::CloseFileLater(message.file);
    // TakeOutOfQueueFolder deletes the file but leaves its route cache entry, so the entry has to
    // go here.
    RouteCacheRemove(message.relativeName.c_str());
  } else {
    RemoveQueueFile(message.file, message.path, message.relativeName);
  }
}

// A second call does nothing, because outOfFolder is already set. That flag also tells
// RecordMessageSent not to delete the file again.
void TakeOutOfQueueFolder(QueuedMessage& message) {
  if (message.outOfFolder || !message.file.IsOpen()) return;
  DeleteQueueFile(message.file, message.path);
  message.outOfFolder = true;
}

void RecordTemporaryFailure(SenderState& state, QueuedMessage& message, const SendResult& result) {
  const char* connection = state.connectionName;
  const SMSMessageRecord& r = message.record;
  // Counts messages that entered retry, not attempts: one that fails three times before it is sent
  // adds 1 here, at its first failure.
  if (r.RetryCount <= 0) {
    AddStatCounter(STAT_SMSRETRY, 1);
    AddNamedCounter(connection, NAMED_RETRY, 1);
  }
  // A negative stored count is taken as 0; cast directly, -1 would become 4294967295.
  uint32_t count = r.RetryCount > 0 ? static_cast<uint32_t>(r.RetryCount) : 0;
  // A failed write is only logged. The SMSOUT line is still written and the file still closed, so
  // the message stays queued without the new retry details.
  if (!RecordFailedAttempt(message.file, count, result.errorText.c_str(), connection))
    WriteDebugLogF(kTag, "Unable to write the retry details of %s", message.fileName.c_str());
  WriteRetryPendingLine(state, message, result.errorText, SenderOf(message, result));
  // The close comes last because the open file is the lock: another sender could take the message
  // as soon as it is released.
  message.file.Close();
}

// Changes no counter and no file, so it can run several times for one message. With an empty error
// on a connection named COM1 the line reads "Retry Pending - ERROR -- COM1".
void WriteRetryPendingLine(const SenderState& state, const QueuedMessage& message, const std::string& errorText,
                           const char* sender) {
  const SMSMessageRecord& r = message.record;
  std::string resultText = std::string("Retry Pending - ") + ErrorOrDefault(errorText) + " -- " + state.connectionName;
  WriteSMSOutLog(message.fileName.c_str(), r.SubmittedBy, r.PhoneNumber, resultText.c_str(), 0, 0, 0, nullptr, nullptr,
                 r.SubmitUser, nullptr, sender, state.routeName.c_str());
  AccountOut(message, message.fileName.c_str(), sender, resultText.c_str(), nullptr);
}

void RecordPermanentFailure(SenderState& state, QueuedMessage& message, const SendResult& result,
                            int32_t receiptStatus) {
  const char* connection = state.connectionName;
  const SMSMessageRecord& r = message.record;
  // Points into result.errorText, so result must stay unchanged until the event text below is
  // built.
  const char* error = ErrorOrDefault(result.errorText);
  const char* sender = SenderOf(message, result);
  std::string resultText = std::string(error) + " -- " + connection;
  WriteSMSOutLog(message.fileName.c_str(), r.SubmittedBy, r.PhoneNumber, resultText.c_str(), r.Binary, r.pid, r.dcs,
                 r.UDH, r.Data, r.SubmitUser, nullptr, sender, state.routeName.c_str());
  AccountOut(message, message.fileName.c_str(), sender, resultText.c_str(), nullptr);

  // A long error is cut to fit this buffer, but only in the event and debug text; the SMSOUT line
  // uses resultText, which is not shortened.
  char eventText[1200];
  std::snprintf(eventText, sizeof eventText, "SMS message could not be sent to %s (%s), %s", r.PhoneNumber, connection,
                error);
  // SMPP failures go to the event log only. A state without a kind is treated as not SMPP and gets
  // the debug line too.
  if (state.kind == nullptr || state.kind->kind != ConnectionKind::Smpp) WriteDebugLog(kTag, eventText);
  ReportServiceEvent(kEventWarning, eventText);

  AddNamedCounter(connection, NAMED_FAILED, 1);
  FailOutOfQueue(message, connection, receiptStatus);
}

// Does not go through RecordPermanentFailure, so NAMED_FAILED is not raised for the connection
// that happened to find the message. FailOutOfQueue still adds it to the process-wide failed
// count.
void RecordNoRoute(SenderState& state, QueuedMessage& message) {
  const char* connectionName = state.connectionName;
  const SMSMessageRecord& r = message.record;
  std::string resultText = std::string(kNoRouteError) + " -- " + connectionName;
  WriteSMSOutLog(message.fileName.c_str(), r.SubmittedBy, r.PhoneNumber, resultText.c_str(), r.Binary, r.pid, r.dcs,
                 r.UDH, r.Data, r.SubmitUser, nullptr, r.Sender, state.routeName.c_str());
  AccountOut(message, message.fileName.c_str(), r.Sender, resultText.c_str(), nullptr);
  char eventText[1200];
  std::snprintf(eventText, sizeof eventText, "SMS message could not be sent to %s, %s", r.PhoneNumber, kNoRouteError);
  WriteDebugLog(kTag, eventText);
  ReportServiceEvent(kEventWarning, eventText);
  FailOutOfQueue(message, connectionName, kNoRouteReceiptStatus);
}

void RecordUnsendable(SenderState& state, QueuedMessage& message, const std::string& reason) {
  WriteDebugLogF(kTag, "%s cannot be sent: %s", message.relativeName.c_str(), reason.c_str());
  // The result is built only to carry the reason. Its sender stays empty, so the record's own
  // Sender is logged, and neither the retry count nor IsPermanentFailure is consulted.
  SendResult result;
  result.status = SendStatus::Failed;
  result.errorText = "Error:  " + reason;
  RecordPermanentFailure(state, message, result, kDefaultReceiptStatus);
}

SendOutcome RecordSendResult(SenderState& state, QueuedMessage& message, SendResult& result) {
  const char* connection = state.connectionName;
  // Must stay the first test: the kind now owns the message and its open file, so nothing here may
  // close or log it.
  if (result.status == SendStatus::Handed) return SendOutcome::kHanded;
  if (result.status == SendStatus::NotRecorded) {
    CloseSegments(result);
    message.file.Close();
    NoteQueueFileStays(message.folder);
    return SendOutcome::kUnchanged;
  }
  if (result.status == SendStatus::Sent) {
    // Closes and removes the selected file, but message.record and message.folder stay filled in,
    // and the segment loop below still reads them.
    RecordMessageSent(state, message, result);
    // The other segments of a long message sent in one piece.
    char resultText[600];
    std::snprintf(resultText, sizeof resultText, "OK -- %s", connection);
    const SMSMessageRecord& r = message.record;
    const char* sender = SenderOf(message, result);
    // Each segment is a queue file of its own and is counted as one: a selected message with two
    // held segments raises STAT_SMSSENT by 3 in all. A segment has no folder field, so the
    // selected message's folder decides whether the queue size drops.
    for (HeldSegment& segment : result.segments) {
      AddNamedCounter(connection, NAMED_SENT, 1);
      AddStatCounter(STAT_SMSSENT, 1);
      LeaveQueue(message.folder);
      WriteSMSOutLog(segment.fileName.c_str(), r.SubmittedBy, r.PhoneNumber, resultText, 0, 0, 0, nullptr, nullptr,
                     r.SubmitUser, nullptr, sender, state.routeName.c_str());
      AccountOut(message, segment.fileName.c_str(), sender, resultText, nullptr);
      RemoveQueueFile(segment.file, segment.path, segment.relativeName);
    }
    result.segments.clear();
    return SendOutcome::kSent;
  }

  // Failed: the other segments stay queued as they are (and the file
  // itself unless it fails for good).
  CloseSegments(result);
  NoteQueueFileStays(message.folder);
  if (!result.errorText.empty()) WriteDebugLogF(kTag, "Error:  %s", result.errorText.c_str());
  // The old section goes before either outcome is recorded, so the error queue copy does not carry
  // it and a retry does not add a second one. If the file cannot be read, the attempt is not
  // counted and the message stays queued.
  if (!CutErrorDetail(message.file)) {
    message.file.Close();
    return SendOutcome::kUnchanged;
  }
  // Without a kind the modem rule applies, which looks at the retry count alone, and a failure
  // receipt gets status 69.
  ConnectionKind kind = state.kind ? state.kind->kind : ConnectionKind::Modem;
  uint32_t count = message.record.RetryCount > 0 ? static_cast<uint32_t>(message.record.RetryCount) : 0;
  // Takes the count from before this attempt; the function adds the 1 for the current failure
  // itself. The file must still be open here, since the age check is given it.
  if (IsPermanentFailure(kind, connection, count, state.retryMaxAttempts, result, message.file)) {
    RecordPermanentFailure(state, message, result, GetFailureReceiptStatus(kind, result));
    return SendOutcome::kFailedForGood;
  }
  RecordTemporaryFailure(state, message, result);
  return SendOutcome::kRetry;
}

}  // namespace gw
