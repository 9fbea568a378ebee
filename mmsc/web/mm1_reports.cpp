// mm1_reports: see mm1_reports.h.
#include "mmsc/web/mm1_reports.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/mmsc_ids.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/msisdn_header.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "mmsc/web/mm1_answer.h"
#include "mmsc/web/mm1_submit.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
namespace {

// Handles posted read reports and EAIF delivery reports, and rebuilds a stored message for
// forwarding. Both report handlers identify the poster, note problems in s.status, and go on to
// PrepareReport and DeliverReport only while the poster is identified and the status is still
// zero. Either way they end with the same empty 200. For a forward, RebuildForward turns the URL
// into a store id, checks that the requester was a recipient and loads the file;
// RebuildForwardFrom then writes the new PDU, or sets s.status and returns false.
constexpr const char* kTag = "ThreadProcessConnection";
constexpr uint8_t kPreviouslySentBy = 0xA0;
constexpr uint8_t kPreviouslySentDate = 0xA1;

using Field = std::optional<std::vector<uint8_t>>;

// A found field begins with its code octet, so its value starts at index 1 and a size below 2
// means there is no value.
Field Find(const uint8_t* pdu, size_t size, uint8_t code) { return core::FindMMSHeaderField(pdu, size, code, size); }

// Appends a whole field when it fits the report buffer.
void Put(std::vector<uint8_t>& buffer, const Field& field) {
  // A field that is missing or too big is left out whole; a partly copied one would make the rest
  // of the report unreadable.
  if (field && buffer.size() + field->size() <= kReportBufferSize)
    buffer.insert(buffer.end(), field->begin(), field->end());
}

void PutText(std::vector<uint8_t>& buffer, uint8_t code, const std::string& text) {
  // The 2 covers the code octet and the closing NUL.
  if (buffer.size() + text.size() + 2 > kReportBufferSize) return;
  buffer.push_back(code);
  buffer.insert(buffer.end(), text.begin(), text.end());
  buffer.push_back(0);
}

std::string TextOf(const Field& field) {
  std::string text;
  if (field && field->size() >= 2) ReadAddressText(field->data() + 1, field->data() + field->size(), text);
  return text;
}

// Step 4 of both reports: the recipient's number, the provider's sender.
void PrepareReport(MMSRequestState& s, const MMSCSettings& settings, const std::string& account) {
  // Without a default country code there is nothing to convert with. Only the first entry is
  // changed, as both handlers store a single recipient.
  if (settings.MSISDNHeaderConvertToLocalNumber && settings.MSISDNHeaderDefaultCountryCode[0] &&
      !s.recipients.empty())
    s.recipients[0] = MakeMSISDNInternational(settings, s.recipients[0]);
  if (s.vasp) {
    // An alphabetic sender is emptied first so that the next step can fill the gap: "INFO" with
    // AllowAlphaRecip off and a default of "12345" becomes "12345". Without a default the sender
    // stays empty.
    if (!s.sender.empty() && s.sender.find('@') == std::string::npos && !IsPhoneNumber(s.sender) &&
        !settings.AllowAlphaRecip)
      s.sender.clear();
    if ((s.vaspForceSender || s.sender.empty()) && !s.vaspDefaultSender.empty()) s.sender = s.vaspDefaultSender;
  }
  ApplyRecipientRouting(settings, account, s.recipients, s.sender, std::string(), 0);
}

// The delivery holds pointers to s.recipients and pdu, so both must stay alive and unchanged until
// DeliverMMSMessage returns.
void DeliverReport(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size, const std::string& id) {
  MMSDelivery d;
  d.recipients = &s.recipients;
  d.account = s.account;
  d.sender = s.sender;
  d.displayName = s.displayName;
  d.source = s.imsi.empty() ? std::string(req.peer) : "IMSI=" + s.imsi;
  d.submittedBy = s.description;
  d.messageNumber = core::GetRandomID();
  d.localId = id;
  d.referencedId = id;
  d.pdu = pdu;
  d.pduSize = size;
  // Options come from the request itself, so they are honoured for the local system and ignored
  // for other posters.
  if (s.localSystem) d.options = s.options;
  d.requestText.assign(req.text, req.headerLength);
  // A failed delivery is only logged; the poster still gets the empty 200.
  if (!DeliverMMSMessage(d)) core::WriteDebugLogF(kTag, "report not delivered: %s", d.error.c_str());
}

// The sender of a report or forward: the address of a From field in the
// value-length form with the address-present token.
bool FromWithAddress(const Field& from) {
  // Index 1 holds the value length, where up to 30 is the length itself and 31 announces a longer
  // one. A From of 89 01 81 has three octets and carries no address, so it fails here. The token
  // is not tested; RebuildForwardFrom does that.
  return from && from->size() > 2 && (*from)[1] <= 31 && from->size() > 3;
}

}  // namespace

void HandleReadReport(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size) {
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  MMSRequestTarget target = ParseMMSRequestTarget(req.text, req.headerLength);
  s.options = std::move(target.options);
  IdentifyMMSRequest(s, req, target, false);
  Field to = Find(pdu, size, core::kMMSFieldTo);
  std::string recipient;
  // A first value octet of 0x80 or more is not the start of plain address text, so such a To
  // counts as corrupt, like a missing or empty one.
  if (!to || to->size() < 2 || (*to)[1] >= 0x80 || !ReadAddressText(to->data() + 1, to->data() + to->size(), recipient) ||
      recipient.empty())
    s.status = FormatCorrupt(s.version);
  if (!s.localSystem) recipient = std::string(WithoutSuffix(recipient));
  std::vector<uint8_t> report;
  Field type = Find(pdu, size, core::kMMSFieldMessageType), version = Find(pdu, size, core::kMMSFieldVersion);
  Field id = Find(pdu, size, core::kMMSFieldMessageId), from = Find(pdu, size, core::kMMSFieldFrom);
  if (!type || !version || !id || !from || !to) s.status = FormatCorrupt(s.version);
  std::string messageId = TextOf(id);
  // The report is built anew instead of passed on as posted, so fields not named here are dropped.
  if (!s.status) {
    Put(report, type);
    Put(report, version);
    // The id the client knows may stand for another one; when an original is found, the report and
    // its delivery both use that.
    std::string original = GetOriginalMessageID(messageId);
    if (!original.empty()) messageId = original;
    PutText(report, core::kMMSFieldMessageId, messageId);
    Put(report, to);
    Put(report, from);
    // These fields are optional: Put skips those that are absent, and the report still goes out.
    for (uint8_t code : {0x9B, 0xB7, 0xB8, 0xB9}) Put(report, Find(pdu, size, code));
  }
  if (s.identified && !s.status) {
    s.recipients.assign(1, recipient);
    PrepareReport(s, *settings, s.account);
    // Copied to get a terminated string that ends with the headers, as the callout takes no
    // length.
    std::string head(req.text, req.headerLength);
    // Comes after PrepareReport, so the callout judges the converted and routed recipient and the
    // final sender, not the posted ones.
    Verdict pre = PreAuthorizeMMSRecipients("MMSReadReport", s.account.c_str(), s.recipients, 1, 0,
                                            s.sender.c_str(), head.c_str());
    if (pre.allowed)
      DeliverReport(s, req, report.data(), report.size(), messageId);
    else
      core::WriteDebugLogF(kTag, "read report refused: %s", pre.reason.c_str());
  }
  SendEmptyMMSReply(req);
}

void HandleEAIFDeliveryReport(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size) {
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  MMSRequestTarget target = ParseMMSRequestTarget(req.text, req.headerLength, true);
  s.options = std::move(target.options);
  // The last argument limits identification to service providers, so a subscriber's login cannot
  // post delivery reports.
  IdentifyMMSRequest(s, req, target, true);
  // Clients above version 1.0 get the permanent failure code, 1.0 clients the older unspecified
  // one.
  uint8_t failure = s.version > 0x90 ? mms_status::kPermanentFailure : mms_status::kUnspecified;
  Field type = Find(pdu, size, core::kMMSFieldMessageType), version = Find(pdu, size, core::kMMSFieldVersion);
  Field id = Find(pdu, size, core::kMMSFieldMessageId), to = Find(pdu, size, core::kMMSFieldTo);
  if (!type || !version || !id) s.status = FormatCorrupt(s.version);
  std::string localId = TextOf(id);
  if (!s.status) {
    char buffer[kSqlTextSize] = {};
    bool mapped = false;
    // The lookup is optional and may be unbound. The buffer is both input and output, so the id
    // must leave room for its NUL; a longer id skips this step.
    if (Tobrin.sqlMMSRemoteIDGet && localId.size() < sizeof buffer) {
      std::memcpy(buffer, localId.data(), localId.size());
      // An id that comes back unchanged does not count as mapped, which lets the tracking index
      // below have a try.
      mapped = Tobrin.sqlMMSRemoteIDGet(buffer) && localId != buffer;
      if (mapped) localId = buffer;
    }
    if (!mapped) {
      if (std::optional<std::string> tracked = FindMM7MessageIDTracking(localId)) localId = *tracked;
    }
    char sender[kSqlTextSize] = {}, route[kSqlTextSize] = {};
    if (Tobrin.sqlMMSLocalIDGet && Tobrin.sqlMMSLocalIDGet(localId.c_str(), sender, route) && sender[0]) {
      core::WriteDebugLogF(kTag, "Remote Message ID %s matches local Message ID %s", localId.c_str(), route);
      // The report travels back to whoever sent the message, so the sender found for the id
      // becomes the recipient.
      s.recipients.assign(1, sender);
    } else {
      core::WriteDebugLogF(kTag, "Message ID %s not found in MMS Message ID tracking database", localId.c_str());
      // Without a known sender there is nobody to report to; the status keeps the report from
      // being delivered.
      s.status = failure;
    }
  }
  if (!to || !Find(pdu, size, core::kMMSFieldDate) || !Find(pdu, size, core::kMMSFieldStatus)) {
    // An earlier status is kept, so a failed id lookup is not overwritten by the format error.
    if (!s.status) s.status = FormatCorrupt(s.version);
  } else {
    // The To of a delivery report names the party the message went to, so it becomes the sender
    // shown to the original sender.
    std::string reportSender = TextOf(to);
    if (reportSender.size() > kMMSSenderMax) reportSender.resize(kMMSSenderMax);
    s.sender = reportSender;
  }
  if (s.identified && !s.status) {
    PrepareReport(s, *settings, s.account);
    // Unlike a read report, the PDU goes on as posted; the resolved id travels beside it in the
    // delivery.
    DeliverReport(s, req, pdu, size, localId);
  }
  SendEmptyMMSReply(req);
}

// Turns a message URL into a store id of the form "YYYYMMDD/HH/XXXXXXXX", or an empty string. File
// paths are built from the result, so only digits, hex digits and the two slashes may get through.
std::string StoredMessageIdOfURL(const std::string& url) {
  if (url.size() < 7 || strncasecmp(url.c_str(), "http://", 7) != 0) return {};
  size_t hostEnd = url.find_first_of(":/?", 7);
  if (hostEnd == std::string::npos) return {};
  std::string host = url.substr(7, hostEnd - 7);
  char ip[100] = {};
  MMSCIniGetProfileString("MMSC", "IPAddress", "", ip, sizeof ip);
  // An empty host is refused first, because an unset IPAddress reads as "" and would otherwise
  // match it.
  if (host.empty() || (strcasecmp(host.c_str(), GetMMSCHostName().c_str()) != 0 && strcasecmp(host.c_str(), ip) != 0))
    return {};
  size_t slash = url.find('/', hostEnd);
  if (slash == std::string::npos) return {};
  // The loop runs only when a colon follows the host, and then wants digits up to the slash:
  // ":80/" passes, ":8a/" does not.
  for (size_t i = hostEnd + 1; hostEnd < slash && url[hostEnd] == ':' && i < slash; ++i)
    if (url[i] < '0' || url[i] > '9') return {};
  // Without a query, find gives npos and the huge count is cut by substr to the rest of the URL.
  std::string path = url.substr(slash + 1, url.find('?', slash) - slash - 1);
  auto hex8 = [](std::string_view t) {
    if (t.size() != 8) return false;
    for (char c : t)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  std::string id;
  // The long form, 24 characters such as "20240105/09/0012abcd.MMS"; dropping the extension leaves
  // the 20 of the id.
  if (path.size() == 24 && strcasecmp(path.c_str() + 20, ".MMS") == 0 && path[8] == '/' && path[11] == '/' &&
      IsAllDigits(path.substr(0, 8)) && IsAllDigits(path.substr(9, 2)) && hex8(std::string_view(path).substr(12, 8))) {
    id = path.substr(0, 20);
  } else if (path.size() == 13 && std::isxdigit(static_cast<unsigned char>(path[0])) &&
             std::isxdigit(static_cast<unsigned char>(path[1])) && hex8(std::string_view(path).substr(5, 8))) {
    int month = core::HexDigitValue(path[2]);
    int day = GetBase62DigitValue(path[3]), hour = GetBase62DigitValue(path[4]);
    // The characters for month, day and hour were not checked before, so this range test also
    // catches those that are no digits at all.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d/%02d/", 2000 + std::stoi(path.substr(0, 2), nullptr, 16), month,
                  day, hour);
    id = text + path.substr(5, 8);
  } else {
    return {};
  }
  // The first 12 characters are digits and slashes; raising the hex part makes both URL forms
  // yield the same id.
  for (size_t i = 12; i < id.size(); ++i) id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
  return id;
}

// Writes a send request that takes its recipients from the forward and its content from the stored
// message. On false, out may already hold part of a PDU and must not be used.
bool RebuildForwardFrom(MMSRequestState& s, const uint8_t* fwd, size_t size, const std::vector<uint8_t>& stored,
                        uint32_t now, std::vector<uint8_t>& out) {
  const uint8_t* m = stored.data();
  size_t msize = stored.size();
  Field type = Find(m, msize, core::kMMSFieldMessageType);
  if (!type || type->size() < 2) {
    core::WriteDebugLog(kTag, "Forwarded message missing message type header");
    s.status = mms_status::kPermanentMessageNotFound;
    return false;
  }
  // 0x84 is the type of a message as handed to a recipient; other stored PDUs are refused as not
  // found.
  if ((*type)[1] != 0x84) {
    core::WriteDebugLog(kTag, "Forwarded message is not in m-retrieve-conf format");
    s.status = mms_status::kPermanentMessageNotFound;
    return false;
  }
  // Type, transaction id and version have to lead the PDU in this order.
  out = {0x8C, 0x80};
  Field tid = Find(fwd, size, core::kMMSFieldTransactionId);
  if (tid) out.insert(out.end(), tid->begin(), tid->end());
  else out.insert(out.end(), {0x98, 'n', 'i', 'l', 0});
  // The last three octets are a From without an address, asking the relay to insert it. The stored
  // sender moves to the previously-sent-by field below.
  out.insert(out.end(), {0x8D, s.version, 0x89, 0x01, 0x81});
  // The forward's recipients, then the stored message's kept fields.
  for (const uint8_t* p = fwd; p < fwd + size && *p != core::kMMSFieldContentType;) {
    // An octet below 0x80 cannot be a header code here, so the scan jumps to the end rather than
    // misread what follows.
    const uint8_t* next = *p >= 0x80 ? core::SkipWSPValue(p + 1, fwd + size) : fwd + size;
    if (*p == core::kMMSFieldBcc || *p == core::kMMSFieldCc || *p == core::kMMSFieldTo) out.insert(out.end(), p, next);
    p = next;
  }
  unsigned count = 0;
  const uint8_t* p = m;
  const uint8_t* end = m + msize;
  while (p < end && *p != core::kMMSFieldContentType) {
    const uint8_t* next = *p >= 0x80 ? core::SkipWSPValue(p + 1, end) : end;
    uint8_t code = *p;
    // Only these fields survive from the stored message; its To and Cc are dropped, so a forward
    // does not go to the first recipients again.
    if (code == 0x8A || code == 0x8F || code == 0x96 || code == kPreviouslySentBy || code == kPreviouslySentDate)
      out.insert(out.end(), p, next);
    // Counts the earlier forwards, since the new entry must carry the next number.
    if (code == kPreviouslySentBy) ++count;
    p = next;
  }
  // The scan stops at the content type, so reaching the end means there is none and no body could
  // be attached.
  if (p >= end) {
    core::WriteDebugLog(kTag, "Could not locate content-type header in forwarded message");
    s.status = mms_status::kPermanentFormatCorrupt;
    return false;
  }
  Field from = Find(m, msize, core::kMMSFieldFrom);
  // At the limit, or without a sender address, the message is still forwarded, just without a new
  // entry in its history.
  if (count < kMaxPreviouslySentBy && FromWithAddress(from)) {
    // Value-length, 0x80 token -> Value-length, forward number, address.
    const uint8_t* v = from->data() + 1;
    const uint8_t* vend = from->data() + from->size();
    const uint8_t* token = v;
    // After 31 the length follows in octets whose top bit is set on all but the last; the loop
    // passes those and the increment passes the last one.
    if (*token == 31) {
      ++token;
      while (token < vend && (*token & 0x80)) ++token;
      ++token;
    } else {
      ++token;
    }
    // The bounds test comes first because a malformed length can carry token to or past the end of
    // the field.
    if (token < vend && *token == 0x80) {
      out.push_back(kPreviouslySentBy);
      // The length is copied unchanged, as one octet, the token, is replaced by one octet, the
      // number. A first forward turns 89 05 80 41 42 43 00 into A0 05 81 41 42 43 00.
      out.insert(out.end(), v, token);
      out.push_back(static_cast<uint8_t>(0x80 | (count + 1)));
      out.insert(out.end(), token + 1, vend);
      uint8_t date[16];
      size_t n = 0;
      core::EncodeWSPLongInteger(now, date, n);
      // Keeps the length below 31, where a single octet is enough. It counts the number octet as
      // well: a date of five octets gets length 6.
      if (n >= 1 && n <= 9) {
        out.insert(out.end(), {kPreviouslySentDate, static_cast<uint8_t>(n + 1), static_cast<uint8_t>(0x80 | (count + 1))});
        out.insert(out.end(), date, date + n);
      }
    }
  }
  // p still points at the content type, so that header and the whole body are copied untouched.
  out.insert(out.end(), p, end);
  return true;
}

bool RebuildForward(MMSRequestState& s, const uint8_t* fwd, size_t size, std::vector<uint8_t>& out) {
  Field location = Find(fwd, size, core::kMMSFieldContentLocation);
  if (!location) {
    core::WriteDebugLog(kTag, "Forward request missing content-location header");
    s.status = mms_status::kPermanentMessageNotFound;
    return false;
  }
  std::string url = TextOf(location);
  std::string id = StoredMessageIdOfURL(url);
  std::vector<uint8_t> stored;
  bool recipient = false;
  // Only an identified MMSC user can forward: the account is empty for unidentified requests and
  // for the local system, and providers are shut out by name.
  if (!id.empty() && !s.account.empty() && !s.vasp && !s.localSystem) {
    std::string value;
    std::string record = StoreRecordPath(id);
    // What matters is whether the account has an entry among the message's recipients; the value
    // read is not used.
    recipient = ini::GetString(record, "Recipient Status", EscapeINIKey(s.account), value);
    ini::Forget(record);
  }
  if (recipient) {
    std::string data;
    if (osf::ReadWholeFile(StoreFilePath(id, "MMS"), data)) stored.assign(data.begin(), data.end());
  }
  // A foreign URL, a requester who was no recipient and an unreadable or empty file all end here
  // with the same status, so the answer does not tell which it was.
  if (stored.empty()) {
    core::WriteDebugLogF(kTag, "Unable to retrieve message %s", url.c_str());
    s.status = mms_status::kPermanentMessageNotFound;
    return false;
  }
  // The time is passed in, so the rebuilt PDU depends on the arguments alone.
  return RebuildForwardFrom(s, fwd, size, stored, static_cast<uint32_t>(WallClockSeconds()), out);
}

}  // namespace mmsc
