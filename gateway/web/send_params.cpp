// send_params: ParseSendParameters, the send API's common parameters with
// their widths, defaults and checks (see send_api.h and send_params.h).
#include "gateway/web/send_params.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/code_page.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/api_receipt.h"
#include "gateway/web/dlists.h"
#include "gateway/web/send_api.h"
#include "gateway/web/send_text.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Fills SendParameters from the request in a fixed order of steps, then answers a bad request with
// a single page. The steps share p: later ones overwrite ports, UDH and the binary flag set by
// earlier ones, so their order decides which parameter wins. Invalidate records the first error
// and clears p.valid, but parsing goes on, and most checks are skipped from then on. Local
// delivery is judged last, for requests that are otherwise valid. Callers learn the outcome from
// p.valid.
constexpr const char* kTag = "ThreadProcessConnection";
// One less than the buffer size, which leaves room for the terminator.
constexpr size_t kMaxText = kSendTextSize - 1;

// The parameter's value cut to width - 1 bytes; empty when absent.
std::string Param(char* request, const char* name, size_t width) {
  // Some thirty lookups a request: one buffer per thread, not one each.
  constexpr size_t kKeptWidth = 64 * 1024;
  // Grows to the widest value asked for so far and stays with the thread. The result is returned
  // as a string of its own because the next lookup overwrites this buffer.
  thread_local std::vector<char> kept;
  // Wider requests use a buffer freed on return, so one huge request does not leave its memory
  // with the thread.
  std::vector<char> large;
  std::vector<char>& buf = width > kKeptWidth ? large : kept;
  if (buf.size() < width) buf.resize(width);
  // Passes width and not buf.size(): the kept buffer may be larger from an earlier lookup, and the
  // cut must not depend on that.
  GetRequestParameter(request, name, buf.data(), width);
  return buf.data();
}

// The whole value, uncut (the request's own length bounds it).
std::string WholeParam(WebRequestContext& ctx, const char* name) {
  return Param(ctx.request.data, name, ctx.request.length + 1);
}

// Keeps the low 16 bits, so "70000" gives 4464. Text without a leading number gives 0, which the
// callers take as no port.
uint16_t PortNumber(const std::string& text) {
  return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 10) & 0xFFFF);
}

// True for an empty string, so a missing UDH or an empty text passes the checks built on it.
bool IsAllHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return IsHexDigit(c); });
}

// Only the first error is kept, since later ones are often its consequences. p.valid must be
// nonzero on entry to ParseSendParameters, or no message would ever be recorded.
void Invalidate(SendParameters& p, const std::string& text) {
  if (!p.valid) return;
  p.valid = 0;
  p.errorText = text;
  if (p.errorText.size() > 1023) p.errorText.resize(1023);
}

// Step 1: the recipient list, and a port after the first entry's colon.
void ParseRecipients(WebRequestContext& ctx, SendParameters& p) {
  size_t width = std::max<size_t>(ctx.request.length, 8192);
  std::string text = Param(ctx.request.data, "Phone", width);
  if (text.empty()) text = Param(ctx.request.data, "PhoneNumber", width);
  std::string port;
  // A list already supplied by the caller is kept and added to; one is taken only when there is
  // none.
  if (!p.recipients) p.recipients = TakeKeptRecipientList();
  ExpandDistributionLists(ctx.userName[0] ? ctx.userName : nullptr, text.c_str(), p.recipients, &port, ctx.userState);
  WriteDebugLogF("Debug", "%u recipient entries", StringListCount(p.recipients));
  // Only a first setting: ParsePorts runs later, and a nonzero DestPort replaces it.
  if (!port.empty()) p.destPort = PortNumber(port);
}

// Step 2: Text, or Data (binary); UDH, pid, dcs.
void ParseContent(WebRequestContext& ctx, SendParameters& p) {
  p.text = WholeParam(ctx, "Text");
  // Data is read only when Text is empty, and using it marks the message as binary.
  if (p.text.empty()) {
    p.text = WholeParam(ctx, "Data");
    if (!p.text.empty()) p.binary = 1;
  }
  if (p.text.size() > kMaxText) {
    char msg[160];
    snprintf(msg, sizeof msg, "Text too long (%u bytes; at most %u bytes are accepted).",
             static_cast<unsigned>(p.text.size()), static_cast<unsigned>(kMaxText));
    Invalidate(p, msg);
    // Cut even though the request is already refused, because the remaining steps still run on
    // this text.
    p.text.resize(kMaxText);
  }
  p.udh = Param(ctx.request.data, "UDH", 500);
  if (!p.udh.empty()) p.binary = 1;
  // Both values are read as hexadecimal and kept to eight bits: "40" means 64, and "1F5" becomes
  // F5.
  p.pid = static_cast<uint8_t>(HexToInt(Param(ctx.request.data, "pid", 64).c_str()) & 0xFF);
  p.dcs = static_cast<uint8_t>(HexToInt(Param(ctx.request.data, "dcs", 64).c_str()) & 0xFF);
}

// Step 3: the sender, its port, and the account's forced sender list.
void ParseSender(WebRequestContext& ctx, SendParameters& p) {
  p.sender = Param(ctx.request.data, "Sender", 150);
  // Without a colon the sender is left exactly as given; CleanPhoneNumber is used only to split
  // off a port.
  if (p.sender.find(':') != std::string::npos) {
    std::string port;
    CleanPhoneNumber(p.sender, &port, CurrentSettings()->AllowAlphaRecip != 0);
    if (!port.empty()) p.sourcePort = PortNumber(port);
  }
  // A sender on the account's list is kept, another is replaced by the first entry. With the list
  // "100,200", sender 200 stays and 300 becomes 100. A list without a comma is used whole.
  if (ctx.forcedSender[0] && !IsInCommaList(p.sender.c_str(), ctx.forcedSender)) {
    std::string forced = ctx.forcedSender;
    p.sender = forced.substr(0, forced.find(','));
  }
}

// Steps 5 and 6: reply and receipt flags, receipt id, local delivery.
void ParseFlags(WebRequestContext& ctx, SendParameters& p) {
  char* r = ctx.request.data;
  p.replyRequested = IsTrueValue(Param(r, "ReplyRequested", 64).c_str());
  std::string receipt = Param(r, "Receipt", 64);
  if (receipt.empty()) receipt = Param(r, "ReceiptRequested", 64);
  // The configured default applies only when the request gives neither parameter a value. An
  // explicit value that is not true therefore still switches the receipt off.
  if (receipt.empty()) {
    char buf[64];
    SMSIniGetProfileString("KORVEL", "ReceiptRequested", "", buf, sizeof buf);
    receipt = buf;
  }
  p.receiptRequested = IsTrueValue(receipt.c_str());
  p.receiptDelivered = IsTrueValue(Param(r, "ReceiptDelivered", 64).c_str());
  p.receiptFailed = IsTrueValue(Param(r, "ReceiptFailed", 64).c_str());
  p.receiptIntransit = IsTrueValue(Param(r, "ReceiptIntransit", 64).c_str());
  p.receiptMessageId = Param(r, "ReceiptMessageId", 100);

  if (IsTrueValue(Param(r, "InboundMessage", 64).c_str()) || IsTrueValue(Param(r, "InboundMsg", 64).c_str())) {
    p.localUser = "~SMSIN";
    p.local = 1;
  }
  // Read after the inbound flags, so a named user replaces "~SMSIN" when both are given.
  std::string localUser = Param(r, "LocalUser", 100);
  if (!localUser.empty()) {
    p.localUser = localUser;
    p.local = 1;
  }
}

// Steps 7 and 8: explicit ports, and the port addressing header.
void ParsePorts(WebRequestContext& ctx, SendParameters& p) {
  uint16_t source = PortNumber(Param(ctx.request.data, "SourcePort", 64));
  uint16_t dest = PortNumber(Param(ctx.request.data, "DestPort", 64));
  // Zero counts as not given, so a port found earlier in the recipient or sender survives.
  if (source) p.sourcePort = source;
  if (dest) p.destPort = dest;
  if (p.sourcePort || p.destPort) {
    char udh[32];
    // Destination comes first, then source, each as four hexadecimal digits. DestPort 5000 with no
    // source port gives 06050413880000. This replaces a UDH sent in the request, and the binary
    // flag makes CheckBinaryPayload convert plain text to hexadecimal.
    snprintf(udh, sizeof udh, "060504%04X%04X", p.destPort, p.sourcePort);
    p.udh = udh;
    p.binary = 1;
  }
}

// Step 12: the request's text from its charset to UTF-8.
void ConvertCharset(WebRequestContext& ctx, SendParameters& p) {
  std::string charset = Param(ctx.request.data, "charset", 100);
  if (charset.empty() || EqualNoCase(charset, "utf-8")) return;
  p.codePage = GetCodePageForCharset(charset.c_str());
  if (!p.codePage || p.text.empty()) return;
  // The conversion works in place, so the buffer needs room for growth, here three bytes for each
  // input byte. The zero fill supplies the terminator after the copy.
  std::vector<char> buf(std::max<size_t>(kSendTextSize, p.text.size() * 3 + 8), '\0');
  std::memcpy(buf.data(), p.text.data(), p.text.size());
  LocalStringToUTF8(buf.data(), buf.size(), p.codePage);
  p.text = buf.data();
  if (p.text.size() > kMaxText) Invalidate(p, "Text too long after conversion to UTF-8 (at most 8191 bytes).");
}

// Step 16: every SMPPOption_ parameter, in request order.
void ParseSMPPOptions(WebRequestContext& ctx, SendParameters& p) {
  // Counts from 1 until no further name matches. The name found is looked up again as it stands,
  // so the result reads "SMPPOption_a=1; SMPPOption_b=2".
  for (int n = 1;; ++n) {
    char name[500];
    if (!GetRequestParameterName(ctx.request.data, "SMPPOption_", n, name, sizeof name)) break;
    if (!p.smppOptions.empty()) p.smppOptions += "; ";
    p.smppOptions += name;
    p.smppOptions += '=';
    p.smppOptions += Param(ctx.request.data, name, 1024);
  }
  // The limit applies to the joined string, so the cut can fall inside the last option.
  if (p.smppOptions.size() > 499) p.smppOptions.resize(499);
}

// Step 18: a binary payload must be hexadecimal; with a header, a plain
// text is converted (UCS-2, or GSM septets packed after the header).
void CheckBinaryPayload(SendParameters& p) {
  // Text made up of hexadecimal digits is taken as the payload itself: "1234" sent with a UDH goes
  // out as two octets, not as four characters.
  if (!p.valid || !p.binary || IsAllHex(p.text)) return;
  if (p.udh.empty()) {
    Invalidate(p,
               "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters "
               "only).");
    return;
  }
  if (UTF8StringRequiresUnicodeEncoding(p.text.c_str())) {
    // The coding scheme has to change together with the text, or the receiver would read UCS-2 as
    // another alphabet.
    p.dcs = UnicodeDataCodingScheme(p.dcs);
    WriteDebugLogF(kTag, "SMS message must be submitted with Unicode %s", p.text.c_str());
    p.text = UTF8ToUCS2Hex(p.text.c_str());
  } else {
    std::vector<uint8_t> septets(kMaxGSMSeptets);
    size_t n = UTF8ToGSMSeptets(p.text.c_str(), septets.data(), kMaxGSMSeptets - 1);
    std::string hex;
    // The header length in octets lets the text start on a septet boundary. Seven octets are 56
    // bits, exactly eight septets, and need no fill; six octets are 48 bits and need one fill bit.
    PackSeptetsToHex(septets.data(), n, hex, p.udh.size() / 2);
    p.text = hex;
  }
  // Checked again because conversion lengthens the text: UCS-2 takes four hexadecimal digits for
  // each 16-bit unit.
  if (p.text.size() > kMaxText)
    Invalidate(p, "Text too long for a binary message (at most 8191 hexadecimal characters).");
}

// LocalUser and InboundMessage: only for accounts with the right, and
// every use is recorded in the event log.
bool CheckLocalDelivery(WebRequestContext& ctx, SendParameters& p) {
  // Sends its own refusal page and clears p.valid, so it must not run after another page has gone
  // out.
  if (!p.local) return true;
  bool allowed = IsLocalDeliveryAllowed(ctx, p.localUser);
  char text[512];
  snprintf(text, sizeof text, "Local delivery to %s %s for %s from %s", p.localUser.c_str(),
           allowed ? "requested" : "refused", ctx.userName[0] ? ctx.userName : "(anonymous)", ctx.clientAddress);
  WriteDebugLog(kTag, text);
  ReportEvent(allowed ? kEventInformation : kEventWarning, "Vantrel", text);
  if (allowed) return true;
  p.valid = 0;
  p.errorText = "LocalUser and InboundMessage are not allowed for this account";
  SendAdmissionRefusalPage(ctx, p.errorText);
  return false;
}

}  // namespace

// Skips anything that is not a digit between fields, so "2031-03-05 14:30" and "203103051430" give
// the same time. The year takes up to four digits, the others up to two. Fields not reached stay
// 0, and without any digits year 0 means no delay.
DelayUntilTime ParseDelayUntil(const char* text) {
  DelayUntilTime t{};
  uint16_t* fields[5] = {&t.year, &t.month, &t.day, &t.hour, &t.minute};
  const char* s = text ? text : "";
  for (int i = 0; i < 5; ++i) {
    while (*s && !(*s >= '0' && *s <= '9')) ++s;
    if (!*s) break;
    int maxDigits = i == 0 ? 4 : 2;
    unsigned v = 0;
    for (int d = 0; d < maxDigits && *s >= '0' && *s <= '9'; ++d) v = v * 10 + static_cast<unsigned>(*s++ - '0');
    *fields[i] = static_cast<uint16_t>(v);
  }
  return t;
}

bool IsRealDelayUntilTime(const DelayUntilTime& t) {
  // Year 0 stands for no delay and is accepted whatever the other fields hold.
  if (t.year == 0) return true;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59) return false;
  // Century years are leap years only when divisible by 400: 29 February passes for 2000 but not
  // for 2100.
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  return t.day <= days;
}

// The tests run from the request's origin to its account. Without a user name the client address
// alone decides; a named account without special rights may deliver only to itself.
bool IsLocalDeliveryAllowed(const WebRequestContext& ctx, const std::string& localUser) {
  if (!ctx.userName[0]) return IsLocalIPAddress(ctx.clientAddress) != 0;
  if (EqualNoCase(ctx.userName, kInternalAccountName)) return true;
  if (ctx.adminFlag == 'j') return true;
  return EqualNoCase(localUser, ctx.userName);
}

std::string PrepareContinueURL(const char* value) {
  std::string url = value ? value : "";
  if (url.empty()) return "javascript:history.back()";
  if (!FindStringNoCase(url.c_str(), "://") && !FindStringNoCase(url.c_str(), "javascript:")) url = "http://" + url;
  // Cut after the prefix is added, so the limit covers the whole result.
  if (url.size() > 1023) url.resize(1023);
  return url;
}

void ParseSendParameters(WebRequestContext& ctx, SendParameters& p) {
  char* r = ctx.request.data;
  ParseRecipients(ctx, p);
  ParseContent(ctx, p);
  ParseSender(ctx, p);
  p.validity = Param(r, "Validity", 50);
  p.serviceType = Param(r, "ServiceType", 100);
  p.billingInfo = Param(r, "BillingInfo", 100);
  p.acctInfo = Param(r, "AcctInfo", 100);
  p.smscRoute = Param(r, "SMSCRoute", 100);
  ParseFlags(ctx, p);
  ParsePorts(ctx, p);

  std::string delay = Param(r, "DelayUntil", 100);
  p.delayUntil = ParseDelayUntil(delay.c_str());
  if (p.delayUntil.year != 0) {
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", p.delayUntil.year, p.delayUntil.month, p.delayUntil.day,
             p.delayUntil.hour, p.delayUntil.minute);
    // Always twelve digits, because the parser limits the year to four digits and the rest to two.
    // Built before the date is checked; an unreal date is refused further down.
    p.delayText.assign(text, 12);
  }
  // Any value that is not empty turns the view on, even "0".
  p.viewXML = !Param(r, "OTA_SUBMIT_VIEWXML", 64).empty();
  std::string url = PrepareContinueURL(Param(r, "ContinueURL", 1025).c_str());
  snprintf(ctx.continueURL, sizeof ctx.continueURL, "%s", url.c_str());
  ConvertCharset(ctx, p);

  // A delivery report handed in by an HTTP SMSC becomes a text message to
  // the account that sent the message it reports on.
  if (p.valid && !p.receiptMessageId.empty()) BuildAPIDeliveryReceipt(ctx, p);
  // A view sends nothing, so it needs no recipient.
  if (p.valid && StringListCount(p.recipients) == 0 && !p.viewXML)
    Invalidate(p, "Invalid format for telephone number.");
  if (p.valid && !p.smscRoute.empty() && !IsConnectionOrRouteName(p.smscRoute.c_str()))
    Invalidate(p, "Unknown smscRoute=" + p.smscRoute);
  ParseSMPPOptions(ctx, p);
  // Must come before CheckBinaryPayload, which derives the header's octet count from the number of
  // UDH digits.
  if (p.valid && !IsAllHex(p.udh)) Invalidate(p, "Invalid format for UDH (hexadecimal digit characters only).");
  CheckBinaryPayload(p);
  if (p.valid && !IsRealDelayUntilTime(p.delayUntil)) {
    Invalidate(p, "Invalid format for DelayUntil (a real date and time, yyyy-mm-dd hh:mm).");
  }
  if (!p.valid) {
    WriteDebugLog(kTag, p.errorText.c_str());
    SendInvalidParameterPage(ctx, p.errorText);
    return;
  }
  CheckLocalDelivery(ctx, p);
}

}  // namespace gw
