// mm7_server: one MM7 request from a service provider or peer centre (see
// the header).
#include "mmsc/vasp/mm7_server.h"

#include <string.h>
#include <strings.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "core/util/xml_tags.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mm7_ids.h"
#include "mmsc/core/mm7_mime.h"
#include "mmsc/core/mm7_xml.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/vasp_login.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/store/store_id.h"
#include "mmsc/vasp/mm7_account.h"
#include "mmsc/vasp/mm7_pdu.h"
#include "mmsc/vasp/mm7_response.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace mmsc {

namespace {

// Serves one MM7 request from login to answer. Admit checks transport and account and answers
// refusals itself; after that the handlers only fill call.reply, and Serve sends a single document
// from it. Plain XML carries delivery and read reports, while multipart requests are split, their
// dialect recognised, their recipients routed and authorised, and the content turned into a PDU
// for DeliverMMSMessage. An error text in the reply marks failure, so each handler stops as soon
// as it sets one.
constexpr const char* kTag = "ProcessMM7Request";
// Bounds the user name and the password alike; the buffers add one byte for the terminator.
constexpr size_t kCredentialMax = 250;
constexpr size_t kBoundaryMax = 150;

// One request being served.
struct MM7Call {
  // Held by reference, and text below points into the same request, so a call must not outlive the
  // request it serves.
  WebRequest& req;
  // Sharing ownership keeps this one settings object alive until the answer is sent, so that all
  // steps of a request work with the same settings.
  std::shared_ptr<const MMSCSettings> settings;
  std::string account;
  std::string accountText;  // "VASP:<account>"
  VASPUserRecord record{};
  MM7AccountConfig config;
  MM7Reply reply;
  std::string_view text;  // the whole request
};

// Size is the longest value wanted, with one more byte allocated for the terminator. Blanks are
// cut on both sides, so a value of blanks alone counts as not set.
std::string MMSCValue(const char* key, const char* def, int size) {
  std::vector<char> buf(static_cast<size_t>(size) + 1);
  MMSCIniGetProfileString("MMSC", key, def, buf.data(), size);
  std::string value(buf.data());
  core::TrimTrailingWhitespace(value);
  size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}

// Drops control characters instead of replacing them, so a CR LF in an address cannot start a new
// line later on. Bytes from 0x80 up stay, which leaves UTF-8 whole.
std::string WithoutControls(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return out;
}

struct Credentials {
  std::string user, password;
};

// Basic, else "/mm7/<account>=<password>" of the request line.
Credentials ReadCredentials(const WebRequest& req) {
  char user[kCredentialMax + 1] = {};
  char password[kCredentialMax + 1] = {};
  GetBasicAuthCredentials(req.text, user, sizeof user, password, sizeof password);
  Credentials c{user, password};
  memset(password, 0, sizeof password);
  if (!c.user.empty()) return c;
  // Without a Basic user name, a password found there is discarded too; user and password come
  // from the same source.
  c.password.clear();
  std::string_view t(req.text, req.headerLength);
  size_t i = 0;
  while (i < t.size() && static_cast<unsigned char>(t[i]) > 0x20) ++i;
  while (i < t.size() && t[i] == ' ') ++i;
  // "POST /mm7/acme=secret HTTP/1.1" is read thus: the method and blanks are skipped, then "/mm7"
  // and a slash, and the runs give "acme" and "secret". The "/mm7" is optional, so "/acme=secret"
  // gives the same result.
  if (t.size() - i >= 4 && strncasecmp(t.data() + i, "/mm7", 4) == 0) i += 4;
  if (i < t.size() && t[i] == '/') ++i;
  // Reads up to a stop character, a blank or a control character. The test for bytes above 0x20
  // must come before strchr, which would also find the terminator for a zero byte. An overlong run
  // is passed over in full, but only its first 250 characters are returned.
  auto run = [&](const char* stops) {
    size_t start = i;
    while (i < t.size() && static_cast<unsigned char>(t[i]) > 0x20 && !strchr(stops, t[i])) ++i;
    return std::string(t.substr(start, std::min(i - start, kCredentialMax)));
  };
  c.user = run("=?");
  if (i < t.size() && t[i] == '=') {
    ++i;
    c.password = run("/=?");
  }
  return c;
}

// Steps 1 to 4: transport, login, the account's settings. False when the
// answer has been sent.
bool Admit(MM7Call& call) {
  WebRequest& req = call.req;
  // A null session means a connection without TLS. This test precedes the login, so credentials
  // sent in the clear are not evaluated when TLS is required.
  if (!req.session && ini::IsYesText(MMSCValue("MM7SSLRequired", "No", 20).c_str())) {
    core::WriteDebugLog(kTag, "SSL/TLS is required for MM7 connections");
    SendMM7Forbidden(req, "SSL/TLS is required for MM7 connections");
    return false;
  }
  Credentials cred = ReadCredentials(req);
  VASPLogin login = CheckVASPLogin(VASPService::kMM7, req.peer, cred.user, cred.password);
  // Overwritten as soon as the login check has used it; nothing below needs the password.
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  // Answered with 403 and not 401, because other credentials are not what is missing: the account
  // may not be used from this address.
  if (login.outcome == VASPLogin::kNotAllowedFrom) {
    char reason[400];
    snprintf(reason, sizeof reason, "Access not allowed for account %s from IP address %s", login.account.c_str(),
             req.peer);
    core::WriteDebugLog(kTag, reason);
    SendMM7Forbidden(req, reason);
    return false;
  }
  if (login.outcome != VASPLogin::kAccepted) {
    core::WriteDebugLog(kTag, "Requesting authorisation credentials");
    SendMM7AuthRequired(req, login.outcome == VASPLogin::kHeld ? login.retryAfterSeconds : 0);
    return false;
  }
  // From here on the login is accepted; only then is login.record dereferenced and copied, so the
  // call does not depend on the login result any more.
  call.account = login.account;
  call.accountText = "VASP:" + login.account;
  call.record = *login.record;
  call.config = ReadMM7AccountConfig(login.account);
  call.reply.stripWhiteSpace = call.config.stripWhiteSpace;
  return true;
}

// Returns the first element found under one of the names. A missing and an empty element both give
// an empty string, so callers need only test for empty.
std::string Element(std::string_view xml, std::initializer_list<std::string_view> names, size_t size,
                    bool stripTags = false, bool decode = false) {
  std::string v = GetFirstXMLElementText(names, stripTags, xml, size).value_or("");
  // Decoding comes last, after the element has been cut out, so that an encoded "&lt;" cannot be
  // mistaken for the start of a tag.
  if (decode) DecodeXMLEntities(v);
  return v;
}

// The local id a report refers to: Tobrin's store, then the tracking
// index; an unknown id only when it has the local form itself.
std::optional<std::string> ResolveReportedId(const std::string& remote) {
  if (remote.empty()) return std::nullopt;
  // The store's lookup is optional and works in place: the buffer goes in with the remote id and
  // comes back with the local one. The strict comparison leaves room for the terminating zero.
  if (Tobrin.sqlMMSRemoteIDGet && remote.size() < kSqlTextSize) {
    char id[kSqlTextSize] = {};
    memcpy(id, remote.data(), remote.size());
    // An id that comes back unchanged counts as not found, and the tracking index is asked next.
    if (Tobrin.sqlMMSRemoteIDGet(id) && id[0] && remote != id) return std::string(id);
  }
  if (auto local = FindMM7MessageIDTracking(remote)) return local;
  if (IsLocalMessageIdForm(remote)) return remote;
  return std::nullopt;
}

void LogRecipients(const std::vector<std::string>& list) {
  if (!core::DebugLogWanted()) return;
  for (const std::string& r : list) core::WriteDebugLog("mm7 Recip", r.c_str());
}

// Routing, the pre-authorisation and DeliverMMSMessage of one report.
void DeliverReport(MM7Call& call, std::vector<std::string>& list, const std::string& reporter,
                   const std::string& localId, const char* type, const std::vector<uint8_t>& pdu) {
  // Routing works on the list in place, so it has to precede the authorisation, which must judge
  // the recipients that will really be used.
  ApplyRecipientRouting(*call.settings, call.accountText, list, reporter, "", 0);
  Verdict v = PreAuthorizeMMSRecipients(type, call.accountText.c_str(), list, 1, 0, reporter.c_str(), call.req.text);
  if (!v.allowed) {
    call.reply.error = v.reason.empty() ? "Message quota exceeded or invalid recipient" : v.reason;
    return;
  }
  MMSDelivery d;
  d.recipients = &list;
  d.account = call.accountText;
  d.sender = reporter;
  d.source = call.req.peer;
  d.messageNumber = core::GetSecureRandomID();
  // Both ids name the message reported on, while the message number above is a fresh one for this
  // delivery.
  d.localId = localId;
  d.referencedId = localId;
  // The delivery only borrows the bytes; the caller's vector has to live until DeliverMMSMessage
  // returns.
  d.pdu = pdu.data();
  d.pduSize = pdu.size();
  if (!DeliverMMSMessage(d)) call.reply.error = d.error.empty() ? "Error Delivering message" : d.error;
  LogRecipients(list);
}

// Step 6: DeliveryReportReq and ReadReplyReq as text/xml.
void HandlePlainSOAP(MM7Call& call, std::string_view xml) {
  MM7Reply& reply = call.reply;
  reply.transactionId = Element(xml, {"TransactionID", "Transaction-ID"}, 250, false, true);
  // Checked before the dialect is known, so this error goes out in the default submit form, as
  // RSErrorRsp with the transaction id "unknown".
  if (reply.transactionId.empty()) {
    reply.error = "Missing transaction id in request";
    return;
  }
  bool readReply = false;
  if (FindXMLElement("DeliveryReportReq", 0, xml)) {
    reply.dialect = MM7Dialect::kDeliveryReportReq;
  } else if (FindXMLElement("ReadReplyReq", 0, xml)) {
    reply.dialect = MM7Dialect::kReadReplyReq;
    readReply = true;
  } else {
    reply.error = "Unsupported MM7 transaction";
    return;
  }
  MM7ReportFields f;
  // Control characters are removed after decoding, so that any an entity stood for are caught as
  // well.
  f.sender = WithoutControls(Element(xml, {"Sender"}, 250, true, true));
  f.recipient = WithoutControls(Element(xml, {"Recipient"}, 150, true, true));
  std::string remote = Element(xml, {"MessageID"}, 250);
  // Undoes the escaping that BuildMM7Response applies for such accounts; the lookup needs the id
  // in the form in which it was issued.
  if (call.config.escapedIds) remote = UnescapeMM7MessageID(remote);
  f.status = Element(xml, {"MMStatus"}, 150);
  f.ids = {Element(xml, {"ApplicID"}, 100), Element(xml, {"ReplyApplicID"}, 100), Element(xml, {"AuxApplicInfo"}, 100)};
  std::optional<std::string> local = ResolveReportedId(remote);
  if (!local) {
    reply.error = "Unknown MessageID in request";
    core::WriteDebugLogF(kTag, "report for unknown message id %s refused", core::WithoutControlChars(remote).c_str());
    return;
  }
  f.messageId = *local;
  // The report travels back to the sender of the original message, its only recipient, while the
  // original recipient acts as the reporter.
  std::vector<std::string> list{MM7RecipientAddress(f.sender)};
  std::vector<uint8_t> pdu = readReply ? BuildMM7ReadRecInd(f) : BuildMM7DeliveryInd(f);
  DeliverReport(call, list, f.recipient, *local, readReply ? "MMSReadReport" : "MMSDeliveryReport", pdu);
}

// The parts of a multipart request: the SOAP (or PAP control) part and the
// content part.
struct MM7Parts {
  // Both views point into the request text; nothing is copied.
  std::string_view first;    // with its MIME headers
  std::string_view content;  // with its MIME headers
  size_t contentOffset = 0;  // in the request
};

// Finds the parameter anywhere in the header value, in any case. A quoted value runs to the same
// quote character, or to the end if that is missing; a bare one stops at ';' or a blank. Thus
// boundary="a;b" gives a;b, but boundary=a;b gives a.
std::string RequestBoundary(std::string_view contentType) {
  for (size_t i = 0; i + 9 <= contentType.size(); ++i) {
    if (strncasecmp(contentType.data() + i, "boundary=", 9) != 0) continue;
    size_t p = i + 9;
    std::string b;
    if (p < contentType.size() && (contentType[p] == '"' || contentType[p] == '\'')) {
      size_t e = contentType.find(contentType[p], p + 1);
      b = contentType.substr(p + 1, (e == std::string_view::npos ? contentType.size() : e) - p - 1);
    } else {
      size_t e = p;
      while (e < contentType.size() && contentType[e] != ';' && static_cast<unsigned char>(contentType[e]) > 0x20) ++e;
      b = contentType.substr(p, e - p);
    }
    return b.size() > kBoundaryMax ? b.substr(0, kBoundaryMax) : b;
  }
  return {};
}

// Comparing the first character before calling strncasecmp spares a call at most positions of a
// long request.
size_t FindNoCase(std::string_view hay, size_t from, std::string_view needle) {
  if (needle.empty() || from > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (core::ToLowerChar(hay[i]) == core::ToLowerChar(needle[0]) &&
        strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0)
      return i;
  }
  return std::string_view::npos;
}

size_t FindExact(std::string_view hay, size_t from, std::string_view needle) {
  if (from > hay.size()) return std::string_view::npos;
  // memmem works with lengths, so zero bytes in a binary attachment do not end the search as they
  // would with strstr.
  const void* at = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - hay.data()) : std::string_view::npos;
}

// Skips one line end at most, whether CR LF, CR or LF, so an empty line after it is kept.
size_t SkipCRLF(std::string_view t, size_t p) {
  if (p < t.size() && t[p] == '\r') ++p;
  if (p < t.size() && t[p] == '\n') ++p;
  return p;
}

// Step 7.1 and 7.2; the error text when the request is not split.
std::optional<MM7Parts> SplitParts(MM7Call& call, std::string_view contentType) {
  std::string boundary = RequestBoundary(contentType);
  if (boundary.empty()) {
    call.reply.error = "Multipart MIME boundary invalid or missing";
    return std::nullopt;
  }
  std::string delimiter = "--" + boundary;
  std::string_view t = call.text;
  // The search starts behind the HTTP header, so that nothing in the Content-Type line can be
  // taken for the first delimiter.
  size_t first = FindNoCase(t, call.req.headerLength, delimiter);
  if (first == std::string_view::npos) {
    call.reply.error = "Invalid MIME boundary";
    return std::nullopt;
  }
  size_t start = SkipCRLF(t, first + delimiter.size());
  size_t second = FindExact(t, start, delimiter);
  if (second == std::string_view::npos) {
    call.reply.error = "Closing MIME boundary not found";
    return std::nullopt;
  }
  size_t contentStart = SkipCRLF(t, second + delimiter.size());
  if (contentStart >= t.size()) {
    call.reply.error = "Second MIME content part not found";
    return std::nullopt;
  }
  // With only one part, the second delimiter was already the closing one; the search from behind
  // it finds nothing and the request ends here.
  size_t third = FindExact(t, contentStart, delimiter);
  if (third == std::string_view::npos) {
    call.reply.error = "Closing MIME boundary for second content part not found";
    return std::nullopt;
  }
  // The line end before a delimiter belongs to the delimiter.
  size_t contentEnd = third;
  // One LF and then one CR at most are removed: content that ends with CR LF CR LF before the
  // delimiter keeps the first pair, which is its own.
  if (contentEnd > contentStart && t[contentEnd - 1] == '\n') --contentEnd;
  if (contentEnd > contentStart && t[contentEnd - 1] == '\r') --contentEnd;
  MM7Parts p;
  p.first = t.substr(start, second - start);
  p.content = t.substr(contentStart, contentEnd - contentStart);
  p.contentOffset = contentStart;
  return p;
}

bool IsDeliverDialect(MM7Dialect d) {
  return d == MM7Dialect::kDeliverReq || d == MM7Dialect::kLowerDeliver || d == MM7Dialect::kMultiMediaDeliver;
}
bool IsMultiMediaDialect(MM7Dialect d) {
  return d == MM7Dialect::kMultiMediaDeliver || d == MM7Dialect::kMultiMediaSubmit;
}

// Step 7.4: the dialect named by the SOAP part; PAP when none is but a
// push-message is (its push id and address-value recipients read then).
void ReadDialect(MM7Call& call, std::string_view xml, std::vector<std::string>& list) {
  // The table is searched in order and the first element with content decides, so a request that
  // holds several of them takes the earlier entry.
  static constexpr struct {
    const char* element;
    MM7Dialect dialect;
  } kDialects[] = {
      {"DeliverReq", MM7Dialect::kDeliverReq},          {"deliverRequest", MM7Dialect::kLowerDeliver},
      {"submitRequest", MM7Dialect::kLowerSubmit},      {"MultiMediaDeliver", MM7Dialect::kMultiMediaDeliver},
      {"MultiMediaSubmit", MM7Dialect::kMultiMediaSubmit}, {"SubmitReq", MM7Dialect::kSubmitReq},
  };
  for (const auto& d : kDialects) {
    auto content = FindXMLElement(d.element, 0, xml);
    // An element that is present but empty does not settle the dialect; the search goes on with
    // the next name.
    if (content && !content->empty()) {
      call.reply.dialect = d.dialect;
      return;
    }
  }
  call.reply.dialect = MM7Dialect::kSubmitReq;
  // Addresses are gathered aside because an address tag proves nothing by itself; they join the
  // recipients only once a push-message has been seen.
  std::vector<std::string> addresses;
  bool pap = false;
  size_t pos = 0;
  for (std::string tag; !(tag = core::GetNextXMLTag(xml, pos)).empty();) {
    bool push = core::EqualNoCase(tag, "push-message");
    bool address = core::EqualNoCase(tag, "address");
    if (push) pap = true;
    if (push || address) {
      size_t i = core::XMLAttributesStart(xml, pos);
      std::string name, value;
      while (core::ReadXMLAttribute(xml, i, name, value)) {
        DecodeXMLEntities(value);
        if (push && core::EqualNoCase(name, "push-id")) call.reply.pushId = value.substr(0, 249);
        if (address && core::EqualNoCase(name, "address-value") && addresses.size() < kMM7MaxRecipients) {
          std::string_view a = value;
          // "WAPPUSH=+4712345/TYPE=PLMN" becomes "+4712345/TYPE=PLMN" before it is read as an
          // address. A bare "WAPPUSH=" is too short to be cut.
          if (a.size() > 8 && strncasecmp(a.data(), "WAPPUSH=", 8) == 0) a.remove_prefix(8);
          std::string r = MM7RecipientAddress(a);
          // A result that is empty or starts with "/TYPE=" has no number or name in front and is
          // dropped.
          if (!r.empty() && !r.starts_with("/TYPE=")) addresses.push_back(std::move(r));
        }
      }
    }
    pos += tag.size();
  }
  if (!pap) return;
  call.reply.dialect = MM7Dialect::kPAP;
  list.insert(list.end(), addresses.begin(), addresses.end());
}

// Step 7.9: the sender the message goes out with.
std::string ChooseSender(const MM7Call& call, std::string sender) {
  sender = WithoutControls(sender);
  // A sender that is neither a mail address nor a phone number survives only with AllowAlphaRecip;
  // otherwise it is cleared here, which lets the account's default take its place below.
  if (!sender.empty() && sender.find('@') == std::string::npos && !IsPhoneNumber(sender) &&
      !call.settings->AllowAlphaRecip)
    sender.clear();
  // The record's field is a fixed array that need not end with a zero when full, hence the bounded
  // length.
  std::string def(call.record.defaultSender, strnlen(call.record.defaultSender, sizeof call.record.defaultSender));
  // A forced sender needs a default to force: with forceSender set and no default, the request's
  // own sender stays. If both are empty the result is empty, and the PDU's From then carries no
  // address.
  if (sender.empty() || (call.record.forceSender && !def.empty())) sender = def;
  return sender;
}

// Step 7.9: the message fields of the SOAP part or the PAP content headers.
MM7SendFields ReadSendFields(const MM7Call& call, std::string_view xml, std::string_view papHeaders,
                             std::string& vaspId) {
  MM7SendFields f;
  if (call.reply.dialect == MM7Dialect::kPAP) {
    // Header values are cut to one less than the matching element sizes below, 249 against 250.
    auto h = [&](const char* name, size_t max) { return MIMEHeaderValue(papHeaders, name).value_or("").substr(0, max); };
    f.sender = h("From", 249);
    f.messageClass = h("X-Mms-Message-Class", 99);
    f.priority = h("X-Mms-Priority", 99);
    f.subject = h("Subject", 249);
    f.deliveryReport = h("X-Mms-Delivery-Report", 99);
    f.readReply = h("X-Mms-Read-Reply", 99);
  } else {
    // Only the MultiMedia dialects also accept the hyphenated element names.
    bool mm = IsMultiMediaDialect(call.reply.dialect);
    vaspId = Element(xml, {"VASPID"}, 150);
    // Tags inside the element are stripped because MM7 wraps the address in a child such as Number
    // or ShortCode.
    f.sender = Element(xml, {"SenderAddress", "Sender", "From"}, 250, true, true);
    f.messageClass = mm ? Element(xml, {"MessageClass", "Message-Class"}, 100) : Element(xml, {"MessageClass"}, 100);
    f.priority = Element(xml, {"Priority"}, 100);
    f.subject = Element(xml, {"Subject"}, 250, false, true);
    f.deliveryReport = mm ? Element(xml, {"DeliveryReport", "Delivery-Report"}, 100) : Element(xml, {"DeliveryReport"}, 100);
    f.readReply = mm ? Element(xml, {"ReadReply", "Read-Reply"}, 100) : Element(xml, {"ReadReply"}, 100);
    f.ids = {Element(xml, {"ApplicID"}, 100), Element(xml, {"ReplyApplicID"}, 100),
             Element(xml, {"AuxApplicInfo"}, 100)};
  }
  // Applied after both branches, so the account's sender rules hold for PAP and SOAP alike.
  f.sender = ChooseSender(call, f.sender);
  f.readReportAllowed = call.settings->EnableReadReceipt != 0;
  return f;
}

// Step 7.7: routing, quota check and pre-authorisation; false with the
// error set when refused.
bool AllowRecipients(MM7Call& call, std::vector<std::string>& list, const std::string& sender) {
  std::string autoBCC = MMSCValue("AutoBCC", "", 250);
  // Added before routing and counting, so the copy is routed, counted against the quota and
  // authorised like any other recipient. Its prefix keeps it out of the PDU's To and Cc fields.
  if (!autoBCC.empty()) list.push_back("BCC: " + autoBCC);
  uint32_t size = static_cast<uint32_t>(std::min<size_t>(call.text.size(), UINT32_MAX));
  ApplyRecipientRouting(*call.settings, call.accountText, list, sender, "", size);
  // Counted after routing, which may have changed the list; the quota applies to the final
  // recipients.
  auto count = static_cast<uint32_t>(list.size());
  // The quota comes first, and the pre-authorisation is asked only if it allows the message; v
  // then holds the verdict that decided, with its reason.
  Verdict v = CheckMMSAccountQuota(call.accountText.c_str(), count, true);
  if (v.allowed)
    v = PreAuthorizeMMSRecipients("MMSSend", call.accountText.c_str(), list, count, size, sender.c_str(),
                                  call.req.text);
  if (v.allowed) return true;
  call.reply.error = v.reason.empty() ? "Message quota exceeded or invalid recipient" : v.reason;
  return false;
}

// Step 7.11: a delivery report in the PAP form.
void HandlePAPDeliveryReport(MM7Call& call, std::string_view headers, std::vector<std::string>& list) {
  auto h = [&](const char* name, size_t max) { return MIMEHeaderValue(headers, name).value_or("").substr(0, max); };
  MM7ReportFields f;
  f.pap = true;
  // The To header names the recipient of the original message, who acts as the reporter here; the
  // report's own addressee comes from the control part's list.
  f.recipient = WithoutControls(h("To", 249));
  f.status = h("X-MMS-Status", 49);
  std::optional<std::string> local = ResolveReportedId(h("Message-ID", 249));
  if (!local) {
    call.reply.error = "Unknown MessageID in request";
    return;
  }
  f.messageId = *local;
  if (list.empty()) {
    call.reply.error = "No valid recipients";
    return;
  }
  // A report goes to one originator only, so further addresses are dropped before the PDU is built
  // and routing starts.
  list.resize(1);
  std::vector<uint8_t> pdu = BuildMM7DeliveryInd(f);
  DeliverReport(call, list, f.recipient, *local, "MMSDeliveryReport", pdu);
}

// Compares the beginning only, so text after the type name does no harm. The length is tested
// first because the view need not end with a zero.
bool IsPAPMessageType(std::string_view type, const char* name) {
  return type.size() >= strlen(name) && strncasecmp(type.data(), name, strlen(name)) == 0;
}

// Steps 7.8 and 7.12: the message id, the m-send-req and its delivery.
void DeliverMessage(MM7Call& call, const MM7Parts& parts, MM7SendFields& f, std::vector<std::string>& list,
                    const std::string& vaspId) {
  // Conversion comes before the new id is drawn, so content that cannot be converted uses up no
  // message id.
  WSPConversion content = ConvertMIMEEntityToWSP(parts.content, f.ids.replyApplicID, f.ids.applicID);
  if (!content.entity) {
    call.reply.error = content.error;
    return;
  }
  MMSCMessageId id = NewMMSCMessageId();
  char transaction[16];
  // Eight digits with leading zeros: the number 0x1A2B gives "00001A2B", which fits the buffer
  // with its terminator.
  snprintf(transaction, sizeof transaction, "%08X", id.number);
  f.transactionId = transaction;
  f.messageId = ExternalMessageId(id.localId);
  // The PDU is built from the list after routing, and it has to stay in scope because d holds only
  // a pointer to it.
  std::vector<uint8_t> pdu = BuildMM7SendReq(f, list, *content.entity);
  MMSDelivery d;
  d.recipients = &list;
  d.account = call.accountText;
  d.sender = f.sender;
  d.source = call.req.peer;
  d.submittedBy = vaspId;
  d.messageNumber = id.number;
  d.localId = id.localId;
  d.referencedId = f.messageId;
  d.pdu = pdu.data();
  d.pduSize = pdu.size();
  if (DeliverMMSMessage(d)) {
    // The id is taken from d after the call, not from the one drawn above.
    call.reply.messageId = ExternalMessageId(d.localId);
  } else {
    call.reply.error = d.error.empty() ? "Error Delivering message" : d.error;
  }
  LogRecipients(list);
}

// Step 7: SOAP with attachment, or the PAP form.
void HandleMultipart(MM7Call& call, std::string_view contentType) {
  std::optional<MM7Parts> parts = SplitParts(call, contentType);
  if (!parts) return;
  std::string_view xml = parts->first.substr(MIMEHeaderBlockLength(parts->first));
  // A request whose XML stands on one line gets an answer on one line, even if the account does
  // not ask for it. Blank lines after the first do not count: XML followed only by CR LF is still
  // one line, while a second line with text is not.
  if (!call.config.stripWhiteSpace) {
    size_t lineEnd = xml.find_first_of("\r\n");
    bool oneLine = lineEnd == std::string_view::npos ||
                   xml.find_first_not_of(" \t\r\n", lineEnd) == std::string_view::npos;
    if (oneLine) call.reply.stripWhiteSpace = true;
  }
  MM7Reply& reply = call.reply;
  // Read before anything below can be refused, so that those errors carry the peer's transaction
  // id; a request that could not be split is answered with "unknown".
  reply.transactionId = Element(xml, {"TransactionID", "Transaction-ID"}, 250, false, true);
  std::vector<std::string> list;
  ParseMM7Recipients(xml, list);
  // Has to follow the SOAP recipients, since it may append PAP addresses, and precede the default
  // recipient, which depends on the dialect.
  ReadDialect(call, xml, list);
  if (list.empty() && IsDeliverDialect(reply.dialect) && !call.config.defaultRecipient.empty())
    list.push_back(call.config.defaultRecipient);
  int64_t limit = call.settings->MMSMessageSizeLimit;
  // Counts from the start of the content part to the end of the request, including the part's
  // headers and the closing delimiter. With 10,500 bytes, an offset of 1,500 and a limit of 9,000
  // the message just passes. A limit of 0 or less means none.
  if (limit > 0 && static_cast<int64_t>(call.text.size() - parts->contentOffset) > limit) {
    reply.error = "Message exceeds maximum allowed size";
    core::WriteDebugLog(kTag, reply.error.c_str());
    return;
  }
  if (list.empty()) {
    reply.error = "No valid recipients";
    core::WriteDebugLog(kTag, reply.error.c_str());
    return;
  }
  std::string_view papHeaders = parts->content.substr(0, MIMEHeaderBlockLength(parts->content));
  std::string vaspId;
  MM7SendFields f = ReadSendFields(call, xml, papHeaders, vaspId);
  if (reply.dialect == MM7Dialect::kPAP) {
    std::string type = MIMEHeaderValue(papHeaders, "X-MMS-Message-Type").value_or("");
    // A delivery report leaves here, before AllowRecipients: DeliverReport does its own routing
    // and authorisation, and neither the quota nor the automatic BCC applies.
    if (IsPAPMessageType(type, "m-delivery-ind")) {
      HandlePAPDeliveryReport(call, papHeaders, list);
      return;
    }
    if (!IsPAPMessageType(type, "m-send-req") && !IsPAPMessageType(type, "m-deliver-req")) {
      reply.error = "Unsupported Logica PAP request";
      core::WriteDebugLog(kTag, reply.error.c_str());
      return;
    }
  }
  if (!AllowRecipients(call, list, f.sender)) return;
  DeliverMessage(call, *parts, f, list, vaspId);
}

// Step 5 and the answer.
void Serve(MM7Call& call) {
  WebRequest& req = call.req;
  if (strncasecmp(req.text, "POST ", 5) != 0) {
    call.reply.error = "HTTP GET not supported on MM7 interface";
  } else {
    char contentType[1024] = {};
    if (!core::GetHeaderValue(req.text, "Content-Type:", contentType, sizeof contentType)) {
      // Errors found at this level leave the reply's dialect at its default, so they go out in the
      // REL-5/6 submit form with status 500.
      call.reply.error = "Missing Content-type header";
    } else if (strncasecmp(contentType, "multipart/", 10) == 0) {
      HandleMultipart(call, contentType);
    } else if (strncasecmp(contentType, "text/xml", 8) == 0) {
      // The offset is limited because substr throws when it lies beyond the end; the view is then
      // empty, and the missing transaction id is reported.
      HandlePlainSOAP(call, call.text.substr(std::min(req.headerLength, call.text.size())));
    } else {
      call.reply.error = "Unsupported content type in request";
    }
  }
  if (!call.reply.error.empty())
    core::WriteDebugLogF(kTag, "MM7 request from %s refused: %s", req.peer, call.reply.error.c_str());
  SendMM7Response(req, BuildMM7Response(call.reply, call.config));
}

}  // namespace

void ProcessMM7Request(WebRequest& request) {
  // The initialisers follow the order of the members of MM7Call, so a new member must be matched
  // here. The text is given its length explicitly, since an attachment may contain zero bytes.
  MM7Call call{request, CurrentMMSCSettings(), {}, {}, {}, {}, {}, std::string_view(request.text, request.length)};
  // When Admit returns false the answer has already gone out; sending another would put a second
  // response on the connection.
  if (!Admit(call)) return;
  Serve(call);
}

}  // namespace mmsc
