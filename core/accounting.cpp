// accounting: accounting call-outs, reply parsing and route charges (see
// accounting.h).
#include "core/accounting.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/connection_section.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/keepalive_pool.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/util/published.h"
#include "core/util/strutil.h"
#include "core/util/text_convert.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// Asks the accounting application over HTTP whether a message may go, reports what became of it,
// and works out route charges. A call builds its URL from the message, CallApplication fetches it,
// and ReplyValue picks single values out of the raw response text. The pre-authorisation turns
// these into a code and an AccountingReply, while notifications can set a route; both may write
// changes back into the caller's message. The options live in one shared slot, which is never
// destroyed, so it can still be read while the program shuts down.
Published<AccountingOptions>& AccountingSlot() {
  static auto* slot = new Published<AccountingOptions>;
  return *slot;
}
}  // namespace

void SetAccountingOptions(const AccountingOptions& options) { AccountingSlot().Set(options); }
const AccountingOptions& CurrentAccountingOptions() { return AccountingSlot().Get(); }

namespace {

constexpr int kCallbackSeconds = 20;
constexpr size_t kReplyValueMax = 100;
constexpr size_t kOptionPartMax = 99;
constexpr uint32_t kOneCallRecipientMax = 100;
constexpr size_t kOneCallRecipientText = 499;

bool KorvelSwitch(const char* key) {
  char value[32];
  // A switch that is missing from the settings counts as off, because "No" is the default.
  SMSIniGetProfileString("KORVEL", key, "No", value, sizeof value);
  return IsTrueValue(value) != 0;
}

// The value of a reply key (see the contract); false when the key is absent.
bool ReplyValue(const char* reply, const char* key, std::string& value) {
  // Cleared before the search, so callers may ignore the result: an absent key leaves an empty
  // value, not an old one.
  value.clear();
  const char* p = FindAfterStringNoCase(reply, key);
  if (!p) return false;
  p = SkipBlanks(p);
  while (*p && static_cast<unsigned char>(*p) >= 0x20 && *p != '<' && *p != '>' && value.size() < kReplyValueMax)
    value += *p++;
  TrimTrailingWhitespace(value);
  return true;
}

// Decimal digits; an 'x' starts over in hexadecimal ("0x58" is 88).
int ParseErrorCode(const std::string& text) {
  unsigned value = 0;
  unsigned base = 10;
  for (char c : text) {
    if (c == 'x' || c == 'X') {
      value = 0;
      base = 16;
      continue;
    }
    bool digit = c >= '0' && c <= '9';
    bool hex = base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!digit && !hex) break;
    // Digits stop counting once the value reaches 0x1000000. The largest possible result is
    // therefore 0xFFFFFFF, which fits the int returned.
    if (value < 0x1000000) value = value * base + static_cast<unsigned>(HexDigitValue(c));
  }
  return static_cast<int>(value);
}

void AppendEncoded(std::string& url, const char* name, const std::string& value) {
  if (value.empty()) return;
  url += name;
  url += UrlEncode(value);
}

void AppendHex(std::string& url, const char* name, int value) {
  // Zero is left out like an empty text. Other values go out in hexadecimal without a prefix, so a
  // dcs of 16 is sent as "&DCS=10".
  if (value == 0) return;
  char text[32];
  std::snprintf(text, sizeof text, "%s%X", name, static_cast<unsigned>(value));
  url += text;
}

// The next "SMPPOption_<name>=<value>" item of text at or after *p, both
// parts cut to kOptionPartMax; false when there is none. The value ends at
// ';' and, in a reply, also at a control character, '<' or '>'. Moves *p
// behind the value.
bool NextSmppOption(const char*& p, bool inReply, std::string& name, std::string& value) {
  // When nothing is found p becomes null, so a caller must stop at the first false and not search
  // on from p.
  p = FindStringNoCase(p, "SMPPOption_");
  if (!p) return false;
  const char* eq = std::strchr(p, '=');
  if (!eq) return false;
  // The name keeps its "SMPPOption_" prefix and runs up to the next '=', whatever stands between;
  // ApplyReplyChanges drops names that took in a separator this way.
  name.assign(p, eq);
  const char* end = eq + 1;
  while (*end && *end != ';' &&
         (!inReply || (static_cast<unsigned char>(*end) >= 0x20 && *end != '<' && *end != '>')))
    ++end;
  value.assign(eq + 1, end);
  // Set from the uncut end, so the part of a long value dropped below is not searched as a new
  // item.
  p = end;
  if (name.size() > kOptionPartMax) name.resize(kOptionPartMax);
  if (value.size() > kOptionPartMax) value.resize(kOptionPartMax);
  return true;
}

// "&SMPPOption_x=value" for each option of the message.
void AppendOptions(std::string& url, const std::string& options) {
  const char* p = options.c_str();
  std::string name, value;
  while (NextSmppOption(p, false, name, value)) url += "&" + UrlEncode(name) + "=" + UrlEncode(value);
}

// Binary data whose dcs says text is reported as UTF-8 text.
void ConvertData(const AccountingMessage& msg, bool& binary, std::string& data) {
  // Works on copies: the message keeps its hexadecimal data and its flag, and only the request
  // shows the text. Binary data with any other dcs stays as it is.
  binary = msg.binary;
  data = msg.data;
  if (!binary) return;
  if (IsGSM7BitDCS(msg.dcs)) {
    std::vector<char> out(msg.data.size() * 2 + 16, '\0');
    GSM7ToUTF8String(msg.udh.c_str(), msg.data.c_str(), out.data(), static_cast<int>(out.size()));
    data = out.data();
    binary = false;
  } else if (IsUnicodeDCS(msg.dcs)) {
    data = HexUCS2ToUTF8(msg.data.c_str());
    binary = false;
  }
}

// The message's own fields, in the order both requests give them: Sender
// up to ReceiptRequested.
void AppendMessageFields(std::string& url, const AccountingMessage& msg) {
  bool binary;
  std::string data;
  // Converted before anything is appended, because the resulting flag decides both whether
  // Binary=1 is sent and whether the data goes out as Data= or Text=. PID and DCS still come from
  // the message itself.
  ConvertData(msg, binary, data);
  AppendEncoded(url, "&Sender=", msg.sender);
  if (binary) url += "&Binary=1";
  AppendHex(url, "&PID=", msg.pid);
  AppendHex(url, "&DCS=", msg.dcs);
  AppendEncoded(url, "&UDH=", msg.udh);
  AppendEncoded(url, "&ServiceType=", msg.serviceType);
  AppendEncoded(url, "&Validity=", msg.validity);
  AppendEncoded(url, binary ? "&Data=" : "&Text=", data);
  if (msg.receiptRequested) url += "&ReceiptRequested=Yes";
}

std::string RequestBase() {
  std::string url = CurrentAccountingOptions().url;
  // The result ends in '?' or '&', so the first parameter a request adds has no '&' of its own.
  url += url.find('?') != std::string::npos ? "&" : "?";
  return url;
}

std::string PreAuthRequest(const char* type, const AccountingMessage& msg, unsigned count) {
  // The type goes in without encoding, so it must already be fit for a URL. MsgCount is likewise
  // added directly and is sent even when it is 0.
  std::string url = RequestBase() + "PreAuth=Yes&Type=" + type;
  AppendEncoded(url, "&From=", msg.from);
  AppendEncoded(url, "&To=", msg.recipient);
  url += "&MsgCount=" + std::to_string(count);
  AppendEncoded(url, "&SubmitIP=", msg.submitIP);
  AppendEncoded(url, "&SMSCRoute=", msg.route);
  AppendMessageFields(url, msg);
  AppendEncoded(url, "&AcctInfo=", msg.acctInfo);
  AppendOptions(url, msg.smppOptions);
  return url;
}

std::string NoticeRequest(const char* type, const AccountingMessage& msg, const AccountingNotice& notice) {
  std::string url = RequestBase() + "Type=" + type;
  AppendEncoded(url, "&From=", msg.from);
  AppendEncoded(url, "&To=", msg.recipient);
  AppendEncoded(url, "&MessageID=", notice.messageId);
  AppendEncoded(url, "&SubmitIP=", msg.submitIP);
  AppendMessageFields(url, msg);
  AppendEncoded(url, "&SMSCRouteName=", notice.routeName);
  AppendEncoded(url, "&SMSCRoute=", msg.route);
  AppendEncoded(url, "&SMSCMsgId=", notice.smscMsgId);
  AppendEncoded(url, "&SMSCReceiptMsgId=", notice.smscReceiptMsgId);
  AppendEncoded(url, "&SMSCReceiptMsgIdOrig=", notice.smscReceiptMsgIdOrig);
  AppendEncoded(url, "&SMSCName=", notice.smscName);
  AppendEncoded(url, "&Status=", notice.status);
  AppendEncoded(url, "&AcctInfo=", msg.acctInfo);
  AppendEncoded(url, "&RouteCharge=", notice.routeCharge);
  AppendEncoded(url, "&UserData=", notice.userData);
  if (!notice.extraParams.empty()) url += "&" + notice.extraParams;
  AppendOptions(url, msg.smppOptions);
  return url;
}

// Makes the call with a kept connection when allowed; the response text
// (empty on failure) and RetrieveURL's error.
bool CallApplication(const std::string& url, std::string& reply, std::string& error) {
  KeepAliveSlot slot;
  // Read once, so that fetching the slot and passing it to RetrieveURL agree even if the options
  // are reloaded during the call.
  bool keep = CurrentAccountingOptions().keepAlive;
  if (keep) GetAccountingKeepAlive(slot);
  char* response = nullptr;
  size_t headerLength = 0, bodyLength = 0;
  int ok = RetrieveURL(url.c_str(), nullptr, &response, nullptr, &headerLength, &bodyLength, 0, 0,
                       keep ? &slot : nullptr, kCallbackSeconds, &error);
  SaveAccountingKeepAlive(slot);
  reply.clear();
  // Headers and body are copied together because reply keys may stand in either. The copy must
  // come before the response is freed.
  if (ok && response) reply.assign(response, headerLength + bodyLength);
  if (response) GWfree(response);
  return ok != 0;
}

// A route a reply may name (see the contract).
bool IsKnownRoute(const std::string& route, const char* tag) {
  if (StartsWithNoCase(route.c_str(), "localuser:")) {
    std::string account = route.substr(std::strlen("localuser:"));
    // An empty account is refused before any directory is looked up. The flag file is found
    // without regard to the case of its name.
    if (!account.empty() && !osf::FindFileNoCase(GetUserDirectory(account.c_str()), "RECV.FLG").empty()) return true;
    WriteDebugLogF(tag, "localuser:%s does not receive messages", account.c_str());
    return false;
  }
  return IsConnectionOrRouteName(route.c_str());
}

// Removes "name=..." (up to its ';') from an options text.
void RemoveOption(std::string& options, const std::string& name) {
  std::string key = name + "=";
  size_t from = 0;
  for (;;) {
    const char* hit = FindStringNoCase(options.c_str() + from, key.c_str());
    if (!hit) return;
    size_t at = static_cast<size_t>(hit - options.c_str());
    // A hit counts only at the start of an item, which means at the start of the text or behind
    // ';' or a blank. Any other hit is part of a longer word, and the search goes on one character
    // later.
    if (at > 0 && options[at - 1] != ';' && options[at - 1] != ' ') {
      from = at + 1;
      continue;
    }
    size_t semi = options.find(';', at);
    if (semi != std::string::npos) {
      // The separator goes with the item: removing B from "A=1; B=2; C=3" erases "B=2; " and
      // leaves "A=1; C=3".
      size_t end = semi + 1;
      while (end < options.size() && options[end] == ' ') ++end;
      options.erase(at, end - at);
    } else {
      options.erase(at);
      while (!options.empty() && (options.back() == ' ' || options.back() == ';')) options.pop_back();
    }
    from = at;
  }
}

void ApplyReplyChanges(const char* reply, AccountingMessage& msg) {
  std::string value;
  // An absent key and an empty value both leave the field as it was, so a reply can replace these
  // fields but not clear them.
  if (ReplyValue(reply, "To=", value) && !value.empty()) msg.recipient = value;
  if (ReplyValue(reply, "Sender=", value) && !value.empty()) msg.sender = value;
  if (ReplyValue(reply, "ServiceType=", value) && !value.empty()) msg.serviceType = value;
  if (ReplyValue(reply, "Validity=", value) && !value.empty()) msg.validity = value;
  const char* p = reply;
  std::string name, option;
  while (NextSmppOption(p, true, name, option)) {
    TrimTrailingWhitespace(name);
    option = SkipBlanks(option.c_str());
    TrimTrailingWhitespace(option);
    // A name with a blank, ';' or line break ran across several items, as in "SMPPOption_a;
    // SMPPOption_b=1", and is skipped.
    if (name.find_first_of(" ;\r\n") != std::string::npos) continue;
    // The old item goes first so that the new value replaces it. An option with an empty value is
    // thus a removal: nothing is appended for it.
    RemoveOption(msg.smppOptions, name);
    if (option.empty()) continue;
    if (!msg.smppOptions.empty()) msg.smppOptions += ";";
    msg.smppOptions += name + "=" + option;
  }
}

// Leading digits and points of a charge ("1.5" of "1.5 credits").
std::string ChargeText(const std::string& value) {
  // No sign is taken, so "-2" and "free" both give an empty text, which GetRecipientRouteCharge
  // later counts as 1000 thousandths.
  size_t n = 0;
  while (n < value.size() && ((value[n] >= '0' && value[n] <= '9') || value[n] == '.')) ++n;
  return value.substr(0, n);
}

}  // namespace

AccountingMessage AccountingMessageOf(const SMSMessageRecord& r) {
  // The route is not filled from the record and stays empty. A caller that wants SMSCRoute= in the
  // request has to set it.
  AccountingMessage msg;
  msg.from = r.SubmitUser;
  msg.recipient = r.PhoneNumber;
  msg.submitIP = r.SubmittedBy;
  msg.sender = r.Sender;
  msg.binary = r.Binary != 0;
  msg.pid = r.pid;
  msg.dcs = r.dcs;
  msg.udh = r.UDH;
  msg.data = r.Data;
  msg.receiptRequested = (r.Flags & kFlagReceiptRequested) != 0;
  msg.acctInfo = r.AcctInfo;
  msg.smppOptions = r.SMPPOptions;
  msg.validity = r.Validity;
  msg.serviceType = r.ServiceType;
  return msg;
}

int SMSAccountingPreAuth(const char* type, AccountingMessage& msg, unsigned messageCount, AccountingReply* reply) {
  AccountingReply local;
  AccountingReply& r = reply ? *reply : local;
  // Cleared even when there is no URL, so a reply object used again for the next recipient holds
  // nothing from the one before.
  r = AccountingReply{};
  if (CurrentAccountingOptions().url.empty()) return 0;
  constexpr const char* kTag = "SMSAccountingPreAuth";
  int code = kAccountingRefused;
  std::string text, error;
  if (!CallApplication(PreAuthRequest(type, msg, messageCount), text, error)) {
    r.errorText = "Error from Accounting Callback";
    if (!error.empty()) r.errorText += " -- " + error;
    return code;
  }
  const char* resp = text.c_str();
  std::string value;
  // A nonzero error code wins over PreAuth=Deny, which matters only when the code is absent or 0.
  // "SMPPErrorCode=0x58" gives 88, and a reply with neither key is an acceptance.
  code = ReplyValue(resp, "SMPPErrorCode=", value) ? ParseErrorCode(value) : 0;
  if (code == 0 && FindStringNoCase(resp, "PreAuth=Deny")) code = kAccountingRefused;
  if (code != 0)
    r.errorText = ReplyValue(resp, "RejectMessage=", value) && !value.empty() ? value
                                                                              : "Request rejected by accounting callback";
  if (ReplyValue(resp, "RouteCharge=", value)) r.routeCharge = ChargeText(value);
  ReplyValue(resp, "UserData=", r.userData);
  ReplyValue(resp, "SMSCRoute=", r.route);
  if (!r.route.empty() && !IsKnownRoute(r.route, kTag)) {
    std::string unknown = "Unknown smscRoute=" + r.route;
    WriteDebugLog(kTag, unknown.c_str());
    // An unknown route never reaches the caller. An earlier refusal keeps its own code and text;
    // only an acceptance turns into an invalid route.
    r.route.clear();
    if (code == 0) {
      code = kAccountingInvalidRoute;
      r.errorText = "Accounting callback error - " + unknown;
    }
  }
  if (code == 0 && r.route.empty() && KorvelSwitch("SMSAccountingMustSetRoutePreAuth")) {
    code = kAccountingInvalidRoute;
    r.errorText = "Accounting callback error - routing information is not available for message";
  }
  // Runs whatever the code is, so msg may come back changed even from a refused request.
  if (KorvelSwitch("SMSAccountingAllowChanges")) ApplyReplyChanges(resp, msg);
  return code;
}

int SMSAccountingPreAuthRecipients(const char* type, AccountingMessage& msg, StringList* recipients,
                                   unsigned messageCount, StringList*& routes, StringList*& charges,
                                   StringList*& userData, std::string* errorText) {
  if (CurrentAccountingOptions().url.empty()) return 0;
  uint32_t count = StringListCount(recipients);
  std::string saved = msg.recipient;
  int code = 0;
  AccountingReply reply;
  if (KorvelSwitch("SMSAccountingMustSetRoutePreAuth") || KorvelSwitch("SMSAccountingMustSetRoute") ||
      KorvelSwitch("SMSAccountingPreAuthPerRecip")) {
    // The messages are shared out evenly: 6 messages for 3 recipients are announced as 2 each. The
    // test for zero avoids a division by zero with an empty list.
    unsigned each = count ? messageCount / count : messageCount;
    for (uint32_t i = 0; i < count && code == 0; ++i) {
      msg.recipient = StringListGet(recipients, i);
      code = SMSAccountingPreAuth(type, msg, each, &reply);
      // Added before the loop tests the code, so the refused recipient has its entries too and the
      // three lists stay in step with each other.
      StringListAdd(routes, reply.route.c_str());
      StringListAdd(charges, reply.routeCharge.c_str());
      StringListAdd(userData, reply.userData.c_str());
    }
  } else {
    std::string to;
    // Above the limit the text stays empty, so the request has no To= at all and only MsgCount
    // tells its size.
    if (count > 0 && count <= kOneCallRecipientMax) {
      for (uint32_t i = 0; i < count; ++i) {
        std::string one = SkipBlanks(StringListGet(recipients, i));
        if (one.size() > kOneCallRecipientText) one.resize(kOneCallRecipientText);
        if (i) to += ",";
        to += one;
      }
    }
    msg.recipient = to;
    code = SMSAccountingPreAuth(type, msg, messageCount, &reply);
  }
  // Both branches use msg.recipient as working space, so the caller's value is put back. Other
  // fields that a reply changed stay changed.
  msg.recipient = saved;
  if (errorText) *errorText = code ? reply.errorText : "";
  return code;
}

void SMSAccountingCallback(const char* type, AccountingMessage& msg, const AccountingNotice& notice,
                           std::string* routeOut) {
  if (CurrentAccountingOptions().url.empty()) return;
  constexpr const char* kTag = "SMSAccountingCallback";
  std::string text, error;
  CallApplication(NoticeRequest(type, msg, notice), text, error);  // a failure is in the debug log
  const char* resp = text.c_str();
  bool send = EqualNoCase(type, "SMSSend");
  // A route already requested by the submitter is kept when route queues are in use; otherwise the
  // reply may choose one.
  if (send && routeOut && (!CurrentQueueNaming().useRouteQueues || msg.route.empty())) {
    std::string route;
    ReplyValue(resp, "SMSCRoute=", route);
    if (!route.empty()) {
      if (IsKnownRoute(route, kTag)) {
        *routeOut = route;
      } else {
        WriteDebugLogF(kTag, "Unknown smscRoute=%s", route.c_str());
        *routeOut = kInvalidRoute;
      }
    }
    // Looks at what routeOut holds now, so a route the caller put there beforehand also satisfies
    // the setting. After a failed call the reply is empty, and an empty routeOut becomes invalid
    // here.
    if (routeOut->empty() && KorvelSwitch("SMSAccountingMustSetRoute")) {
      WriteDebugLog(kTag, "Invalid routing information from accounting callback");
      *routeOut = kInvalidRoute;
    }
  }
  // Replies to "SMSOut" are not applied; only a message being submitted or received can still be
  // changed.
  if ((send || EqualNoCase(type, "SMSIN")) && !text.empty() && KorvelSwitch("SMSAccountingAllowChanges"))
    ApplyReplyChanges(resp, msg);
}

void SMSAccountingCallbackIn(AccountingMessage& msg, AccountingNotice notice, std::string* routeOut) {
  if (CurrentAccountingOptions().url.empty()) return;
  // The notice is passed by value, so filling in the name leaves the caller's copy alone.
  notice.routeName = GetRouteNameSetting(notice.smscName.c_str());
  SMSAccountingCallback("SMSIN", msg, notice, routeOut);
}

void SMSAccountingCallbackOut(AccountingMessage& msg, AccountingNotice notice, std::string* routeOut) {
  if (CurrentAccountingOptions().url.empty()) return;
  size_t sep = notice.status.find(" -- ");
  if (sep != std::string::npos) {
    // The name is copied before the status is cut, because it is read from behind the cut. "OK --
    // Modem1" gives the status "OK" and the connection "Modem1"; without the separator the
    // caller's smscName stands.
    notice.smscName = SkipBlanks(notice.status.c_str() + sep + 4);
    notice.status.resize(sep);
  }
  notice.routeName = GetRouteNameSetting(notice.smscName.c_str());
  SMSAccountingCallback("SMSOut", msg, notice, routeOut);
}

int64_t GetRecipientRouteCharge(uint32_t index, StringList* charges) {
  return ParseCreditAmount(StringListGet(charges, index));  // none or empty: 1000
}

int64_t GetTotalRouteCharge(StringList* recipients, StringList* charges, uint32_t multiplier) {
  int64_t total = 0;
  uint32_t count = StringListCount(recipients);
  for (uint32_t i = 0; i < count; ++i) {
    int64_t charge = GetRecipientRouteCharge(i, charges);
    // A sum or product too large for 64 bits is held at INT64_MAX instead of wrapping to a small
    // or negative charge. Normally, charges of "1.5" and none with multiplier 2 give (1500 + 1000)
    // * 2 = 5000.
    if (__builtin_add_overflow(total, charge, &total)) return INT64_MAX;
  }
  int64_t result;
  if (__builtin_mul_overflow(total, static_cast<int64_t>(multiplier), &result)) return INT64_MAX;
  return result;
}

}  // namespace core
