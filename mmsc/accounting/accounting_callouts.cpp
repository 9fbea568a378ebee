// accounting_callouts: pre-authorisation and notifications (see
// accounting_callouts.h).
#include "mmsc/accounting/accounting_callouts.h"

#include <cstring>

#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "mmsc/accounting/callout_pools.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mm7_mime.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"

namespace mmsc {

namespace {

// Debug tag of the MMS call-outs; the SMS pre-authorisation logs under its own literal tag.
constexpr char kTag[] = "MMSAccountingRequest";
constexpr char kRejected[] = "Message rejected";
// Counts bytes before URL encoding, so the encoded text may be longer. It bounds recipients, the
// VASP sender and also the copied header values.
constexpr size_t kAddressMax = 499;
constexpr size_t kReasonMax = 100;
constexpr size_t kMessageIdMax = 249;

// Constructing a std::string from a null pointer is undefined, so the null-able text arguments
// pass through here first.
std::string Text(const char* p) { return p ? p : ""; }

// The parameter is unsigned so that bytes from 0x80 up are not taken for control characters: as a
// negative signed char they would pass the "< 0x20" test. Callers cast for the same reason.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A text inserted as it stands: control characters dropped, blanks and '#'
// written "%20" and "%23", so it can never end the request line or cut the
// query short.
std::string AsItStands(std::string_view text) {
  // '&' and '=' pass unchanged, which lets an extra query carry several parameters: "a=1&b=x y"
  // becomes "a=1&b=x%20y".
  std::string out;
  for (char c : text)
    if (c == ' ')
      out += "%20";
    else if (c == '#')
      out += "%23";
    else if (!IsControl(static_cast<unsigned char>(c)))
      out += c;
  return out;
}

// URL-encoded; DEL too, which the shared encoder keeps as it is.
std::string Encode(std::string_view text) {
  std::string out;
  for (char c : core::UrlEncode(text))
    if (c == 0x7F)
      out += "%7F";
    else
      out += c;
  return out;
}

// Position of word in text without regard to ASCII case; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0) {
  // An empty word counts as absent, unlike std::string_view::find, which would report a match at
  // once. A from beyond the last possible position also gives npos, because the loop below then
  // does not run.
  if (word.empty() || text.size() < word.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && core::ToLowerChar(text[i + k]) == core::ToLowerChar(word[k])) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// The address without its "/TYPE=" suffix.
std::string AddressPart(std::string_view address) {
  // Without a suffix, at is npos and substr keeps the whole address: "bob/TYPE=X" gives "bob",
  // "bob" stays "bob".
  size_t at = FindNoCase(address, "/TYPE=");
  return std::string(address.substr(0, at));
}

// The parts are views into text, so text must outlive them. Empty parts are kept: "a,,b" gives
// three parts and an empty text gives one empty part.
std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// name brings its own '&' and '='. An empty value leaves the whole parameter out instead of
// sending it blank.
void AppendEncoded(std::string& url, const char* name, std::string_view value) {
  if (value.empty()) return;
  url += name;
  url += Encode(value);
}

// The result ends in '?' or '&', so the first field after it is written without a separator
// ("PreAuth=" or "Type="), and later ones start with '&'.
std::string Start(std::string_view base) {
  std::string url(base);
  url += base.find('?') == std::string_view::npos ? '?' : '&';
  return url;
}

// Cuts from the end, so the fields appended last are lost first; the order in which the builders
// append therefore matters.
std::string Bounded(std::string url, size_t max) {
  if (url.size() > max) url.resize(max);
  return url;
}

std::string Decimal(uint64_t v) { return std::to_string(v); }

// The To and VASP lists of a pre-authorisation.
void AppendRecipients(std::string& url, std::string_view recipients) {
  if (recipients.empty()) return;
  // Two lists built in step, one position per recipient, so that a route can be matched to its
  // address. "a/TYPE=VASP:x,b" gives to "a,b" and routes "x,".
  std::string to, routes;
  bool anyRoute = false;
  // A flag instead of testing whether to is empty: in ",b" the first address is empty, yet the
  // comma before "b" is still needed to keep the positions.
  bool first = true;
  for (std::string_view r : SplitComma(recipients)) {
    if (!first) {
      to += ',';
      routes += ',';
    }
    first = false;
    size_t at = FindNoCase(r, "/TYPE=");
    to += r.substr(0, at);
    // 11 is the length of "/TYPE=VASP:". A result of 0 means the suffix starts with it, and the
    // size test demands at least one character of route after it.
    if (at != std::string_view::npos && FindNoCase(r.substr(at), "/TYPE=VASP:") == 0 && r.size() > at + 11) {
      routes += r.substr(at + 11);
      anyRoute = true;
    }
  }
  AppendEncoded(url, "&To=", to);
  // With no route found, routes may still hold bare commas, which AppendEncoded would send as a
  // value; the flag prevents that.
  if (anyRoute) AppendEncoded(url, "&VASP=", routes);
}

// The cut comes before encoding, so it cannot split a percent sequence.
std::string SenderPart(const std::string& vaspSender) { return AddressPart(vaspSender).substr(0, kAddressMax); }

// These headers carry credentials, which must not end up in a URL even when the settings list
// them.
bool IsRefusedHeader(std::string_view name) {
  return core::EqualNoCase(name, "Authorization") || core::EqualNoCase(name, "Proxy-Authorization") ||
         core::EqualNoCase(name, "Cookie");
}

// The value of "name:" in the header block, empty when absent.
std::string HeaderValue(std::string_view request, std::string_view nameWithColon) {
  for (size_t at = FindNoCase(request, nameWithColon); at != std::string_view::npos;
       at = FindNoCase(request, nameWithColon, at + 1)) {
    // Skips a match inside a longer name: looking for "Subject:" also hits "X-Subject:", where the
    // character before is '-'. The search then resumes one character further on.
    if (at != 0 && !IsControl(static_cast<unsigned char>(request[at - 1]))) continue;
    size_t p = at + nameWithColon.size();
    while (p < request.size() && (request[p] == ' ' || request[p] == '\t')) ++p;
    size_t end = p;
    // A tab is a control character here, so it ends the value as a line end does.
    while (end < request.size() && end - p < kAddressMax && !IsControl(static_cast<unsigned char>(request[end])))
      ++end;
    // Returns at the first real match even when its value is empty; a later header of the same
    // name is not consulted.
    return std::string(request.substr(p, end - p));
  }
  return "";
}

// Gives an empty text when there is no originating request, no settings or no listed header; the
// builders then append nothing.
std::string ExtraHeadersFor(const char* requestText) {
  if (!requestText || !*requestText) return "";
  auto s = CurrentMMSCSettings();
  if (!s || !s->AccountingExtraHeaders[0]) return "";
  return AccountingExtraHeaderQuery(s->AccountingExtraHeaders, requestText);
}

bool MMSKeepAlive() {
  auto s = CurrentMMSCSettings();
  return s && s->AccountingKeepAlive;
}

std::string MMSAccountingURL() {
  auto s = CurrentMMSCSettings();
  // strnlen bounds the read to the field's own size, should the text fill it without a terminator.
  // Missing settings read as an empty URL, which switches the call-outs off.
  return s ? std::string(s->MMSAccountingURL, strnlen(s->MMSAccountingURL, sizeof s->MMSAccountingURL)) : "";
}

// The "/TYPE=DENY" refusal of a comma list, or an allowed verdict.
Verdict DenyOf(std::string_view recipients) {
  size_t at = FindNoCase(recipients, "/TYPE=DENY");
  if (at == std::string_view::npos) return {};
  // In a list of several, the text before the match may hold other recipients too, so no address
  // is named. A single "bob/TYPE=DENY" gives "Unsupported recipient - bob".
  if (recipients.find(',') != std::string_view::npos) return Refused("Unsupported recipient");
  return Refused("Unsupported recipient - " + std::string(recipients.substr(0, at)));
}

// The entry without a leading "TO:", "CC:" or "BCC:" (blanks around
// skipped), cut at 499 characters.
std::string RecipientEntry(const std::string& entry) {
  const char* p = core::SkipBlanks(entry.c_str());
  for (const char* prefix : {"TO:", "CC:", "BCC:"})
    if (core::StartsWithNoCase(p, prefix)) {
      p = core::SkipBlanks(p + std::strlen(prefix));
      // One prefix at most is removed: "TO:CC:x" becomes "CC:x".
      break;
    }
  return std::string(p).substr(0, kAddressMax);
}

// type serves the debug line; the URL takes its type from f. A failed call-out is logged and goes
// no further, so the caller sees no difference.
void Notify(const char* type, const MMSAccountingFields& f, const char* requestText) {
  std::string base = MMSAccountingURL();
  if (base.empty()) return;
  std::string url = BuildMMSNotificationURL(base, f, ExtraHeadersFor(requestText));
  CallOutResult r = RunCallOut(url, CallOutPool::kMmsAccounting, MMSKeepAlive());
  if (!r.ok) core::WriteDebugLogF(kTag, "%s notification not delivered: %s", type, r.errorText.c_str());
}

void CallbackMMSOut(const char* type, const char* account, const char* recipient, const char* messageId,
                    uint64_t size, const char* route, const char* extraQuery) {
  auto s = CurrentMMSCSettings();
  if (!s || !s->MMSAccountingEnableMMSOut) return;
  std::string id = Text(messageId).substr(0, kMessageIdMax);
  size_t at = id.find('@');
  // The id is cut to its limit first, so a domain shortened by that cut no longer equals the host
  // name and stays. With host "h", "12@h" becomes "12" while "12@x" is kept.
  if (at != std::string::npos && core::EqualNoCase(id.substr(at + 1), GetMMSCHostName())) id.resize(at);
  // The two nulls are the VASP sender and the request text, so these notifications carry neither
  // "&VaspSender=" nor copied headers.
  MMSAccountingCallback(type, account, recipient, id.c_str(), size, route, nullptr, nullptr, extraQuery);
}

std::string SMSAccountingURL() {
  auto s = CurrentMMSCSettings();
  return s ? std::string(s->SMSAccountingURL, strnlen(s->SMSAccountingURL, sizeof s->SMSAccountingURL)) : "";
}

bool SMSKeepAlive() {
  auto s = CurrentMMSCSettings();
  return s && s->AccountingKeepAliveSMS;
}

}  // namespace

std::string BuildMMSPreAuthURL(std::string_view baseUrl, const MMSAccountingFields& f,
                               std::string_view extraQueryOfHeaders) {
  std::string url = Start(baseUrl) + "PreAuth=Yes&Type=" + AsItStands(f.type);
  // For a VASP account the sender's address takes the place of "&From=", and the account name
  // moves to "&VASPIN=" without its first five characters. substr(5) throws on a shorter name, so
  // this relies on IsVASPAccountName to rule that out.
  if (IsVASPAccountName(f.account)) {
    AppendEncoded(url, "&From=", SenderPart(f.vaspSender));
    url += "&VASPIN=" + Encode(std::string_view(f.account).substr(5));
  } else {
    AppendEncoded(url, "&From=", f.account);
    AppendEncoded(url, "&VaspSender=", SenderPart(f.vaspSender));
  }
  AppendRecipients(url, f.recipients);
  url += "&MsgCount=" + Decimal(f.messageCount);
  // A size of 0 stands for unknown or none and is left out, whereas the message count above is
  // sent even when 0.
  if (f.size) url += "&Size=" + Decimal(f.size);
  // Already encoded and starting with '&', or empty. It goes last, so an overlong URL loses copied
  // headers before the message's own fields.
  url += extraQueryOfHeaders;
  return Bounded(std::move(url), kMMSAccountingURLMax);
}

std::string BuildMMSNotificationURL(std::string_view baseUrl, const MMSAccountingFields& f,
                                    std::string_view extraQueryOfHeaders) {
  std::string url = Start(baseUrl) + "Type=" + AsItStands(f.type);
  if (IsVASPAccountName(f.account)) {
    AppendEncoded(url, "&From=", SenderPart(f.vaspSender));
    url += "&VASPIN=" + Encode(std::string_view(f.account).substr(5));
    AppendEncoded(url, "&VASP=", f.route);
  } else {
    AppendEncoded(url, "&From=", f.account);
    AppendEncoded(url, "&VASP=", f.route);
    AppendEncoded(url, "&VaspSender=", SenderPart(f.vaspSender));
  }
  // One recipient is expected here: AddressPart cuts at the first "/TYPE=", so anything after it,
  // further recipients included, would be dropped.
  AppendEncoded(url, "&To=", AddressPart(f.recipients).substr(0, kAddressMax));
  AppendEncoded(url, "&MessageID=", f.messageId);
  if (f.size) url += "&Size=" + Decimal(f.size);
  std::string extra = AsItStands(f.extraQuery);
  // Tested after filtering, so an extra query made up of control characters alone does not leave a
  // lone '&'.
  if (!extra.empty()) url += "&" + extra;
  url += extraQueryOfHeaders;
  return Bounded(std::move(url), kMMSAccountingURLMax);
}

std::string AccountingExtraHeaderQuery(std::string_view names, std::string_view requestText) {
  // Only the header block: a line of the body never passes for a header.
  requestText = requestText.substr(0, MIMEHeaderBlockLength(requestText));
  std::string query;
  for (std::string_view entry : SplitComma(names)) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    std::string_view name = entry;
    // The colon is optional in the setting: "Subject" and "Subject:" name the same header. It is
    // removed before the refusal test, which compares bare names, and put back for the search.
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    if (name.empty()) continue;
    if (IsRefusedHeader(name)) {
      core::WriteDebugLogF(kTag, "AccountingExtraHeaders: %s is never copied", std::string(name).c_str());
      continue;
    }
    std::string value = HeaderValue(requestText, std::string(name) + ":");
    if (value.empty()) continue;
    query += "&" + Encode(name) + "=" + Encode(value);
  }
  return query;
}

Verdict ReadPreAuthReply(std::string_view response) {
  // An allowed verdict is the default, so a 2xx reply with an empty or unrelated body accepts the
  // message.
  if (FindNoCase(response, "PreAuth=Deny") == std::string_view::npos) return {};
  size_t at = FindNoCase(response, "RejectMessage=");
  if (at == std::string_view::npos) return Refused(kRejected);
  size_t p = at + std::strlen("RejectMessage=");
  while (p < response.size() && (response[p] == ' ' || response[p] == '\t')) ++p;
  size_t end = p;
  while (end < response.size() && end - p < kReasonMax && !IsControl(static_cast<unsigned char>(response[end]))) ++end;
  // The reason is taken as it stands, without URL decoding: a "%20" in the reply stays "%20".
  std::string reason(response.substr(p, end - p));
  return Refused(reason.empty() ? kRejected : reason);
}

Verdict PreAuthorizeMMSRecipients(const char* type, const char* account, const std::vector<std::string>& recipients,
                                  unsigned messageCount, uint64_t size, const char* vaspSender,
                                  const char* requestText) {
  std::string joined;
  for (size_t i = 0; i < recipients.size() && !recipients[i].empty(); ++i) {
    // The prefix must go before the checks and the join, since the comma list takes plain
    // addresses.
    std::string entry = RecipientEntry(recipients[i]);
    size_t deny = FindNoCase(entry, "/TYPE=DENY");
    // Checking entry by entry lets the refusal name the exact address even among several
    // recipients, which DenyOf cannot do on the joined list.
    if (deny != std::string::npos) return Refused("Unsupported recipient - " + entry.substr(0, deny));
    // i can stand for "not the first" because each earlier pass of the loop has appended its
    // entry.
    if (i) joined += ',';
    joined += entry;
  }
  if (MMSAccountingURL().empty()) return {};
  return MMSAccountingPreAuth(type, account, joined.c_str(), messageCount, size, vaspSender, requestText);
}

Verdict MMSAccountingPreAuth(const char* type, const char* account, const char* recipients, unsigned messageCount,
                             uint64_t size, const char* vaspSender, const char* requestText) {
  // Comes before the URL test, so a denied recipient is refused even when no accounting
  // application is configured.
  Verdict deny = DenyOf(Text(recipients));
  if (!deny.allowed) return deny;
  std::string base = MMSAccountingURL();
  if (base.empty()) return {};
  MMSAccountingFields f;
  f.type = Text(type);
  f.account = Text(account);
  f.recipients = Text(recipients);
  f.messageCount = messageCount;
  f.size = size;
  f.vaspSender = Text(vaspSender);
  CallOutResult r =
      RunCallOut(BuildMMSPreAuthURL(base, f, ExtraHeadersFor(requestText)), CallOutPool::kMmsAccounting, MMSKeepAlive());
  if (!r.ok) {
    core::WriteDebugLogF(kTag, "Pre-authorisation failed: %s", r.errorText.c_str());
    // The cause goes to the debug line above; the sender gets the general text whatever went
    // wrong.
    return Refused(kRejected);
  }
  return ReadPreAuthReply(r.response);
}

void MMSAccountingCallback(const char* type, const char* account, const char* recipient, const char* messageId,
                           uint64_t size, const char* route, const char* vaspSender, const char* requestText,
                           const char* extraQuery) {
  // messageCount keeps its default of 0, as the notification URL does not use it.
  MMSAccountingFields f;
  f.type = Text(type);
  f.account = Text(account);
  f.recipients = Text(recipient);
  f.size = size;
  f.vaspSender = Text(vaspSender);
  f.messageId = Text(messageId);
  f.route = Text(route);
  f.extraQuery = Text(extraQuery);
  // Passes f.type rather than type, which may be null and would then reach the "%s" of the debug
  // line.
  Notify(f.type.c_str(), f, requestText);
}

void MMSAccountingCallbackMMSOut(const char* account, const char* recipient, const char* messageId, uint64_t size,
                                 const char* route, const char* extraQuery) {
  CallbackMMSOut("MMSOut", account, recipient, messageId, size, route, extraQuery);
}

void MMSAccountingCallbackMMSOutFailed(const char* account, const char* recipient, const char* messageId,
                                       uint64_t size, const char* route, const char* extraQuery) {
  CallbackMMSOut("MMSOutFailed", account, recipient, messageId, size, route, extraQuery);
}

Verdict SMSAccountingPreAuth(const char* type, const char* user, const char* recipients, unsigned messageCount) {
  std::string base = SMSAccountingURL();
  if (base.empty()) return {};
  std::string url = Start(base) + "PreAuth=Yes&Type=" + AsItStands(Text(type));
  AppendEncoded(url, "&From=", Text(user));
  // The list is sent whole, with no "/TYPE=" handling and no refusal of denied recipients as in
  // the MMS path.
  AppendEncoded(url, "&To=", Text(recipients));
  url += "&MsgCount=" + Decimal(messageCount);
  CallOutResult r = RunCallOut(Bounded(std::move(url), kSMSAccountingURLMax), CallOutPool::kSmsAccounting, SMSKeepAlive());
  // The one way to be allowed once a URL is set: an answer arrived and it holds no denial. A
  // failure and a denial share the refusal below, and any "RejectMessage=" is not read.
  if (r.ok && FindNoCase(r.response, "PreAuth=Deny") == std::string::npos) return {};
  if (!r.ok) core::WriteDebugLogF("SMSAccountingRequest", "Pre-authorisation failed: %s", r.errorText.c_str());
  return Refused("Quota exceeded for account");
}

void SMSAccountingCallback(const char* type, const char* sender, const char* recipient, const char* messageId) {
  std::string base = SMSAccountingURL();
  if (base.empty()) return;
  std::string url = Start(base) + "Type=" + AsItStands(Text(type));
  AppendEncoded(url, "&From=", Text(sender));
  AppendEncoded(url, "&To=", Text(recipient));
  AppendEncoded(url, "&MessageID=", Text(messageId));
  // The result is dropped here, without the debug line that Notify writes for MMS.
  RunCallOut(Bounded(std::move(url), kSMSAccountingURLMax), CallOutPool::kSmsAccounting, SMSKeepAlive());
}

}  // namespace mmsc
