// route_outcomes: the bookkeeping each send step of an outbound route ends
// with (route_thread.h).
#include <cstring>
#include <string>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/vasp/route_thread.h"
#include "platform/quillet/ini.h"
#include "platform/tobrin/bind.h"

namespace mmsc {

namespace {

// Books the result of one request: log lines, accounting, counters, delivery reports, the
// recipients' keys in the queue record and the thread's failure counts. The completed, rejected
// and dropped outcomes hand their recipients to DeleteRecipientKeys and count the batch as
// handled. The temporary and connection failures leave the keys alone, so those recipients are
// still in the record for a later pass. Nothing locks the thread or batch state here, because it
// belongs to the calling sender thread. FillRouteBatchInput works at the other end, gathering what
// a request builder needs before anything is sent.
constexpr const char* kTag = "ThreadProcessVASPQ";

const char* LogKindOf(const RouteBatch& batch) {
  // A kind set by the send step wins over the one derived from the message type.
  if (batch.logKind) return batch.logKind;
  if (batch.messageType == kMMSDeliveryInd) return "MMSOUT-DeliveryReport";
  if (batch.messageType == kMMSReadRecInd || batch.messageType == kMMSReadOrigInd) return "MMSOUT-ReadReport";
  return "MMSOUT";
}

// Notes the batch's recipients as finished; their keys leave the record
// when enough are waiting.
void DeleteRecipientKeys(RouteBatch& batch) {
  for (const RouteRecipient& r : batch.recipients)
    if (!r.key.empty()) batch.finishedKeys.push_back(r.key);
  // With keyFlushCount 6 and one recipient per request, the record is rewritten at every sixth
  // request; with 0 the test holds after each batch.
  if (batch.finishedKeys.size() >= batch.keyFlushCount) FlushRouteRecipientKeys(batch);
}

void LogRecipient(const RouteThreadState& thread, const RouteBatch& batch, const char* kind,
                  const RouteRecipient& r, const char* status, uint64_t bytes) {
  std::string via = "VASP:" + thread.route;
  const char* first = batch.recipientFieldFirst ? r.address.c_str() : batch.sender.c_str();
  const char* second = batch.recipientFieldFirst ? batch.sender.c_str() : r.address.c_str();
  WriteMMSCLog(kind, via.c_str(), first, second, status, batch.queueName.c_str(), bytes);
}

void NoteHandled(RouteThreadState& thread, RouteBatch& batch, RouteOutcome outcome) {
  batch.outcome = outcome;
  // A count above 0 makes RouteSenderPause choose the short pause, so a busy queue is scanned
  // again sooner.
  thread.batchesHandled++;
}

void SetErrorText(RouteThreadState& thread, const std::string& text) {
  thread.errorText = text.substr(0, kRouteErrorTextMax);
}

// Our id against the peer's, so its reports find the message.
void RecordRemoteMessageId(const RouteBatch& batch, const std::string& remote) {
  if (remote.empty() || batch.messageId.empty()) return;
  if (LoadTobrinDLL() && Tobrin.sqlMMSRemoteIDAdd) {
    // With Tobrin bound the MM7 tracking below is not used, even when an id is too long to be
    // handed over.
    if (remote.size() < kSqlTextSize && batch.messageId.size() < kSqlTextSize)
      Tobrin.sqlMMSRemoteIDAdd(remote.c_str(), batch.messageId.c_str());
    return;
  }
  if (batch.deliveryReportRequested) AddMM7MessageIDTracking(remote, batch.messageId);
}

}  // namespace

void FlushRouteRecipientKeys(RouteBatch& batch) {
  if (batch.finishedKeys.empty()) return;
  // A key that stays would send its recipient again.
  if (!ini::DeleteKeys(batch.iniPath, "Recipients", batch.finishedKeys))
    core::WriteDebugLogF(kTag, "unable to remove %zu recipients from %s", batch.finishedKeys.size(),
                         batch.iniPath.c_str());
  // The list is emptied even when the delete failed; keys that stayed in the record are met again
  // when the file is next read.
  batch.finishedKeys.clear();
}

void CompleteRouteRecipients(RouteThreadState& thread, RouteBatch& batch, const std::string& remoteMessageId) {
  RecordRemoteMessageId(batch, remoteMessageId);
  const char* kind = LogKindOf(batch);
  // Compared by text, so any other kind set by the send step also switches off the accounting call
  // for each recipient.
  bool message = strcmp(kind, "MMSOUT") == 0;
  for (const RouteRecipient& r : batch.recipients) {
    LogRecipient(thread, batch, kind, r, "OK", batch.requestBytes);
    if (message)
      MMSAccountingCallbackMMSOut(batch.sender.c_str(), r.address.c_str(), batch.messageId.c_str(),
                                  batch.requestBytes, thread.route.c_str(), nullptr);
  }
  DeleteRecipientKeys(batch);
  // A message to three recipients adds 3 to the counters, a report adds 1 whatever its recipient
  // count.
  uint32_t n = IsRouteReportType(batch.messageType) ? 1 : static_cast<uint32_t>(batch.recipients.size());
  CountVASPOutMessages(thread.route.c_str(), n, false);
  AddStatCounter(MMSOUT_VASP, n);
  AddRouteCounter(thread.route.c_str(), core::NAMED_SENT, n);
  thread.failures.temporary = 0;
  thread.failures.connection = 0;
  NoteHandled(thread, batch, RouteOutcome::Completed);
}

void RejectRouteRecipients(RouteThreadState& thread, RouteBatch& batch, const std::string& statusText,
                           const std::string& logText) {
  for (const RouteRecipient& r : batch.recipients) {
    MM4DeliveryReport report;
    report.addressee = batch.sender;
    // The address was cut at "/TYPE=" when the batch was built, so the suffix appears just once.
    report.recipient = r.address + "/TYPE=PLMN";
    report.messageId = batch.messageId;
    report.subject = batch.subject;
    report.applicId = batch.replyApplicId;  // the reply goes to the application that sent it
    report.replyApplicId = batch.applicId;
    report.status = "Rejected";
    report.statusText = statusText;
    WriteMM4DeliveryReport(report);
    LogRecipient(thread, batch, "MMSOUT", r, logText.c_str(), batch.requestBytes);
    MMSAccountingCallbackMMSOutFailed(batch.sender.c_str(), r.address.c_str(), batch.messageId.c_str(),
                                      batch.requestBytes, thread.route.c_str(), nullptr);
    AddRouteCounter(thread.route.c_str(), core::NAMED_FAILED, 1);
  }
  DeleteRecipientKeys(batch);
  // A refusal is still an answer from the peer, so both failure counts start afresh as they do
  // after a delivery.
  thread.failures.temporary = 0;
  thread.failures.connection = 0;
  NoteHandled(thread, batch, RouteOutcome::Rejected);
}

void DropRouteReport(RouteThreadState& thread, RouteBatch& batch, const char* logKind) {
  const char* kind = logKind ? logKind : LogKindOf(batch);
  for (const RouteRecipient& r : batch.recipients)
    LogRecipient(thread, batch, kind, r, "FAILED", 16);
  DeleteRecipientKeys(batch);
  NoteHandled(thread, batch, RouteOutcome::Dropped);
}

void RouteTemporaryFailure(RouteThreadState& thread, RouteBatch& batch, const std::string& text) {
  thread.failures.temporary++;
  SetErrorText(thread, text);
  // No key is deleted and batchesHandled stays as it was; the caller sees the outcome and keeps
  // the recipients as pending.
  batch.outcome = RouteOutcome::TemporaryFailure;
}

void RouteConnectionFailure(RouteThreadState& thread, RouteBatch& batch, const std::string& text) {
  thread.failures.connection++;
  SetErrorText(thread, text);
  batch.outcome = RouteOutcome::ConnectionFailure;
}

void CloseRouteConnection(RouteThreadState& thread, const char* why) {
  RouteConnection& c = thread.connection;
  // Makes a second call harmless: the reset at the end sets sock back to -1, so open() is false
  // from then on.
  if (!c.open()) return;
  core::CloseConnection(c.sock, c.session);
  if (why) core::WriteDebugLog(kTag, why);
  c = RouteConnection{};
}

void FillRouteBatchInput(const RouteThreadState& thread, const RouteBatch& batch, RouteBatchInput& in) {
  // The settings and the PDU are passed as pointers into thread and batch, so both must outlive
  // the use of the input and the PDU must not be resized meanwhile.
  in.settings = &thread.settings.settings;
  in.request = ReadVASPRequestSettings(thread.route);
  in.pdu = batch.pdu.data();
  in.pduSize = batch.pdu.size();
  in.messageType = batch.messageType;
  in.messageId = batch.messageId;
  in.sender = batch.sender;
  // Appends, so the caller should pass an input whose recipient list is still empty.
  for (const RouteRecipient& r : batch.recipients) in.recipients.push_back(r.address);
  in.headerRecipients = batch.headerRecipients;
  if (auto s = CurrentMMSCSettings()) in.enableReadReceipt = s->EnableReadReceipt != 0;
  in.defaultSubject = GetTranslateTextMultimediaMessage();
}

}  // namespace mmsc
