// The outbound-route branch of DeliverMMSMessage: the message and its
// "/TYPE=VASP:" recipients queued as VASP queue pairs (the shared pair
// writer: the record whole first, the PDU renamed in last), at most
// MaxRecipsPerMMS recipients a pair, each pair with the same PDU.
#include <algorithm>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/stat_counters.h"
#include "core/util/strutil.h"
#include "core/vasp_queue_file.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/delivery/deliver_context.h"
#include "mmsc/delivery/notification_pdu.h"
#include "mmsc/delivery/route_pdu.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/base/sysclock.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

// Takes the recipients indexed by c.routes and builds one PDU plus the MessageID and SenderAddress
// fields that the pairs share. An ordinary message gets its store record next, and then the
// recipients are queued group by group. Counters and charges come after a group's pair has been
// written, so a failed write leaves its recipients uncharged. The kind of message decides the PDU
// kind, the log event, the accounting type and the message id.
constexpr const char* kRouteTag = "DeliverMMSMessage-VASP";
constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kMaxRecipient = 1024;
constexpr uint8_t kStatusRetrieved = 0x81;

// The kind switches here have no default, so a compiler that warns on unhandled enumerators can
// point at a newly added kind. Without a case of its own, such a kind gets the ordinary-message
// value after the switch.
RoutePDUKind RouteKindOfMessage(MessageKind kind) {
  switch (kind) {
    case MessageKind::kDeliveryReport: return RoutePDUKind::kDeliveryReport;
    case MessageKind::kReadReport: return RoutePDUKind::kReadReport;
    case MessageKind::kMessage: break;
  }
  return RoutePDUKind::kMessage;
}

const char* EventOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kDeliveryReport: return "MMSIN-DeliveryReport";
    case MessageKind::kReadReport: return "MMSIN-ReadReport";
    case MessageKind::kMessage: break;
  }
  return "MMSIN";
}

const char* AccountingTypeOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kDeliveryReport: return "MMSDeliveryReport";
    case MessageKind::kReadReport: return "MMSReadReport";
    case MessageKind::kMessage: break;
  }
  return "MMSSend";
}

// The text of a text field of the PDU (longer than two octets), else "".
std::string FieldText(const MMSDelivery& d, uint8_t code) {
  auto field = core::FindMMSHeaderField(d.pdu, d.pduSize, code, d.pduSize);
  // Octet 0 is skipped as the field code and the text ends at the first NUL: octets 8B 61 62 00
  // give "ab". A missing field, or one of two octets or fewer, gives an empty string.
  if (!field || field->size() <= 2) return {};
  std::string text(field->begin() + 1, field->end());
  return text.substr(0, text.find('\0'));
}

std::string RecordMessageId(const DeliveryContext& c) {
  const MMSDelivery& d = c.d;
  // A read report takes the id from field 0x8B of its own PDU; if that is empty, MessageID is left
  // out of the routing fields. A delivery report without a referenced id falls back to its own
  // external id, as ordinary messages do.
  if (c.kind == MessageKind::kReadReport) return FieldText(d, 0x8B);
  if (c.kind == MessageKind::kDeliveryReport && !d.referencedId.empty()) return d.referencedId;
  return ExternalMessageId(d.localId);
}

std::vector<uint8_t> RoutePDU(const DeliveryContext& c) {
  const MMSDelivery& d = c.d;
  RoutePDURequest r;
  r.kind = RouteKindOfMessage(c.kind);
  r.pdu = d.pdu;
  r.size = d.pduSize;
  r.messageNumber = d.messageNumber;
  r.localId = d.localId;
  r.externalId = ExternalMessageId(d.localId);
  r.referencedId = d.referencedId;
  r.from = FromAddress(d.sender.empty() ? d.account : d.sender);
  // All recipients of the message go into the PDU, not just those of c.routes or of one pair. The
  // pair's own Recip entries, set in DeliverToRoutes, say whom that pair is for.
  for (const std::string& entry : *d.recipients) r.recipients.push_back(ParseRecipientEntry(entry));
  r.enableReadReport = c.settings->EnableReadReceipt != 0;
  r.now = static_cast<uint32_t>(WallClockSeconds());
  return BuildRoutePDU(r);
}

// The store record of an ordinary message sent on over a route.
void WriteRouteMessageRecord(const DeliveryContext& c) {
  const MMSDelivery& d = c.d;
  std::string subject = RecordSubject(d.pdu, d.pduSize);
  if (subject.empty()) subject = GetTranslateTextMultimediaMessage();
  std::string applic = RecordApplicId(d.pdu, d.pduSize, 0xB7);
  // Field 0xB8 is looked up only when 0xB7 gave nothing, so the record carries at most one of the
  // two ids.
  std::string replyApplic = applic.empty() ? RecordApplicId(d.pdu, d.pduSize, 0xB8) : "";
  auto dr = core::FindMMSHeaderField(d.pdu, d.pduSize, 0x86, 16);
  WriteMessageRecord(d.localId, AddressWithoutSuffix(d.sender.empty() ? d.account : d.sender), subject,
                     d.referencedId, replyApplic, applic, dr && dr->size() >= 2 && (*dr)[1] == 0x80);
}

struct RouteRecipient {
  std::string address;  // as listed, suffix included
  std::string suffix;   // after "/TYPE=", such as "VASP:partner"
};

// Log, counters and charges of one recipient whose pair is queued.
void AccountRouteRecipient(DeliveryContext& c, const RouteRecipient& r, const std::string& fileName,
                           const char* statusText) {
  const MMSDelivery& d = c.d;
  std::string bare = AddressWithoutSuffix(r.address);
  core::WriteDebugLog(kRouteTag, bare.c_str());
  std::string number = NormalizePhoneNumber(*c.settings, d.account, bare);
  const std::string& who = d.account.empty() ? d.sender : d.account;
  WriteMMSCLog(EventOf(c.kind), d.source.c_str(), who.c_str(), number.c_str(), r.suffix.c_str(), fileName.c_str(),
               d.pduSize);
  core::AddStatCounter(c.vasp ? MMSIN_VASP : MMSIN_USER, 1);
  if (c.vasp) core::AddNamedCounter(c.vaspName.c_str(), 1, 1);
  // Three cases: an "SMS:" account is charged through ChargeGatewayUser, an empty or
  // "localsystem-" account is not charged here, and any other goes through the quota call and the
  // accounting callback.
  if (core::StartsWithNoCase(d.account.c_str(), "SMS:")) {
    ChargeGatewayUser(c, number, "unknown");
  } else if (!d.account.empty() && !core::StartsWithNoCase(d.account.c_str(), "localsystem-")) {
    // "VASP:partner" becomes "partner"; a suffix without that prefix is passed whole.
    std::string route = core::StartsWithNoCase(r.suffix.c_str(), "VASP:") ? r.suffix.substr(5) : r.suffix;
    CheckMMSAccountQuota(d.account.c_str(), 1, false);
    MMSAccountingCallback(AccountingTypeOf(c.kind), d.account.c_str(), number.c_str(), d.localId.c_str(), d.pduSize,
                          route.c_str(), c.vasp ? d.sender.c_str() : nullptr, d.requestText.c_str(), statusText);
  }
}

std::string StatusText(const DeliveryContext& c) {
  // Anything but a delivery report yields an empty text, which DeliverToRoutes turns into a null
  // status for the callback.
  if (c.kind != MessageKind::kDeliveryReport) return {};
  uint8_t status = ReportStatus(c.d.pdu, c.d.pduSize);
  return std::string("MMSStatus=") + DeliveryStatusName(status ? status : kStatusRetrieved);
}

}  // namespace

void DeliverToRoutes(DeliveryContext& c) {
  if (c.routes.empty()) return;
  MMSDelivery& d = c.d;
  std::vector<RouteRecipient> recipients;
  for (size_t i : c.routes) {
    RecipientEntry e = ParseRecipientEntry(Entry(c, i));
    recipients.push_back({e.AddressWithSuffix().substr(0, kMaxRecipient), e.suffix});
  }
  core::VASPQueueRecord record;
  record.pdu = RoutePDU(c);
  std::string messageId = RecordMessageId(c);
  if (!messageId.empty()) record.routing.emplace_back("MessageID", messageId);
  std::string sender = FromAddress(d.sender.empty() ? d.account : d.sender);
  if (!sender.empty()) record.routing.emplace_back("SenderAddress", sender);
  std::string statusText = StatusText(c);
  const char* status = statusText.empty() ? nullptr : statusText.c_str();
  // A limit of zero or less puts everyone in one pair. The early return on empty routes means
  // there is at least one recipient, so perPair is at least 1 and the loop below moves forward.
  size_t perPair = c.settings->MaxRecipsPerMMS > 0 ? static_cast<size_t>(c.settings->MaxRecipsPerMMS)
                                                   : recipients.size();
  // The record is there before a route thread can take the message, so a
  // report that comes back at once finds it.
  if (c.kind == MessageKind::kMessage) WriteRouteMessageRecord(c);
  // Five recipients with a limit of 2 give first = 0, 2, 4 and pairs of 2, 2 and 1. Numbering
  // restarts at Recip1 in each pair. The PDU and routing fields stay in the reused record, so just
  // its recipients are cleared.
  for (size_t first = 0; first < recipients.size(); first += perPair) {
    size_t last = std::min(recipients.size(), first + perPair);
    record.recipients.clear();
    for (size_t k = first; k < last; ++k)
      record.recipients.emplace_back("Recip" + std::to_string(k - first + 1), recipients[k].address);
    core::VASPQueueWrite w = core::WriteVASPQueueFile(GetVASPQBucketDirectory(), record, "MMS", "INI");
    if (!w.ok()) {
      // These recipients get nothing; the rest of the message goes on.
      core::WriteDebugLog(kTag, w.error.c_str());
      continue;
    }
    std::string fileName = w.mmsPath.substr(w.mmsPath.rfind('/') + 1);
    for (size_t k = first; k < last; ++k) AccountRouteRecipient(c, recipients[k], fileName, status);
  }
}

}  // namespace mmsc
