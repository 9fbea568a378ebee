// local_delivery: see local_delivery.h.
#include "gateway/inbound/local_delivery.h"

#include <string>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/inbound/inbound_file.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "RouteMessageToLocalUser";
constexpr size_t kSMSInLength = 6;  // "~SMSIN"

// Only the first six characters are compared, in any case, so "~smsin" and "~SMSIN::abc" both
// count. Code that needs the bare name compares the whole string instead.
bool IsSMSInDestination(const char* destination) {
  return std::string_view(destination).size() >= kSMSInLength &&
         EqualNoCase(std::string_view(destination).substr(0, kSMSInLength), kSMSInDestination);
}

// The extension after "~SMSIN::", or "in".
std::string SMSInExtension(const char* destination) {
  // Needs a destination that passed IsSMSInDestination: substr throws when the text is shorter
  // than six characters.
  std::string_view rest = std::string_view(destination).substr(kSMSInLength);
  // "~SMSIN" and "~SMSIN::" give "in"; "~SMSIN::abc" gives "abc".
  if (rest.size() <= 2 || rest.substr(0, 2) != "::") return "in";
  std::string_view ext = rest.substr(2);
  // The extension becomes part of a file name, so a character that could change the folder or add
  // a second extension makes the whole of it fall back to "in".
  for (char c : ext)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == '.') return "in";
  return std::string(ext);
}

// Called only after the file was published, as the lines report a delivery that has happened.
void LogAccountDelivery(const SMSMessageRecord& r, const char* account, const std::string& messageId) {
  const char* kind = r.Binary ? "Binary" : "Text";
  WriteUserSMSLog(account, "SMSReceive", r.PhoneNumber, r.Sender, messageId.c_str(), kind, r.Binary, r.pid, r.dcs,
                  r.UDH, r.Data, nullptr);
  std::string status = std::string("OK -- LocalUser:") + account;
  // The submitting user, or the modem name for a message that has none; the SMSOUT line and the
  // accounting call both use it.
  const char* submitter = r.SubmitUser[0] ? r.SubmitUser : r.ModemName;
  WriteSMSOutLog(messageId.c_str(), r.SubmittedBy, r.PhoneNumber, status.c_str(), r.Binary, r.pid, r.dcs, r.UDH,
                 r.Data, submitter, "", r.Sender, "");
  if (!CurrentSettings()->AccountingExtended) return;
  AccountingMessage msg = AccountingMessageOf(r);
  msg.from = submitter;
  AccountingNotice notice;
  notice.messageId = messageId;
  notice.status = status;
  SMSAccountingCallbackOut(msg, notice, nullptr);
}

}  // namespace

uint64_t InboundQueueSize() {
  // The first counter is widened to 64 bits before the addition, so the sum is not formed in a
  // narrower type.
  return uint64_t{GetStatCounter(STAT_SMSINQSIZE)} + GetStatCounter(STAT_SMSRCPTQSIZE);
}

// "/queue/3/0A1B.req" gives "0A1B". The folder goes first, so that a dot in a folder name is not
// taken for the extension; only the last dot counts, and a name without one stays as it is.
std::string MessageIdOfPath(const std::string& path) {
  std::string id = path;
  size_t slash = id.find_last_of('/');
  if (slash != std::string::npos) id.erase(0, slash + 1);
  size_t dot = id.rfind('.');
  if (dot != std::string::npos) id.resize(dot);
  return id;
}

bool RouteMessageToLocalUser(const SMSMessageRecord& record, const char* destination) {
  if (!destination || !*destination) return false;
  bool toSMSIn = IsSMSInDestination(destination);
  // Must come before the name is used to find the user's queue folder; the "~SMSIN" forms skip it
  // because they never name a user folder.
  if (!toSMSIn && !IsAcceptableAccountName(destination)) {
    WriteDebugLogF(kTag, "Account name \"%s\" is not a valid account name; not delivered", destination);
    return false;
  }
  InboundRecord r = InboundRecordFromMessage(record);
  r.section = toSMSIn ? "[SMS-IN]" : "[SMS]";
  std::string extension = toSMSIn ? SMSInExtension(destination) : "req";
  std::string folder = toSMSIn ? GetSMSInBucketDirectory(InboundQueueSize()) : GetUserQueueBucketDirectory(destination);

  NewQueueFile out;
  if (!CreateMessageFile(out, folder, extension.c_str())) {
    WriteDebugLogF(kTag, "Unable to create a message file in %s", folder.c_str());
    return false;
  }
  std::string text = BuildInboundRecord(InboundWriter::kLocalUser, r);
  size_t written = 0;
  // A short write counts as a failure, and because of the order of the tests a file is published
  // only once all its text is written.
  if (!WriteFileWithRetry(out.file, text.data(), text.size(), &written) || written != text.size() ||
      !PublishQueueFile(out)) {
    WriteDebugLogF(kTag, "Unable to write the message file %s", out.path.c_str());
    return false;
  }
  std::string messageId = MessageIdOfPath(out.path);
  if (!toSMSIn)
    LogAccountDelivery(record, destination, messageId);
  else if (EqualNoCase(destination, kSMSInDestination))
    WriteSMSInLog(record.Sender, record.ModemName, record.PhoneNumber, record.Binary, record.pid, record.dcs,
                  record.UDH, record.Data, record.ReceiptMessageId, "");
  return true;
}

bool GetDuplicateUserMessagesFor2Way() {
  return IsTrueValue(ReadSMSIniText("KORVEL", "DuplicateUserMessagesFor2Way", "", 100).c_str()) != 0;
}

// The receipt key is read only for a receipt, and only when the general key is not true.
bool DuplicateFor2Way(bool receipt) {
  if (GetDuplicateUserMessagesFor2Way()) return true;
  return receipt && IsTrueValue(ReadSMSIniText("KORVEL", "DuplicateUserReceiptsFor2Way", "", 100).c_str()) != 0;
}

// The account's file comes first and decides the result. A 2-way copy that fails afterwards is
// only logged: returning Failed would keep the message queued, and the account would get it a
// second time on the next try.
LocalDelivery DeliverQueuedMessageToLocalUser(SMSMessageRecord& record, const char* fileName) {
  std::string account = LookupInboundSMSRouting(record.PhoneNumber, record.ServiceType, record.RouteToLocalUser);
  if (account.empty()) return LocalDelivery::NotLocal;
  if (!RouteMessageToLocalUser(record, account.c_str())) {
    WriteDebugLogF(kTag, "%s not delivered to %s; left queued", fileName ? fileName : "", account.c_str());
    return LocalDelivery::Failed;
  }
  bool receipt = (record.Flags & kFlagReceipt) != 0;
  // No copy for a message already marked as duplicated, nor for one whose account is "~SMSIN",
  // since that one goes to the inbound queue anyway.
  if (!record.DuplicateMessageFor2Way && !EqualNoCase(account, kSMSInDestination) && DuplicateFor2Way(receipt)) {
    // Set before the copy is written, so the copy is made from a marked record; the mark stays on
    // the caller's record even when the copy fails.
    record.DuplicateMessageFor2Way = 1;
    if (RouteMessageToLocalUser(record, kSMSInDestination))
      AddStatCounter(STAT_SMSINQSIZE, 1);
    else
      WriteDebugLogF(kTag, "Unable to write the 2-way copy of %s", fileName ? fileName : "");
  }
  // RouteMessageToLocalUser leaves counting to its callers. This line counts a message routed to
  // "~SMSIN" itself, the one above counts a copy, and the two cannot both happen for one message.
  if (EqualNoCase(account, kSMSInDestination)) AddStatCounter(STAT_SMSINQSIZE, 1);
  return LocalDelivery::Delivered;
}

}  // namespace gw
