// The phone branch of DeliverMMSMessage: the stored message and its
// notifications, and the delivery and read reports pushed to phones.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/credit.h"
#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/message_id.h"
#include "core/quota.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/delivery/deliver_context.h"
#include "mmsc/delivery/notification_pdu.h"
#include "mmsc/delivery/notify_queue.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

// Delivers to phones in one of three ways, chosen by the message kind: an ordinary message is
// stored and announced, a delivery report is pushed directly, and a read report is pushed or
// stored as a small message, depending on the phone's MMS version. Each way builds a push per
// phone, queues it on the transport that suits the number, and logs and charges it once a file is
// queued. The DeliveryContext carries the settings, the phones' list places, the sender form and
// the store record between the steps. Where something is stored, its record is written before the
// phone is told, so that a fetch finds it.
constexpr const char* kTag = "DeliverMMSMessage";
constexpr const char* kConversionTag = "ThreadProcessConnection";
// An ordinary message with 100 or more list entries skips the user lookup for each phone and uses
// the default version.
constexpr size_t kDirectDeliveryMaxEntries = 100;
constexpr unsigned kDefaultWebPort = 8080;

bool FindUser(const std::string& number, MMSCUserRecord& rec) {
  return MMSCFindUserRecordOnThread(number.c_str(), &rec) != 0;
}

// The result lies between 0x90 and 0x93 whatever the settings or the user record hold, and
// StoreAndNotify relies on this when it indexes its headers by version. With a default of 0x92, a
// user recorded as 0x91 gets 0x91; if the lookup is skipped, the phone gets 0x92. Reports look the
// user up regardless of list size.
uint8_t RecipientVersion(DeliveryContext& c, const std::string& number) {
  const MMSCSettings& s = *c.settings;
  uint8_t version = s.DefaultMMSVersion >= 0x90 && s.DefaultMMSVersion <= 0x93 ? s.DefaultMMSVersion : 0x90;
  bool lookUp = c.kind != MessageKind::kMessage ||
                (c.d.recipients->size() < kDirectDeliveryMaxEntries && !s.DisableMMSDirectDelivery &&
                 MMSCUserCount.load() > 0);
  MMSCUserRecord rec{};
  if (lookUp && FindUser(AddressWithoutSuffix(number), rec) && rec.versionMarker == kMMSVersionMarker &&
      rec.mmsVersion >= 0x90 && rec.mmsVersion <= 0x93)
    version = rec.mmsVersion;
  return version;
}


}  // namespace

// The port retrieval URLs name: the one the web server serves on, else
// [MMSC] WebPort as the listener reads it (empty, 0 or no port: 8080).
unsigned URLPort() {
  if (uint16_t port = CurrentWebPort.load()) return port;
  char text[32] = "";
  MMSCIniGetProfileString("MMSC", "WebPort", "", text, sizeof text);
  char* end = nullptr;
  unsigned long port = std::strtoul(text, &end, 10);
  // The number must reach the end of the text: "80a" stops at the letter and "70000" is out of
  // range, so both give 8080. An empty setting leaves end at the start and gives 8080 too.
  return end != text && *end == '\0' && port > 0 && port <= 65535 ? static_cast<unsigned>(port) : kDefaultWebPort;
}

namespace {

// Two upper-case digits per byte, leading zero kept: the bytes 0x8C 0x05 become "8C05".
std::string HexOf(const PDUBytes& bytes) {
  std::string hex;
  char octet[4];
  for (uint8_t b : bytes) {
    std::snprintf(octet, sizeof octet, "%02X", b);
    hex += octet;
  }
  return hex;
}

enum class Transport { kPAP, kIP, kSMS };

// The order matters: a configured push proxy gateway takes every number, then a known IP address
// wins, and SMS is what remains.
Transport TransportFor(const std::string& number) {
  if (!PPGURL().empty()) return Transport::kPAP;
  if (core::GetIPNotifyAddress(number.c_str(), nullptr, 0)) return Transport::kIP;
  return Transport::kSMS;
}

// One push on its way to one phone. PushFor fills in the addressing, the calling branch adds the
// content, and SendPush reads the part its transport needs: hex for IP and SMS, papHex or else the
// PDU for the push proxy gateway.
struct Push {
  size_t index = 0;        // the recipient's place in the list
  std::string address;     // as in the list, without prefix and suffix
  std::string number;      // normalised
  PDUBytes pdu;
  std::string hex;         // the whole WSP push
  uint8_t transactionId = 0;
  std::string messageId;   // the stored message's local id (notifications)
  const char* papType = kMMSContentType;        // for the push proxy gateway
  const char* papApplicationId = kMMSApplicationId;
  std::string papHex;                            // its body; empty: the PDU
};

// A push to the phone at place i of the list: its address and number.
Push PushFor(DeliveryContext& c, size_t i) {
  Push p;
  p.index = i;
  // The address stays as listed because the store record and the retrieval URL use it, while the
  // normalised number serves the transports and the user lookup.
  p.address = ParseRecipientEntry(Entry(c, i)).address;
  p.number = NormalizePhoneNumber(*c.settings, c.d.account, p.address);
  return p;
}

// Queues one push on its transport; the names of the files written ("" for
// the push proxy gateway's, which the log shows without a name).
std::vector<std::string> SendPush(DeliveryContext& c, const Push& p) {
  switch (TransportFor(p.number)) {
    case Transport::kPAP:
      // Success returns one empty name rather than an empty list, because LogAndAccount takes an
      // empty list for a failed push and would neither log nor charge it.
      if (WritePPGQueueFile(p.number, p.papType, p.papApplicationId, p.papHex.empty() ? HexOf(p.pdu) : p.papHex))
        return {""};
      return {};
    case Transport::kIP:
      if (auto name = WriteIPNotifyQueueFile(p.number, p.address, p.hex, p.messageId)) return {*name};
      return {};
    case Transport::kSMS:
      break;
  }
  const MMSCSettings& s = *c.settings;
  GatewaySMS sms;
  // The account is passed to the folder choice only for service-provider accounts with
  // SeparateUserQueues on; otherwise the null pointer stands for no particular user.
  sms.folder = GetOutboundQueueDirectory(s.SeparateUserQueues && c.vasp ? c.d.account.c_str() : nullptr,
                                         static_cast<uint32_t>(p.index));
  sms.submittedBy = c.d.submittedBy;
  sms.number = p.number;
  if (c.d.senderOverride) sms.sender = *c.d.senderOverride;
  sms.optionLines = SendOptionLines(c.d.options);
  // A BinaryDCS of 0 means not set and gives 0xF5.
  sms.dcs = static_cast<uint8_t>(s.BinaryDCS ? s.BinaryDCS : 0xF5);
  sms.maxOctets = s.MaxSMSSegmentLengthBinary;
  sms.ref16 = s.ConcatRef16Bit;
  sms.asIs = s.SendLongMessagesAsIs;
  return WriteGatewaySMSFiles(sms, p.hex, p.transactionId);
}

}  // namespace

std::vector<std::string> QueueWAPPush(DeliveryContext& c, size_t index, const std::string& number,
                                      const std::string& pushHex, uint8_t transactionId, const char* papType,
                                      const std::string& papBodyHex, const std::string& messageId) {
  // The number is used as given, without normalising it again. The PDU stays empty, so behind a
  // push proxy gateway papBodyHex must hold the body; otherwise an empty one is sent. The
  // application id is cleared because the default in Push is the one for MMS.
  Push p;
  p.index = index;
  p.address = ParseRecipientEntry(Entry(c, index)).address;
  p.number = number;
  p.hex = pushHex;
  p.transactionId = transactionId;
  p.messageId = messageId;
  p.papType = papType;
  p.papApplicationId = "";
  p.papHex = papBodyHex;
  return SendPush(c, p);
}

namespace {

// Writes a log line for each file but accounts once, under the first name: a push split into three
// SMS files gives three lines and one charge. No files means the push failed, and nothing is
// logged or charged.
void LogAndAccount(DeliveryContext& c, const Push& p, const std::vector<std::string>& files, const char* event,
                   const char* type, const char* statusText) {
  const MMSDelivery& d = c.d;
  const std::string& who = d.account.empty() ? d.sender : d.account;
  for (const std::string& f : files)
    WriteMMSCLog(event, d.source.c_str(), who.c_str(), p.number.c_str(), d.localId.c_str(), f.c_str(), d.pduSize);
  if (!files.empty()) RecipientAccounting(c, p.number, files.front(), type, statusText, true);
}

// An entry that is for display only passes whatever its address; others must be phones of the home
// country, so a mail address fails.
bool EntryIsHomePhone(DeliveryContext& c, const std::string& entry) {
  RecipientEntry e = ParseRecipientEntry(entry);
  return e.DisplayOnly() || (RouteKindOf(e) == RecipientRouteKind::kPhone && IsHomeCountryNumber(*c.settings, e.address));
}

// National form is used for the whole message or not at all. The setting, a default country code
// and a home-country account are required, and then the loop stops at the first entry that does
// not qualify, so one foreign number keeps the international form for everybody. Emptied entries
// are skipped.
void DecideLocalConversion(DeliveryContext& c) {
  const MMSCSettings& s = *c.settings;
  c.localConversion = s.MSISDNHeaderConvertToLocalNumber && s.MSISDNHeaderDefaultCountryCode[0] &&
                      IsHomeCountryNumber(s, c.d.account);
  for (size_t i = 0; c.localConversion && i < c.d.recipients->size(); ++i)
    if (!Entry(c, i).empty()) c.localConversion = EntryIsHomePhone(c, Entry(c, i));
  std::string from = c.d.sender.empty() ? c.d.account : c.d.sender;
  if (c.localConversion) {
    // With conversion on, the From address comes from the account, even where the message names
    // another sender.
    from = ConvertToLocalNumber(s, c.d.account);
    core::WriteDebugLogF(kConversionTag, "Converted sender to local number %s", from.c_str());
  }
  c.fromAddress = FromAddress(from);
}

// Affects what the recipient reads in a PDU; the number the push is sent to stays as it was.
std::string Shown(DeliveryContext& c, const std::string& address) {
  if (!c.localConversion) return address;
  std::string local = ConvertToLocalNumber(*c.settings, address);
  core::WriteDebugLogF(kConversionTag, "Converted recipient to local number %s", local.c_str());
  return local;
}

}  // namespace

void ChargeGatewayUser(DeliveryContext& c, const std::string& recipient, const std::string& fileName) {
  const MMSDelivery& d = c.d;
  // Drops the four characters of "SMS:", so "SMS:user1" gives "user1". The account must carry that
  // prefix, which RecipientAccounting checks before it calls.
  std::string user = d.account.substr(4);
  WriteUserSMSLog(user.c_str(), "SendMMS", recipient.c_str(), d.source.c_str(), fileName.c_str(), "SendMMS", 0, 0, 0,
                  "", "");
  SMSAccountingCallback("SMSSend", user.c_str(), recipient.c_str(), fileName.c_str());
  core::ChargeUserCreditUnits(user.c_str(), nullptr, 1, core::kCreditDebit);
  core::CheckUserQuotaUncached(user.c_str(), nullptr, 1, false);
}

void RecipientAccounting(DeliveryContext& c, const std::string& recipient, const std::string& fileName,
                         const char* type, const char* statusText, bool phone) {
  MMSDelivery& d = c.d;
  // The counters run for each recipient handed on, whoever pays. Of the three branches below at
  // most one charges; an empty account or a "localsystem-" account without chargeRecipients is
  // counted but not charged.
  core::AddStatCounter(c.vasp ? MMSIN_VASP : MMSIN_USER, 1);
  if (c.vasp) core::AddNamedCounter(c.vaspName.c_str(), 1, 1);
  if (phone) core::AddStatCounter(MMSOUT_MMSC, 1);
  const char* vaspSender = c.vasp ? d.sender.c_str() : nullptr;
  if (!d.chargeRecipients && core::StartsWithNoCase(d.account.c_str(), "SMS:")) {
    ChargeGatewayUser(c, recipient, fileName);
  } else if (!d.chargeRecipients && !d.account.empty() && !core::StartsWithNoCase(d.account.c_str(), "localsystem-")) {
    CheckMMSAccountQuota(d.account.c_str(), 1, false);
    MMSAccountingCallback(type, d.account.c_str(), recipient.c_str(), d.localId.c_str(), d.pduSize, nullptr,
                          vaspSender, d.requestText.c_str(), statusText);
  } else if (d.chargeRecipients) {
    // Here the recipient's own quota is used, and the call-out is reported as "MMSEMail" without
    // the status text, whatever type the caller passed.
    CheckMMSAccountQuota(recipient.c_str(), 1, false);
    MMSAccountingCallback("MMSEMail", (d.account.empty() ? d.sender : d.account).c_str(), recipient.c_str(),
                          d.localId.c_str(), d.pduSize, nullptr, vaspSender, d.requestText.c_str(), nullptr);
  }
}

namespace {

// The id the caller formed, or a new one when it gave none of that form.
MMSCMessageId CallersId(MMSDelivery& d) {
  MMSCMessageId id;
  // The form yyyymmdd/hh/XXXXXXXX has 20 characters with slashes at places 8 and 11. The first 12,
  // with the second slash, are the hour's path, whose folders must exist before the file is
  // created.
  if (d.localId.size() == 20 && d.localId[8] == '/' && d.localId[11] == '/') {
    id.number = d.messageNumber;
    id.localId = d.localId;
    id.hourPath = d.localId.substr(0, 12);
    EnsureStoreFolders(id);
    return id;
  }
  return NewMMSCMessageId();
}

// Creates the .MMS new (a taken name takes another number), then writes
// what build makes for the id it got; false (and the standard-error line)
// when no file could be made.
template <typename Build>
bool WriteStoreFile(MMSCMessageId& id, Build build, uint64_t& size) {
  osf::File file;
  std::string path;
  if (!CreateStoredMessageFile(id, file, path)) {
    std::fprintf(stderr, "Error creating file %s\r\n", StoreFilePath(id.localId, "MMS").c_str());
    return false;
  }
  // The PDU is built only after the file exists, because creating it may have changed the id that
  // goes into the PDU.
  PDUBytes pdu = build(id);
  size = pdu.size();
  return file.WriteAll(std::string(pdu.begin(), pdu.end()));
}

// Works in a fixed order: create the .MMS, take over its final id, fill the record, prepare the
// pushes and web views, write the record, and only then send. Moving a send ahead of the record
// would let a phone ask for a message that has no record yet.
void StoreAndNotify(DeliveryContext& c) {
  MMSDelivery& d = c.d;
  const MMSCSettings& s = *c.settings;
  MMSCMessageId id = CallersId(d);
  StoredPDURequest r;
  r.pdu = d.pdu;
  r.size = d.pduSize;
  r.sender = c.fromAddress;
  for (const std::string& entry : *d.recipients) {
    RecipientEntry e = ParseRecipientEntry(entry);
    // The local number goes into a parsed copy for the stored PDU; the caller's list keeps its
    // entry, which the pushes below still read.
    if (RouteKindOf(e) == RecipientRouteKind::kPhone && c.localConversion) e = ParseRecipientEntry(e.prefix + Shown(c, e.address) + "/TYPE=" + e.suffix);
    r.recipients.push_back(e);
  }
  r.recipientCount = c.counted;
  r.disableTransactionId = s.DisableTransactionID;
  r.defaultVersion = static_cast<uint8_t>(s.DefaultMMSVersion ? s.DefaultMMSVersion : 0x90);
  r.enableReadReport = s.EnableReadReceipt;
  r.now = static_cast<uint32_t>(WallClockSeconds());
  if (!core::FindMMSHeaderField(d.pdu, d.pduSize, 0x85, 16)) {
    time_t now = static_cast<time_t>(r.now);
    std::tm t{};
    gmtime_r(&now, &t);
    core::WriteDebugLogF(kTag, "DebugTime %02u/%02u/%02u %02u:%02u:%02u - %08X", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                         t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, r.now);
  }
  uint64_t size = 0;
  bool written = WriteStoreFile(
      id,
      [&](const MMSCMessageId& made) {
        r.messageNumber = made.number;
        r.externalId = ExternalMessageId(made.localId);
        return BuildStoredPDU(r);
      },
      size);
  // Without the file there is no record, no notification and no charge.
  if (!written) {
    c.failed = true;
    return;
  }
  // Storing may have moved the message to another number, so the final id is written back; log
  // lines, accounting and the caller's answer read it from here.
  d.messageNumber = id.number;
  d.localId = id.localId;

  // A reference into the context, so the lines that BuildWebPushViews adds later end up in the
  // same record.
  StoreRecord& rec = c.record;
  rec.sender = AddressWithoutSuffix(d.sender.empty() ? d.account : d.sender);
  rec.subject = RecordSubject(d.pdu, d.pduSize);
  if (rec.subject.empty()) rec.subject = GetTranslateTextMultimediaMessage();
  auto dr = core::FindMMSHeaderField(d.pdu, d.pduSize, 0x86, 16);
  // The first octet of a found field is its name and the second its value, hence the check for at
  // least two. A missing field leaves this false.
  rec.deliveryNotification = dr && dr->size() >= 2 && (*dr)[1] == 0x80;
  rec.originalMessageId = d.referencedId;
  rec.senderApplicId = RecordApplicId(d.pdu, d.pduSize, 0xB8);
  rec.recipApplicId = RecordApplicId(d.pdu, d.pduSize, 0xB7);

  NotificationRequest n;
  n.pdu = d.pdu;
  n.size = d.pduSize;
  n.transactionId = NotificationTransactionId(id.number, s.CompactMMSURL);
  n.from = c.fromAddress;
  n.shortNotification = s.ShortMMSNotification;
  n.noSender = s.MMSNotificationNoSender;
  n.noSubject = s.MMSNotificationNoSubject;
  // Starts from the size of the stored file, not of the PDU that came in.
  n.announcedSize = AnnouncedSize(size, s.ConvertImages, static_cast<uint32_t>(s.MMSNotificationHeaderMaxSize));
  unsigned port = URLPort();
  std::vector<Push> pushes;
  std::vector<std::string> urls;
  for (size_t i : c.phones) {
    pushes.push_back(PushFor(c, i));
    urls.push_back(RetrievalURL(c.host, port, id.localId, pushes.back().address, s.CompactMMSURL));
    // The headers are built once for all phones, before any URL is added, so room is kept for the
    // longest one: URLs of 40 and 43 characters give 45. This is why the URLs are gathered in a
    // loop of their own.
    n.locationRoom = std::max(n.locationRoom, urls.back().size() + 2);
  }
  auto headers = BuildNotificationHeaders(n);
  uint8_t tid = core::GetNextReferenceNumber();  // shared by the message's notifications
  for (size_t k = 0; k < pushes.size(); ++k) {
    Push& p = pushes[k];
    uint8_t version = RecipientVersion(c, p.number);
    rec.pending.push_back(p.address);
    rec.versions.emplace_back(p.address, MMSVersionText(version));
    // One header block per version, 0x90 at place 0: a phone with 0x92 takes a copy of headers[2],
    // and its own URL is added to that copy.
    p.pdu = headers[version - 0x90];
    AddContentLocation(p.pdu, urls[k]);
    p.hex = WrapPush(tid, p.pdu, s.Nokia3510Compatible, false);
    p.transactionId = tid;
    p.messageId = id.localId;
    // The wrapped push and its transaction id are kept in the record just for phones reached by
    // SMS, with the submitting account added for service providers.
    if (TransportFor(p.number) == Transport::kSMS) {
      rec.notifyPdus.emplace_back(p.address, p.hex);
      rec.notifyIds.emplace_back(p.address, std::to_string(tid));
      if (c.vasp) rec.notifySubmitUsers.emplace_back(p.address, d.account);
    }
  }
  BuildWebPushViews(c, id.localId);
  // The record is whole before any phone can hear of the message.
  WriteStoreRecord(id.localId, rec);
  // A push that cannot be queued is neither logged nor charged, but its phone is already listed as
  // pending in the record.
  for (const Push& p : pushes) LogAndAccount(c, p, SendPush(c, p), "MMSIN", "MMSSend", nullptr);
  SendWebPushes(c);
}

// Nothing is stored for a delivery report: the PDU itself is the push. The status is read once
// from the incoming report and passed on to the accounting as "MMSStatus=" and its name.
void PushDeliveryReports(DeliveryContext& c) {
  MMSDelivery& d = c.d;
  const MMSCSettings& s = *c.settings;
  // Names the reported message by the id the caller gave; without one, the id is formed from this
  // delivery's local id.
  std::string messageId = d.referencedId.empty() ? ExternalMessageId(d.localId) : d.referencedId;
  uint8_t status = ReportStatus(d.pdu, d.pduSize);
  std::string statusText = std::string("MMSStatus=") + DeliveryStatusName(status);
  for (size_t i : c.phones) {
    Push p = PushFor(c, i);
    DeliveryIndRequest r;
    r.version = RecipientVersion(c, p.number);
    r.messageId = messageId;
    r.to = d.sender;
    r.now = static_cast<uint32_t>(WallClockSeconds());
    r.report = d.pdu;
    r.reportSize = d.pduSize;
    p.pdu = BuildDeliveryIndPDU(r);
    // Reports take a new reference number per phone, unlike the notifications of one message,
    // which share theirs.
    p.transactionId = core::GetNextReferenceNumber();
    p.hex = WrapPush(p.transactionId, p.pdu, s.Nokia3510Compatible, false);
    LogAndAccount(c, p, SendPush(c, p), "MMSIN-DeliveryReport", "MMSDeliveryReport", statusText.c_str());
  }
}

// The subject of the reported message's record (its Message-ID up to '@').
std::string ReportedSubject(DeliveryContext& c) {
  auto field = core::FindMMSHeaderField(c.d.pdu, c.d.pduSize, 0x8B, 2048);
  if (!field || field->size() < 2) return {};
  // Skips the field's name octet, then cuts at the terminator and at '@', so a Message-ID of
  // "A1@host" looks up the subject of "A1". A missing or empty field gives an empty subject.
  std::string id(field->begin() + 1, field->end());
  id = id.substr(0, id.find('\0'));
  return GetMessageSubject(id.substr(0, id.find('@')));
}

// A read report for an MMS 1.0 phone: a small message of its own.
std::vector<std::string> StoreReadReportMessage(DeliveryContext& c, Push& p) {
  MMSDelivery& d = c.d;
  const MMSCSettings& s = *c.settings;
  // The small message gets an id of its own for each phone, and the caller's number and local id
  // stay as they were.
  MMSCMessageId id = NewMMSCMessageId();
  std::string subject = ReportedSubject(c);
  ReadReportMessageRequest m;
  m.version = 0x90;
  m.from = c.fromAddress;
  m.to = Shown(c, p.number);
  m.subject = subject;
  m.readText = core::FormatLongDate() + " @ " + core::FormatShortTime();
  m.now = static_cast<uint32_t>(WallClockSeconds());
  m.report = d.pdu;
  m.reportSize = d.pduSize;
  uint64_t size = 0;
  bool written = WriteStoreFile(
      id,
      [&](const MMSCMessageId& made) {
        m.externalId = ExternalMessageId(made.localId);
        return BuildReadReportMessage(m);
      },
      size);
  // The empty list tells LogAndAccount that nothing was sent.
  if (!written) return {};
  // A separate record, not the one in the context, which belongs to an ordinary stored message.
  StoreRecord rec;
  rec.sender = AddressWithoutSuffix(d.sender.empty() ? d.account : d.sender);
  rec.subject = "Read: " + subject;
  rec.originalMessageId = d.referencedId;
  rec.senderApplicId = RecordApplicId(d.pdu, d.pduSize, 0xB8);
  rec.recipApplicId = RecordApplicId(d.pdu, d.pduSize, 0xB7);
  rec.pending.push_back(p.address);
  rec.versions.emplace_back(p.address, "1.0");
  // Written before the notification is queued, for the same reason as in StoreAndNotify.
  WriteStoreRecord(id.localId, rec);
  ReadReportNotificationRequest n;
  n.version = 0x90;
  n.transactionId = NotificationTransactionId(id.number, s.CompactMMSURL);
  n.from = c.fromAddress;
  n.withFrom = !s.ShortMMSNotification && !s.MMSNotificationNoSender;
  n.withSubject = !s.ShortMMSNotification && !s.MMSNotificationNoSubject;
  n.report = d.pdu;
  n.reportSize = d.pduSize;
  n.url = RetrievalURL(c.host, URLPort(), id.localId, p.address, s.CompactMMSURL);
  p.pdu = BuildReadReportNotification(n);
  // Uses the transaction id that PushReadReports put into the push before calling.
  p.hex = WrapPush(p.transactionId, p.pdu, s.Nokia3510Compatible, false);
  p.messageId = id.localId;
  return SendPush(c, p);
}

void PushReadReports(DeliveryContext& c) {
  MMSDelivery& d = c.d;
  const MMSCSettings& s = *c.settings;
  for (size_t i : c.phones) {
    Push p = PushFor(c, i);
    // Taken before the version is looked at, because both branches below wrap their push with it.
    p.transactionId = core::GetNextReferenceNumber();
    uint8_t version = RecipientVersion(c, p.number);
    std::vector<std::string> files;
    // 0x90 is MMS 1.0. A phone with 0x91 or higher gets the report as a push in its own version; a
    // 1.0 phone gets a notification and fetches the report like a message.
    if (version > 0x90) {
      ReadOrigIndRequest r;
      r.version = version;
      r.to = Shown(c, p.number);
      r.from = c.fromAddress;
      r.now = static_cast<uint32_t>(WallClockSeconds());
      r.report = d.pdu;
      r.reportSize = d.pduSize;
      p.pdu = BuildReadOrigIndPDU(r);
      p.hex = WrapPush(p.transactionId, p.pdu, s.Nokia3510Compatible, true);
      files = SendPush(c, p);
    } else {
      files = StoreReadReportMessage(c, p);
    }
    LogAndAccount(c, p, files, "MMSIN-ReadReport", "MMSReadReport", nullptr);
  }
}

}  // namespace

void DeliverToPhones(DeliveryContext& c) {
  // Must come first: it sets the From address and the number form that the message and read-report
  // branches put into their PDUs. The settings in the context must be filled in before this call.
  DecideLocalConversion(c);
  switch (c.kind) {
    case MessageKind::kMessage: StoreAndNotify(c); break;
    case MessageKind::kDeliveryReport: PushDeliveryReports(c); break;
    case MessageKind::kReadReport: PushReadReports(c); break;
  }
}

}  // namespace mmsc
