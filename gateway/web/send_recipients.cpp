// send_recipients: the recipient loop, folder choice, local delivery and
// settlement of a send API request (see send_recipients.h).
#include "gateway/web/send_recipients.h"

#include <string>

#include "core/credit.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/quota.h"
#include "core/stat_counters.h"
#include "core/user_state.h"
#include "core/util/strutil.h"
#include "gateway/settings/inbound_events.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/bulk_jobs.h"
#include "gateway/web/submit_reply.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

namespace {

// Queues one file for each recipient and part, or hands a long list to a bulk job, then squares
// credit, quota and counters with what was really queued before answering the client.
// SubmitToRecipients chooses between RecipientLoop and the bulk job and runs Settle ahead of the
// reply. They work together through the tallies in p: the file writer raises filesCounted and
// chargeTotal, the loop raises filesFailed, and Settle and the choice of reply read them.
void RecipientLoop(WebRequestContext& ctx, SendParameters& p, const PreparedMessage& msg) {
  uint32_t count = StringListCount(p.recipients);
  unsigned parts = static_cast<unsigned>(msg.parts.size());
  bool oneRecordPart = parts == 1 && (msg.parts[0].form == RecordForm::B || msg.parts[0].form == RecordForm::U);
  const auto settings = CurrentSettings();
  const char* queueUser =
      (settings->SeparateUserQueues && ctx.userName[0]) ? UserFolderSpelling(ctx.userState, ctx.userName) : nullptr;
  std::string folder;
  for (uint32_t i = 0; i < count && !ShutdownFlag; ++i) {
    const char* r = StringListGet(p.recipients, i);
    // A divert that returns true has taken this recipient over: no file is written, and no
    // reference or submission counter step is spent on it.
    if (msg.divert && msg.divert(i, r ? r : "")) continue;
    QueuedFile file;
    file.recipient = r ? r : "";
    file.recipientIndex = i;
    file.route = RecipientRoute(p, i);
    file.partCount = msg.independentParts ? 1 : parts;
    // Parts of a segmented message share one reference, and one already given in msg wins over a
    // fresh number. Independent parts count as one-part files and get 0.
    file.reference = file.partCount > 1 ? (msg.segmentReference ? msg.segmentReference : GetNextUID()) : 0;
    uint32_t index = i;
    if (settings->SeparateUserQueues && ctx.userState) index = ctx.userState->submitCounter.fetch_add(1);
    if (p.local) {
      folder = GetSMSInBucketDirectory(static_cast<uint64_t>(GetStatCounter(STAT_SMSINQSIZE)) +
                                       GetStatCounter(STAT_SMSRCPTQSIZE));
    } else if (!oneRecordPart || settings->UseRouteQueues || i == 0 || index % MaxQDirEntries() == 0) {
      folder = GetOutboundQueueDirectory(file.route.c_str(), queueUser, index, &p.delayUntil);
    }
    file.folder = folder;
    for (unsigned k = 0; k < parts; ++k) {
      file.partNumber = k + 1;
      if (WriteQueuedMessageFile(ctx, p, msg.parts[k], file).empty()) ++p.filesFailed;
    }
  }
}

// Credit, quota and counters for what was really queued.
void Settle(WebRequestContext& ctx, SendParameters& p) {
  std::string reservedUser;
  int64_t reserved = TakeCreditReservation(p, reservedUser);
  bool chargeable = ctx.userName[0] && !p.local;
  // A reservation taken under another name, or for a request that is not chargeable, goes back to
  // its owner in full. Clearing it keeps the next step from returning it a second time.
  if (reserved && (!chargeable || !EqualNoCase(reservedUser, ctx.userName))) {
    ChargeUserCredit(reservedUser.c_str(), nullptr, -reserved, kCreditDebit);
    reserved = 0;
  }
  if (chargeable && (p.filesCounted > 0 || reserved)) {
    std::string reason;
    // Only the difference is booked: a reservation of 10 against a chargeTotal of 7 gives -3, a
    // refund, and with no file counted it gives -10, the whole reservation.
    int64_t delta = (p.filesCounted > 0 ? p.chargeTotal : 0) - reserved;
    if (delta != 0) ChargeUserCredit(ctx.userState, ctx.userName, &reason, delta, kCreditDebit);
  }
  SettleQuotaReservation(p, ctx.userState, ctx.userName, (chargeable ? p.filesCounted : 0) + p.quotaCounted);
  if (p.filesCounted > 0) {
    AddStatCounter(p.local ? STAT_SMSRECEIVED : STAT_SMSSUBMIT, p.filesCounted);
    if (p.local) InboundSMSEvent.Set();
  }
}

}  // namespace

std::string RecipientRoute(SendParameters& p, uint32_t i) {
  // The route list may be shorter than the recipient list or hold empty entries; both cases fall
  // back to the request's own route.
  const char* route = i < StringListCount(p.routes) ? StringListGet(p.routes, i) : nullptr;
  return (route && *route) ? route : p.smscRoute;
}

void SubmitToRecipients(WebRequestContext& ctx, SendParameters& p, const PreparedMessage& msg) {
  // A message without parts queues nothing but still goes through Settle, so what admission
  // reserved is given back.
  if (!msg.parts.empty()) {
    if (CurrentSettings()->EnableBulkQ && msg.allowBulk && !p.local && StringListCount(p.recipients) > MaxQDirEntries()) {
      // The job's messages are written later; the quota taken at admission
      // stays with them.
      if (WriteBulkJob(ctx, p, msg))
        p.quotaCounted += StringListCount(p.recipients) * static_cast<uint32_t>(msg.parts.size());
    } else {
      RecipientLoop(ctx, p, msg);
    }
  }
  Settle(ctx, p);
  // With submitReply off nothing is sent from here, not even the 503 page; the outcome stays in
  // p's tallies.
  if (!msg.submitReply) return;
  if (p.filesFailed > 0 && p.filesCounted == 0 && p.quotaCounted == 0) {
    // Nothing was queued: "Message Submitted" would tell the client a lost
    // message had been taken. It may try again.
    WriteDebugLogF("ThreadProcessConnection", "No queue file could be written for the request (%u failed)", p.filesFailed);
    SendWebErrorPage(ctx, "503 Service Unavailable",
                     PageBody("Service Unavailable", "Error:  Unable to queue the message",
                              "The message could not be queued.  Please try again later."));
    return;
  }
  SendSubmitReply(ctx);
}

}  // namespace gw
