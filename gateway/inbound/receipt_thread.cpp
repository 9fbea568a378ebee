/*
 * Works through the queued receipt files, one pass after another, until shutdown. Each file is
 * loaded into a record, its SMSC id is exchanged for the gateway's own, the receipt is logged and
 * charged, and Handle delivers it to a local account or runs the 2-way commands. The file is
 * deleted only after any onward copy has been written; until then its retry section holds the
 * state that a later pass needs. The TwoWayThreadState belongs to the thread and is handed down
 * through every pass.
 */
#include "gateway/inbound/receipt_thread.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/retry.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "gateway/inbound/inbound_pass.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/settings/settings.h"
#include "platform/tobrin/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessInboundReceipts";
// Both users skip the leading CR LF with "+ 2", so the text written and the text searched for stay
// the same.
constexpr const char* kLoggedMark = "\r\nReceiptLogged=Yes\r\n";
constexpr int kResolveTries = 3;  // RetryCount above this: handled unresolved

// What Handle leaves to ProcessReceiptFile: kDone needs no further copy, each other value stands
// for one onward copy to be written before the receipt goes.
enum class Finish { kDone, kKept, kBad, kFailed };

// Copies text into a record field, cut to fit.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  size_t n = strnlen(text, N - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// Whether an earlier pass logged the receipt already (its retry section
// carries the mark).
bool AlreadyLogged(osf::File& file) {
  std::string text;
  // A file that cannot be read counts as not logged. The mark is accepted only behind the start of
  // the error section, so the same words in the message text do not count.
  if (!file.Seek(0) || !file.ReadAll(text)) return false;
  long at = FindErrorDetailSection(text.data(), text.size());
  return at >= 0 && text.find(kLoggedMark + 2, static_cast<size_t>(at)) != std::string::npos;
}

bool Resolve(SMSMessageRecord& r) {
  // Without an id there is nothing to look up, and the receipt is handled as it stands.
  if (!r.ReceiptMessageId[0]) return true;
  char own[kSqlTextSize] = "", account[kSqlTextSize] = "", recipient[kSqlTextSize] = "", sender[kSqlTextSize] = "";
  time_t stored = 0;
  // A missing store function is treated like an unknown id, so the retries apply to it too.
  if (!Tobrin.sqlSMSCMessageIdGet2 ||
      !Tobrin.sqlSMSCMessageIdGet2(r.ModemName, r.ReceiptMessageId, own, account, recipient, sender, &stored)) {
    WriteDebugLogF(kTag, "Receipt message id = %s not in database for %s", r.ReceiptMessageId, r.ModemName);
    return false;
  }
  own[sizeof own - 1] = account[sizeof account - 1] = recipient[sizeof recipient - 1] = sender[sizeof sender - 1] =
      '\0';
  // The record is changed only after a successful lookup; an unresolved one keeps the SMSC's id.
  // An empty recipient or sender leaves the received value, while the account is always
  // overwritten, even with an empty one.
  Put(r.ReceiptMessageId, own);
  if (recipient[0]) Put(r.PhoneNumber, recipient);
  if (sender[0]) Put(r.Sender, sender);
  Put(r.RouteToLocalUser, account);
  Put(r.Data, ReceiptTextWithId(r.Data, own).c_str());
  return true;
}

// smscId has to be saved before Resolve, which overwrites ReceiptMessageId.
void LogAndCharge(SMSMessageRecord& r, const std::string& smscId) {
  WriteSMSInLog(r.Sender, r.ModemName, r.PhoneNumber, r.Binary, r.pid, r.dcs, r.UDH, r.Data, r.ReceiptMessageId,
                smscId.c_str());
  if (!CurrentSettings()->AccountingExtended) return;
  AccountingMessage msg = AccountingMessageOf(r);
  AccountingNotice notice;
  notice.smscReceiptMsgId = r.ReceiptMessageId;
  notice.smscReceiptMsgIdOrig = smscId;
  notice.smscName = r.ModemName;
  SMSAccountingCallbackIn(msg, notice, nullptr);
  // These fields are taken back from msg after the accounting call. Handle uses ServiceType for
  // its routing lookup, so this must run before it.
  Put(r.SMPPOptions, msg.smppOptions.c_str());
  Put(r.Validity, msg.validity.c_str());
  Put(r.ServiceType, msg.serviceType.c_str());
}

Finish Handle(SMSMessageRecord& r, const std::string& fileName, const std::string& date, const std::string& time,
              TwoWayThreadState& state) {
  std::string account = LookupInboundSMSRouting(r.PhoneNumber, r.ServiceType, r.RouteToLocalUser);
  if (account.empty()) {
    r.RouteToLocalUser[0] = '\0';
    switch (RunTwoWayStep(r, fileName, date, time, state)) {
      case TwoWayOutcome::kNoCommand: return Finish::kKept;
      case TwoWayOutcome::kHttpError: return Finish::kBad;
      case TwoWayOutcome::kRetry:
      case TwoWayOutcome::kRetryNoLimit: return Finish::kFailed;
      case TwoWayOutcome::kDone: return Finish::kDone;
    }
    // Reached only for an outcome without a case above; as a failure it is re-queued, not dropped.
    return Finish::kFailed;
  }
  if (!RouteMessageToLocalUser(r, account.c_str())) return Finish::kFailed;
  if (!r.DuplicateMessageFor2Way && GetDuplicateUserMessagesFor2Way()) {
    // Set after the user's copy was written and before the 2-way copy, so only the latter carries
    // the flag and it is not duplicated again. If that second copy fails, the receipt still counts
    // as done.
    r.DuplicateMessageFor2Way = 1;
    if (RouteMessageToLocalUser(r, kSMSInDestination)) AddStatCounter(STAT_SMSINQSIZE, 1);
  }
  return Finish::kDone;
}

// One receipt file; true when it was removed.
bool ProcessReceiptFile(const std::string& path, const char* relative, TwoWayThreadState& state) {
  osf::File file;
  if (!OpenInboundFile(path, file)) return false;
  std::string date, time;
  InboundFileDateTime(file, date, time);
  auto r = std::make_unique<SMSMessageRecord>();
  LoadSMSMessage(file, *r);
  std::string smscId = r->ReceiptMessageId;
  // The retry count is also the wait in minutes, so each failure lengthens the pause by one.
  if (r->RetryCount > 0 && !IsMinutesElapsed(static_cast<unsigned>(r->RetryCount), r->LastRetryTime)) return false;
  WriteDebugLogF(kTag, "Processing %s...", relative);
  // Counts 0 to 3 are put back as 1 to 4; a receipt that comes in with 4 goes on unresolved.
  if (!Resolve(*r) && r->RetryCount <= kResolveTries) {
    WriteInboundRetry(file, static_cast<uint32_t>(r->RetryCount) + 1);
    return false;
  }
  if (!AlreadyLogged(file)) LogAndCharge(*r, smscId);
  std::string fileName = path.substr(path.find_last_of('/') + 1);
  Finish finish = Handle(*r, fileName, date, time, state);
  bool written = true;
  if (finish == Finish::kBad) written = RouteMessageToLocalUser(*r, "~SMSIN::BAD");
  if (finish == Finish::kKept) written = RouteMessageToLocalUser(*r, "~SMSIN::SMS");
  if (finish == Finish::kFailed) {
    written = RouteMessageToLocalUser(*r, kSMSInDestination);
    if (written) AddStatCounter(STAT_SMSINQSIZE, 1);
  }
  if (!written) {
    // Logged and charged once: the retry section says so.
    WriteDebugLogF(kTag, "Cannot pass on %s, tried again later", relative);
    // The retry section must be written before the mark is appended, since AlreadyLogged looks
    // only behind that section's start. The file itself keeps the SMSC's id, so the next pass
    // resolves it anew.
    WriteInboundRetry(file, static_cast<uint32_t>(r->RetryCount) + 1);
    file.SeekEnd();
    file.WriteAll(kLoggedMark + 2);
    return false;
  }
  // Deleting comes last: a stop before this point can repeat a receipt but does not lose it.
  DeleteInboundFile(file, path);
  SubtractStatCounter(STAT_SMSRCPTQSIZE, 1);
  return true;
}

}  // namespace

std::string ReceiptTextWithId(const char* text, const char* id) {
  if (strncasecmp(text, "id:", 3) != 0) return text;
  // The token ends at the first blank or control character. "id:77 stat:OK" with id "A1" becomes
  // "id:A1 stat:OK".
  size_t end = 3;
  while (text[end] && static_cast<unsigned char>(text[end]) > ' ') ++end;
  return std::string("id:") + id + (text + end);
}

unsigned ProcessReceiptPass(TwoWayThreadState& state) {
  unsigned done = 0;
  std::string base = GetSMSInDirectory();
  QueueWalk walk;
  // Shutdown is checked between files, so a receipt already begun is finished first.
  for (int more = FindFirstQueueFile(walk, base.c_str(), 1, "*.RCT"); more && !ShutdownFlag;
       more = FindNextQueueFile(walk)) {
    std::string relative = walk.result;
    if (ProcessReceiptFile(base + relative, relative.c_str(), state)) ++done;
  }
  FindCloseQueueFile(walk);
  return done;
}

void ThreadProcessInboundReceipts() {
  // Lives as long as the thread, so what it holds can carry over from one pass to the next.
  TwoWayThreadState state;
  while (!ShutdownFlag) {
    ProcessReceiptPass(state);
    SleepWatchingShutdown(1000);
    CloseTwoWayConnection(state, true);
  }
  CloseTwoWayConnection(state, false);
}

}  // namespace gw
