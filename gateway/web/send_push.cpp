// send_push: binary push delivery and the WAP push kinds (see send_push.h).
#include "gateway/web/send_push.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/accounting.h"
#include "core/credit.h"
#include "core/ip_patterns.h"
#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/ppg_queue.h"
#include "core/queue_create.h"
#include "core/quota.h"
#include "core/request_params.h"
#include "core/util/code_page.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "core/wap/wap_push.h"
#include "core/wap/wbxml_frame.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_recipients.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Builds binary WAP pushes and sends them by SMS, by datagram or through a push proxy gateway.
// Each Submit method for a push kind turns request parameters into one string of hex digits and
// passes it, with a BinaryPushKind, to SubmitBinaryPush. There the length and the admission are
// checked, the push is cut into parts with port and concatenation headers, and the recipients are
// worked through, with a divert callback picking out those not reached by SMS. NUL characters must
// be refused before a push is built, because the strings inside it end at a zero octet.
constexpr size_t kMaxRecordData = 4095;  // Data of a one-part form A record
// The same pair of ports stands in the header "0605040B8423F0" used for accounting: 0B84 is 2948
// and 23F0 is 9200.
constexpr unsigned kIPNotifyPort = 2948;
constexpr unsigned kIPNotifySourcePort = 9200;

// Keeps the low octet only, so a reference number of 300 (012C) is written as "2C".
void AppendHex(std::string& out, unsigned byte) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", byte & 0xFF);
  out += buf;
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) AppendHex(out, c);
}

// The request parameter, or empty; refused (false) when its raw form
// carries a NUL, which would cut the WBXML string it becomes.
struct Param {
  std::string value;
  bool present = false;
};
// Reads at most width characters. A decoded NUL would end the value here without a trace, which is
// why HasEncodedNUL searches the raw request instead.
Param ReadParam(WebRequestContext& ctx, const char* name, size_t width) {
  std::vector<char> buf(width + 1, '\0');
  Param out;
  out.present = GetRequestParameter(ctx.request.data, name, buf.data(), buf.size()) != 0;
  out.value = buf.data();
  return out;
}

// "%00" written as a parameter value of name anywhere in the request.
bool HasEncodedNUL(const char* request, const char* name) {
  std::string key = std::string(name) + "=";
  // Goes on one character after each hit, so a parameter given several times is checked each time.
  // The key also matches as the tail of a longer name.
  for (const char* at = FindStringNoCase(request, key.c_str()); at; at = FindStringNoCase(at + 1, key.c_str())) {
    for (const char* v = at + key.size(); *v && *v != '&' && *v != ' ' && *v > 0x1F; ++v) {
      // The tests run left to right and stop at the terminator, so a "%" at the very end does not
      // read past the request.
      if (v[0] == '%' && v[1] == '0' && v[2] == '0') return true;
    }
  }
  return false;
}

// True means the error page has already been sent, and the caller must return without another
// reply.
bool RefuseNULs(WebRequestContext& ctx, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (HasEncodedNUL(ctx.request.data, n)) {
      SendInvalidParameterPage(ctx, std::string("A NUL character is not allowed in ") + n);
      return true;
    }
  }
  return false;
}

std::string WithScheme(std::string url) {
  TrimTrailingWhitespace(url);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  return url;
}

// The push body: without transaction id, PDU type, header length and
// headers.
std::string PushBodyHex(const std::string& push) {
  if (push.size() < 6) return "";
  unsigned headerLength = static_cast<unsigned>(std::strtoul(push.substr(4, 2).c_str(), nullptr, 16));
  // Positions are in hex digits: 6 for the three leading octets, then 2 per header octet. A header
  // length of 05 puts the body at digit 16; a push that ends there gives an empty body.
  size_t at = 6 + 2 * static_cast<size_t>(headerLength);
  return at < push.size() ? push.substr(at) : "";
}

// The push's body (the WSP header stripped) for the push proxy gateway.
bool QueuePPGPush(const std::string& recipient, const std::string& push, const BinaryPushKind& kind) {
  return WritePPGQueueFile(recipient, kind.ppgContentType, kind.ppgApplicationId, PushBodyHex(push));
}

// The PPG branch's logs and charges for one recipient.
void AccountPPGPush(WebRequestContext& ctx, SendParameters& p, uint32_t i, const std::string& recipient,
                    const std::string& push, const BinaryPushKind& kind) {
  const char* user = ctx.userName;
  WriteSMSWebLog(ctx.clientAddress, user, "", kind.typeText, recipient.c_str(), 0, 0, 0, "", "", "");
  // An anonymous request gets the web log entry only; user log, accounting and credit need an
  // account.
  if (!user[0]) return;
  WriteUserSMSLog(user, "WAPPush", recipient.c_str(), ctx.clientAddress, "", kind.typeText, 1, 0, 0,
                  kind.ppgContentType.c_str(), push.c_str(), p.sender.c_str());
  const uint8_t dcs = static_cast<uint8_t>(CurrentSettings()->BinaryDCS);
  AccountingMessage msg = SendAccountingMessage(ctx, p, 1, 0, dcs, "0605040B8423F0", push);
  msg.recipient = recipient;
  msg.route = RecipientRoute(p, i);
  AccountingNotice notice;
  // Charges and user data are lists parallel to the recipients, so i must be the recipient's
  // position in the request; a missing entry counts as empty.
  const char* charge = StringListGet(p.charges, i);
  const char* data = StringListGet(p.userData, i);
  notice.routeCharge = charge ? charge : "";
  notice.userData = data ? data : "";
  std::string route;
  SMSAccountingCallback("SMSSend", msg, notice, &route);
  std::string reason;
  ChargeUserCredit(ctx.userState, user, &reason, GetRecipientRouteCharge(i, p.charges), kCreditDebit);
  ++p.quotaCounted;  // settled with the request's files
}

}  // namespace

// Decodes up to limit octets and stops at the first character that is not a hex digit. A single
// digit left over becomes an octet of its own: "0A1" gives 0A 01. True means the datagram was
// handed to the network, not that it arrived.
bool SendIPNotifyPush(const char* address, const std::string& push, size_t limit) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < push.size() && bytes.size() < limit && IsHexDigit(push[i]); i += 2) {
    unsigned v = static_cast<unsigned>(HexDigitValue(push[i]));
    if (i + 1 < push.size() && IsHexDigit(push[i + 1])) v = v * 16 + static_cast<unsigned>(HexDigitValue(push[i + 1]));
    bytes.push_back(static_cast<uint8_t>(v));
    // Without this the step of 2 would jump over the bad character and decoding would resume
    // behind it.
    if (i + 1 < push.size() && !IsHexDigit(push[i + 1])) break;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kIPNotifySourcePort);
  // Another request may hold the port; the datagram then leaves from any.
  (void)::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kIPNotifyPort);
  // An address that is not dotted IPv4 fails here, so nothing is sent; the socket is closed in
  // both cases.
  bool ok = ::inet_pton(AF_INET, address, &to.sin_addr) == 1 &&
            ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
  ::close(s);
  return ok;
}

// Lengths here are in hex digits, two per octet. The outcome's admitted flag stays false on each
// early return, and delivered counts recipients, not parts.
BinaryPushOutcome SubmitBinaryPush(WebRequestContext& ctx, SendParameters& p, const std::string& push,
                                   const BinaryPushKind& kind) {
  BinaryPushOutcome outcome;
  const auto settings = CurrentSettings();
  const unsigned B = settings->MaxSMSSegmentLengthBinary ? settings->MaxSMSSegmentLengthBinary : 140;
  const bool ref16 = settings->ConcatRef16Bit != 0;
  const uint8_t dcs = static_cast<uint8_t>(settings->BinaryDCS);
  const size_t length = push.size();
  // Each part gives up 12 octets to its header, 13 with a 16-bit reference, which is 24 or 26
  // digits. The result is even, so no octet is split between parts.
  const size_t width = 2 * B - (ref16 ? 26 : 24);
  size_t partCount = 1;
  // A lone part needs only 7 header octets, 14 digits, so with B = 140 up to 266 digits go
  // unsplit. A push of 300 digits with an 8-bit reference gives 299 / 256 + 1 = 2 parts of 256 and
  // 44.
  if (!settings->SendLongMessagesAsIs && length > 2 * B - 14) partCount = (length - 1) / width + 1;
  if (partCount == 1 && length > kMaxRecordData) {
    std::string text = "The push is too long to send as one message (" + std::to_string(length) +
                       " hexadecimal characters; at most 4095)";
    // With submitReply the page is sent here; otherwise the text is left in p.refusal for the
    // caller to report.
    if (kind.submitReply) {
      SendInvalidParameterPage(ctx, text);
    } else {
      p.refusal = text;
    }
    return outcome;
  }
  const std::string singleUDH = std::string("06") + kind.portElement;
  // Admission looks at the whole push, with the part count and the single-part header, before any
  // part is built. Anonymous requests skip it, as do local deliveries of kinds that are
  // localAware.
  if (ctx.userName[0] && !(kind.localAware && p.local)) {
    if (!CheckSubmissionAdmission(ctx, p, StringListCount(p.recipients), static_cast<uint32_t>(partCount), 1, 0, dcs,
                                  singleUDH, push)) {
      return outcome;
    }
  }
  outcome.admitted = true;
  PreparedMessage msg;
  msg.allowBulk = false;
  msg.admissionParts = static_cast<uint32_t>(partCount);
  for (size_t k = 0; k < partCount; ++k) {
    PreparedPart part;
    part.form = RecordForm::A;
    part.binary = 1;
    part.pid = 0;
    part.dcs = dcs;
    part.logType = kind.typeText;
    if (partCount == 1) {
      part.udh = singleUDH;
      part.data = push;
    } else {
      char tail[20];
      if (ref16) {
        std::snprintf(tail, sizeof tail, "0804%04X%02X%02X", kind.reference & 0xFFFF, static_cast<unsigned>(partCount),
                      static_cast<unsigned>(k + 1));
      } else {
        std::snprintf(tail, sizeof tail, "0003%02X%02X%02X", kind.reference & 0xFF, static_cast<unsigned>(partCount) & 0xFF,
                      static_cast<unsigned>(k + 1) & 0xFF);
      }
      // The first octet is the header length: 6 octets of port element plus 5 or 6 of
      // concatenation, so 0B or 0C. It must change with the size of portElement.
      part.udh = std::string(ref16 ? "0C" : "0B") + kind.portElement + tail;
      part.data = push.substr(k * width, width);
    }
    msg.parts.push_back(std::move(part));
  }
  const bool ppg = kind.ppg && !GetWAPPPGURL().empty();
  const bool ipNotifyUsers = RunState.IPNotifyUsers.load() != 0;
  // Captures locals by reference, so msg must not be used after this method returns. Both
  // diverting branches return true even when sending fails; a failure shows only in delivered not
  // being raised.
  msg.divert = [&](uint32_t i, const std::string& recipient) {
    char address[500];
    std::snprintf(address, sizeof address, "%s", recipient.c_str());
    // The datagram route is tried before the gateway: the recipient may itself be an IP address,
    // or have one registered if IPNotifyUsers is on. The lookup replaces the text in address.
    bool ip = IsValidIPAddress(address) != 0;
    if (!ip && ipNotifyUsers && !(kind.localAware && !p.localUser.empty())) {
      ip = GetIPNotifyAddress(recipient.c_str(), address, sizeof address) != 0;
    }
    if (ip) {
      if (SendIPNotifyPush(address, push, kind.datagramLimit)) ++outcome.delivered;
      WriteSMSWebLog(ctx.clientAddress, ctx.userName, recipient.c_str(), kind.typeText, recipient.c_str(), 0, 0, 0,
                     "", "", "");
      return true;
    }
    if (ppg) {
      if (QueuePPGPush(recipient, push, kind)) {
        AccountPPGPush(ctx, p, i, recipient, push, kind);
        ++outcome.delivered;
      }
      return true;
    }
    return false;
  };
  msg.submitReply = kind.submitReply;
  // The list may already hold entries from earlier in the request, so only its growth is added to
  // the diverted recipients counted above.
  const uint32_t listedBefore = StringListCount(ctx.submitted);
  SubmitToRecipients(ctx, p, msg);
  outcome.delivered += StringListCount(ctx.submitted) - listedBefore;
  return outcome;
}

void SubmitAdvancedWAPPush(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  Param contentType = ReadParam(ctx, "WAPPUSHADV_CONTENT_TYPE", 499);
  Param content = ReadParam(ctx, "WAPPUSHADV_CONTENT", 32767);
  Param encodingText = ReadParam(ctx, "WAPPUSHADV_CONTENT_ENCODING", 99);
  Param appId = ReadParam(ctx, "WAPPUSHADV_XWAPAPPID", 499);
  Param headers = ReadParam(ctx, "WAPPUSHADV_HEADERS", 2047);
  Param pin = ReadParam(ctx, "OTAPIN", 149);
  Param pinType = ReadParam(ctx, "OTAPINTYPE", 19);
  if (RefuseNULs(ctx, {"WAPPUSHADV_CONTENT_TYPE", "WAPPUSHADV_XWAPAPPID", "WAPPUSHADV_HEADERS", "OTAPIN"})) return;
  // An unknown or missing encoding is taken as plain text.
  WAPPushEncoding encoding = EqualNoCase(encodingText.value, "HEX")   ? WAPPushEncoding::Hex
                             : EqualNoCase(encodingText.value, "XML") ? WAPPushEncoding::XML
                                                                      : WAPPushEncoding::Text;
  WAPPushResult r = CreateWAPPushBinary(contentType.value, content.value, encoding, appId.value, headers.value,
                                        pin.value, pinType.value, 32768);
  if (!r.ok) {
    // The error is placed in HTML twice, so it is escaped once up front.
    std::string e = HtmlEscape(r.error);
    SendWebErrorPage(ctx, "400 Bad Request",
                     "<HTML><HEAD><TITLE>\r\nRequest Failed\r\n</TITLE></HEAD><BODY><H1>\r\nError:  " + e +
                         "\r\n</H1>\r\n" + e + "\r\n</BODY></HTML>\r\n");
    return;
  }
  std::string push;
  push.reserve(2 * r.pdu.size());
  for (uint8_t b : r.pdu) AppendHex(push, b);
  BinaryPushKind kind;
  kind.reference = reference;
  // Local delivery keeps the push away from the proxy gateway.
  kind.ppg = p.localUser.empty();
  kind.ppgContentType = contentType.value;
  kind.datagramLimit = 32000;
  SubmitBinaryPush(ctx, p, push, kind);
}

namespace {

struct HrefPrefix {
  const char* prefix;
  uint8_t token;
};

// The longest matching prefix of the URL (ignoring case) and its token,
// else the fallback token with the whole URL.
void AppendHref(std::string& hex, const std::string& url, const HrefPrefix (&table)[4], uint8_t fallback) {
  size_t drop = 0;
  uint8_t token = fallback;
  for (const HrefPrefix& h : table) {
    if (StartsWithNoCase(url.c_str(), h.prefix)) {
      drop = std::strlen(h.prefix);
      token = h.token;
      break;
    }
  }
  AppendHex(hex, token);
  hex += "03";
  AppendHexBytes(hex, std::string_view(url).substr(drop));
  hex += "00";
}

struct NamedToken {
  const char* name;
  const char* hex;
};

// A value not in the table, or an empty one, adds nothing, and the attribute is simply left out of
// the push.
void AppendNamedToken(std::string& hex, const std::string& value, std::initializer_list<NamedToken> table) {
  for (const NamedToken& t : table) {
    if (EqualNoCase(value, t.name)) {
      hex += t.hex;
      return;
    }
  }
}

}  // namespace

void SubmitWAPURLPush(WebRequestContext& ctx, SendParameters& p) {
  // Covers the values copied into the push as strings. The action parameters are only compared
  // with fixed names, so they need no such check.
  if (RefuseNULs(ctx, {"WAPURL", "Text", "WAPSIID", "WAPPushInitiatorURI", "WAPPushFlag"})) return;
  const unsigned t = GetNextReferenceNumber();
  const uint8_t version = PushWBXMLVersionOctet(ReadSMSIniText("KORVEL", "WAPPushWBXMLVersion", "", 100), "WAPPush");
  const bool utf8 = IsTrueValue(ReadSMSIniText("KORVEL", "WAPPushUseUTF8", "Yes", 100).c_str()) != 0;
  std::string url = ReadParam(ctx, "WAPURL", 1024).value;
  url = WithScheme(url).substr(0, 1023);
  std::string initiator = ReadParam(ctx, "WAPPushInitiatorURI", 249).value;
  std::string flag = ReadParam(ctx, "WAPPushFlag", 49).value;
  const bool sl = !ReadParam(ctx, "WAPSL", 100).value.empty();
  std::string hex;
  // The low octet of t opens the push as its transaction id; the same number serves as the
  // concatenation reference, so all parts of one push share it.
  AppendHex(hex, t);
  hex += "06";
  BinaryPushKind kind;
  kind.reference = t;
  kind.ppg = true;
  // Any non-empty WAPSL selects service loading, which carries a URL and an action but no text;
  // otherwise a service indication is built.
  if (sl) {
    BuildWAPPushHeaderHex(hex, "B0", initiator, flag);
    AppendHex(hex, version);
    hex += "06";
    // The WBXML character set: 6A is UTF-8 and 04 is ISO-8859-1. The 00 that follows declares an
    // empty string table.
    hex += utf8 ? "6A" : "04";
    hex += "0085";
    static const HrefPrefix kSL[4] = {{"https://www.", 0x0C}, {"https://", 0x0B}, {"http://www.", 0x0A}, {"http://", 0x09}};
    AppendHref(hex, url, kSL, 0x08);
    AppendNamedToken(hex, ReadParam(ctx, "WAPSLACTION", 100).value,
                     {{"execute-low", "05"}, {"execute-high", "06"}, {"cache", "07"}});
    hex += "01";
    kind.ppgContentType = "application/vnd.wap.slc";
  } else {
    std::string text = p.text;
    // The long form names UTF-8 as the content type's charset, with 03 counting the octets after
    // it. It is used only when there is text for it to describe; otherwise the one-octet form
    // does.
    BuildWAPPushHeaderHex(hex, utf8 && !text.empty() ? "03AE81EA" : "AE", initiator, flag);
    AppendHex(hex, version);
    hex += "05";
    hex += utf8 ? "6A" : "04";
    hex += "0045C6";
    static const HrefPrefix kSI[4] = {{"https://www.", 0x0F}, {"https://", 0x0E}, {"http://www.", 0x0D}, {"http://", 0x0C}};
    AppendHref(hex, url, kSI, 0x0B);
    std::string siId = ReadParam(ctx, "WAPSIID", 1024).value;
    if (!siId.empty()) {
      hex += "1103";
      AppendHexBytes(hex, siId);
      hex += "00";
    }
    AppendNamedToken(hex, ReadParam(ctx, "WAPSIACTION", 100).value,
                     {{"signal-none", "05"}, {"signal-low", "06"}, {"signal-medium", "07"}, {"signal-high", "08"},
                      {"delete", "09"}});
    for (auto [name, code] : {std::pair{"WAPSIEXPIRES", "10C3"}, std::pair{"WAPSICREATED", "0AC3"}}) {
      std::string v = ReadParam(ctx, name, 99).value;
      if (v.empty()) continue;
      PackedDate date = EncodeWBXMLDate(v);
      // The length is written as one octet, so a count of 0 or a multiple of 256 would come out as
      // 00. Such a date is skipped with its attribute code, so that no half attribute is left in
      // the push.
      if (date.count % 256 == 0 || date.count > date.octets.size()) continue;
      hex += code;
      AppendHex(hex, static_cast<unsigned>(date.count));
      for (size_t k = 0; k < date.count; ++k) AppendHex(hex, date.octets[k]);
    }
    // 01 closes the attribute list and 03 opens the text; "000101" below ends the string and then
    // the two open elements, innermost first.
    hex += "0103";
    if (!utf8) {
      std::vector<char> buf(kSendTextSize, '\0');
      std::snprintf(buf.data(), buf.size(), "%s", text.c_str());
      // The conversion works in place, so the text is first copied into a buffer of fixed size.
      // The octets then agree with the charset 04 declared above.
      UTF8ToWin1252(buf.data(), buf.size());
      text = buf.data();
    }
    AppendHexBytes(hex, text);
    hex += "000101";
    kind.ppgContentType = "application/vnd.wap.sic";
  }
  SubmitBinaryPush(ctx, p, hex, kind);
}

void SubmitWAPBookmark(WebRequestContext& ctx, SendParameters& p) {
  if (RefuseNULs(ctx, {"WAPBookmark", "Text"})) return;
  const unsigned t = GetNextReferenceNumber();
  std::string url = WithScheme(ReadParam(ctx, "WAPBookmark", 1024).value).substr(0, 1023);
  std::string hex;
  AppendHex(hex, t);
  hex += "06";
  // The leading 2D is the length of the headers, 45 octets, and 2B counts the last 43 of them. A
  // change to this literal has to adjust both.
  hex += "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA";
  hex += "01016A00";
  hex += "45C67F01";
  hex += "87151103";
  // The text goes in as UTF-8 without conversion, matching the 6A written above. The name comes
  // first, then the URL, each closed by a zero octet and an 01.
  AppendHexBytes(hex, p.text);
  hex += "0001";
  hex += "87171103";
  AppendHexBytes(hex, url);
  hex += "0001";
  hex += "0101";
  BinaryPushKind kind;
  // Replaces the port element. It is 6 octets long, as the header lengths 06, 0B and 0C in
  // SubmitBinaryPush require.
  kind.portElement = "0504C34FC002";
  kind.reference = t;
  kind.typeText = "WAPBookmark";
  SubmitBinaryPush(ctx, p, hex, kind);
}

}  // namespace gw
