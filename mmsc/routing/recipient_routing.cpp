// recipient_routing: routing suffixes of recipients (see
// recipient_routing.h).
#include "mmsc/routing/recipient_routing.h"

#include <algorithm>
#include <cstring>

#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/callout_pools.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/mmsc_template.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/outbound_routing.h"
#include "mmsc/routing/phone_numbers.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Decides how each recipient of a message is delivered and writes the decision as a "/TYPE="
// suffix behind the address. ApplyRecipientRouting brings each address into its normal form and
// hands it to MMSRoutingCallback, where the first stage that settles the matter ends the work.
// Recipients left open go to ChooseRoute, whose route passes through TranslateProtocol and becomes
// a suffix in WithRoute. The order of the stages is the precedence of the rules. No state is kept
// here between calls; settings come in as an argument and INI values are read when needed.
constexpr const char* kTag = "MMSRoutingCallback";

void LogRecipient(const std::string& r) { core::WriteDebugLog(kTag, core::WithoutControlChars(r).c_str()); }

std::string EncodedValue(std::string_view value) {
  std::string buf(kRoutingURLMax + 1, '\0');
  // Six bytes are the five characters of the marker and its final zero. The marker is then
  // replaced by the encoded value within the fixed buffer.
  std::memcpy(buf.data(), "@@V@@", 6);
  std::string v(WithoutSuffix(value).substr(0, kRoutingURLMax));
  ReplaceTextURLEncoded(buf.data(), "@@V@@", v.c_str(), buf.size());
  // Going through c_str() ends the result at the first zero; buf itself would bring its zero
  // padding into the URL.
  return buf.c_str();
}

// "VASP:" + account: the account name, else nothing.
std::optional<std::string_view> VASPAccountOf(std::string_view sender) {
  if (!IsVASPAccountName(sender)) return std::nullopt;
  return sender.substr(5);
}

// [VASP] MMSRouting of VASPIN/<account>/VASP.INI (100 characters).
std::string AccountRouting(std::string_view account) {
  // The account name becomes part of a file path, so anything but a folder name stops here.
  if (!core::IsAccountFolderName(account)) {
    core::WriteDebugLogF(kTag, "account %s is no folder name: no account routing",
                         core::WithoutControlChars(account.substr(0, 100)).c_str());
    return "";
  }
  std::string value = ini::GetStringDefault(VASPAccountConfigFile(account), "VASP", "MMSRouting", "");
  return value.substr(0, 99);
}

bool IsSystemUser(const std::string& r) {
  if (core::EqualNoCase(r, "system-user")) return true;
  for (unsigned i = 1; i <= 100; ++i) {
    char key[20], value[100] = {};
    std::snprintf(key, sizeof key, "SystemUser%u", i);
    MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
    // The first missing or empty key ends the list: with SystemUser1 and SystemUser3 set but not
    // SystemUser2, the third is not read.
    if (!value[0]) return false;
    if (core::EqualNoCase(value, r)) return true;
  }
  return false;
}

// One GET of the routing URL over the routing pool; the route of its
// reply's body, empty for none.
std::string FetchRoute(const MMSCSettings& s, const std::string& url) {
  CallOutResult result = RunCallOut(url, CallOutPool::kMmsRouting, s.RoutingKeepAlive != 0, kRoutingCallbackSeconds);
  // A failed call counts as no route, so ChooseRoute goes on to the account and the table.
  if (!result.ok) {
    core::WriteDebugLogF(kTag, "callback failed: %s", result.errorText.c_str());
    return "";
  }
  std::string_view reply = result.response;
  size_t crlf = reply.find("\r\n\r\n");
  size_t lf = reply.find("\n\n");
  // The body starts behind whichever blank line ends first. In "HTTP/1.1 200 OK\r\n\r\nRoute=abc"
  // the CRLF pair is at 15, so the body starts at 19. A reply without a blank line has an empty
  // body and gives no route.
  size_t body = std::min(crlf == std::string_view::npos ? reply.size() : crlf + 4,
                         lf == std::string_view::npos ? reply.size() : lf + 2);
  return ReadRoutingReply(reply.substr(body));
}

// Steps 7 to 9: the route of the callback, the account or the table.
std::string ChooseRoute(const MMSCSettings& s, std::string_view sender, const std::string& r,
                        std::string_view vaspSender, std::string_view routingSender, uint32_t size,
                        bool* accountRouted) {
  std::string route;
  // Short codes are kept from the callback unless ForceRoutingCallbackShortCodes is set or there
  // is no length limit. With a limit of 4, a five-digit number is asked about and a four-digit one
  // is not.
  bool callback = s.MMSRoutingURL[0] &&
                  (s.ForceRoutingCallbackShortCodes || s.ShortCodeMaxLength == 0 ||
                   CountNumberDigits(r) > static_cast<size_t>(s.ShortCodeMaxLength));
  if (callback) route = FetchRoute(s, BuildMMSRoutingURL(s, sender, r, vaspSender, size));
  if (!route.empty() && !IsRouteText(route)) {
    core::WriteDebugLogF(kTag, "callback route %s is no route name: ignored", core::WithoutControlChars(route).c_str());
    // Clearing an unusable answer lets the account and the table still decide, as if the callback
    // had said nothing.
    route.clear();
  }
  if (route.empty()) {
    if (auto account = VASPAccountOf(sender)) {
      std::string own = AccountRouting(*account);
      // This word counts as no account routing, so the outbound table is asked.
      if (core::EqualNoCase(own, "~LOCALONLY")) own.clear();
      if (!own.empty() && !IsRouteText(own)) {
        core::WriteDebugLogF(kTag, "MMSRouting %s is no route name: ignored", core::WithoutControlChars(own).c_str());
        own.clear();
      }
      if (!own.empty()) {
        *accountRouted = true;
        // The account's text is not handed back. The flag tells MMSRoutingCallback to give
        // /TYPE=PLMN, and the outbound table is not asked.
        return "";
      }
    }
  }
  if (route.empty()) {
    // The most specific sender given is the one matched against the preferred senders:
    // routingSender, then vaspSender, then sender.
    std::string_view from = !routingSender.empty() ? routingSender : !vaspSender.empty() ? vaspSender : sender;
    route = CheckOutboundRouting(from, WithoutSuffix(r), {}, true, true).value_or("");
  }
  return route;
}

// Step 10: a route whose file names a protocol word or SMS.
std::string TranslateProtocol(std::string route) {
  if (route.empty() || core::EqualNoCase(route, "Direct") || core::EqualNoCase(route, "WAPPush")) return route;
  // Of a joined route the first name alone is looked up, "a" for "a:b", yet the protocol found
  // there replaces the whole route. With Protocol SMS, "a:b" becomes "SMS::a".
  std::string first = route.substr(0, route.find(':'));
  std::string path = VASPRouteFilePath(first);
  if (path.empty()) return route;
  std::string protocol = ini::GetStringDefault(path, "VASP", "Protocol", "").substr(0, 499);
  for (const char* word : {"Direct", "WAPPush", "BlockMessage", "SMSPush"}) {
    if (core::EqualNoCase(protocol, word)) return word;
  }
  if (core::EqualNoCase(protocol, "SMS")) return "SMS::" + first;
  return route;
}

std::string WithRoute(const std::string& r, const std::string& route) {
  // No route keeps the recipient with any suffix it has; every route below replaces that suffix.
  if (route.empty()) return r;
  std::string number(WithoutSuffix(r));
  if (core::EqualNoCase(route, "BlockMessage")) return number + "/TYPE=DENY";
  if (core::EqualNoCase(route, "Direct")) return number + "/TYPE=PLMN";
  if (core::EqualNoCase(route, "WAPPush")) return number + "/TYPE=WAPP";
  if (core::EqualNoCase(route, "SMSPush")) return number + "/TYPE=SMSP";
  // At least one character must follow "SMS::". The protocol words and this form are tested before
  // the general case, so "SMS::gw" becomes "/TYPE=SMS::gw" while "a:b" becomes "/TYPE=VASP:a:b".
  if (route.size() > 5 && core::EqualNoCase(route.substr(0, 5), "SMS::")) return number + "/TYPE=" + route;
  return number + "/TYPE=VASP:" + route;
}

}  // namespace

bool IsMMSCUserNumber(const MMSCSettings& s, std::string_view recipient) {
  // The settings and the user count are tested first, which spares the store a lookup whose answer
  // could not matter.
  if (s.ForceRoutingCallback || s.DisableMMSDirectDelivery || MMSCUserCount.load() <= 0) return false;
  std::string number(WithoutSuffix(recipient));
  MMSCUserRecord record{};
  return MMSCFindUserRecordOnThread(number.c_str(), &record) != 0;
}

std::optional<std::string> ApplyShortCode(std::string_view recipient) {
  std::string key(WithoutSuffix(recipient));
  if (key.empty()) return std::nullopt;
  char value[250] = {};
  MMSCIniGetProfileString("ShortCode", key.c_str(), "", value, sizeof value);
  if (!value[0]) return std::nullopt;
  return std::string(value);
}

std::string BuildMMSRoutingURL(const MMSCSettings& s, std::string_view sender, std::string_view recipient,
                               std::string_view vaspSender, uint32_t size) {
  std::string url = s.MMSRoutingURL;
  // A configured URL that already has a query is continued with '&', so it may carry fixed
  // parameters of its own.
  url += url.find('?') != std::string::npos ? "&" : "?";
  url += "Type=MMSRouteCheck";
  // For an account the name goes into VASPIN, which leaves From to vaspSender, and To is sent even
  // when empty.
  if (auto account = VASPAccountOf(sender)) {
    if (!vaspSender.empty()) url += "&From=" + EncodedValue(vaspSender);
    url += "&VASPIN=" + EncodedValue(*account);
    url += "&To=" + EncodedValue(recipient);
  } else {
    if (!sender.empty()) url += "&From=" + EncodedValue(sender);
    if (!recipient.empty()) url += "&To=" + EncodedValue(recipient);
    // Without a sender, vaspSender takes the place of From; otherwise it needs its own name, since
    // From is already used.
    if (!vaspSender.empty()) url += (sender.empty() ? "&From=" : "&VaspSender=") + EncodedValue(vaspSender);
  }
  if (size != 0) url += "&Size=" + std::to_string(size);
  if (url.size() > kRoutingURLMax) url.resize(kRoutingURLMax);
  return url;
}

std::string ReadRoutingReply(std::string_view reply) {
  static constexpr std::string_view kWord = "Route=";
  size_t at = std::string_view::npos;
  // Adding on the left keeps the test right for replies shorter than the word, where a subtraction
  // of sizes would wrap around.
  for (size_t i = 0; i + kWord.size() <= reply.size(); ++i) {
    if (core::EqualNoCase(reply.substr(i, kWord.size()), kWord)) {
      at = i + kWord.size();
      break;
    }
  }
  if (at == std::string_view::npos) return "";
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '\t')) ++at;
  size_t n = 0;
  while (at + n < reply.size() && n < kRoutingReplyRouteMax) {
    // As unsigned, bytes from 128 up are not mistaken for values below 32 and stay part of the
    // route.
    unsigned char c = static_cast<unsigned char>(reply[at + n]);
    // The '<' lets a reply be an HTML page: "Route=abc</body>" gives "abc".
    if (c <= 32 || c == '<' || c == '>') break;
    ++n;
  }
  return std::string(reply.substr(at, n));
}

std::string MMSRoutingCallback(const MMSCSettings& s, std::string_view sender, std::string_view recipient,
                               std::string_view vaspSender, std::string_view routingSender, uint32_t size) {
  std::string r(recipient.substr(0, kNumberBufferMax));
  LogRecipient(r);
  // The replacement comes before all other tests, so it may itself be an e-mail address or carry
  // an explicit suffix. It is looked up once, so short codes do not chain.
  if (auto replaced = ApplyShortCode(r)) {
    r = replaced->substr(0, kNumberBufferMax);
    LogRecipient(r);
  }
  if (r.find('@') != std::string::npos) {
    core::WriteDebugLog(kTag, "E-mail address");
    LogRecipient(r);
    return r;
  }
  size_t suffix = SuffixPosNoCase(r);
  // /TYPE=PLMN does not count as explicit routing; such a recipient goes on and may get another
  // suffix.
  if (suffix != std::string::npos && !core::EqualNoCase(std::string_view(r).substr(suffix), "/TYPE=PLMN")) {
    core::WriteDebugLog(kTag, "recipient includes explicit routing");
    LogRecipient(r);
    return r;
  }
  std::string number(WithoutSuffix(r));
  // The null buffer asks just whether the number has an address. ForceRoutingCallback switches off
  // this test as well as the user lookup, so such numbers reach the callback.
  bool ipNotify = !s.ForceRoutingCallback && core::GetIPNotifyAddress(number.c_str(), nullptr, 0);
  if (IsMMSCUserNumber(s, r) || ipNotify) {
    r = number + "/TYPE=PLMN";
    LogRecipient(r);
    return r;
  }
  if (IsSystemUser(r)) return r;
  bool accountRouted = false;
  std::string route = ChooseRoute(s, sender, r, vaspSender, routingSender, size, &accountRouted);
  if (accountRouted) {
    r = number + "/TYPE=PLMN";
    LogRecipient(r);
    return r;
  }
  r = WithRoute(r, TranslateProtocol(route)).substr(0, kNumberBufferMax);
  LogRecipient(r);
  return r;
}

void ApplyRecipientRouting(const MMSCSettings& s, std::string_view sender, MMSRecipientList& list,
                           std::string_view vaspSender, std::string_view routingSender, uint32_t size) {
  for (std::string& entry : list) {
    // An empty entry ends the whole list, not just this step.
    if (entry.empty()) return;
    size_t at = 0;
    while (at < entry.size() && (entry[at] == ' ' || entry[at] == '\t')) ++at;
    std::string_view head = std::string_view(entry).substr(at);
    auto starts = [&head](std::string_view p) {
      return head.size() >= p.size() && core::EqualNoCase(head.substr(0, p.size()), p);
    };
    if (starts("D-TO:") || starts("D-CC:")) continue;
    // From here at moves past the prefix and its blanks, so that the text before it can be put
    // back unchanged.
    if (starts("TO:") || starts("CC:")) at += 3;
    else if (starts("BCC:")) at += 4;
    while (at < entry.size() && (entry[at] == ' ' || entry[at] == '\t')) ++at;
    std::string address = entry.substr(at, kNumberBufferMax);
    std::string copy = NormalizePhoneNumber(s, sender, address);
    if (copy.find('@') != std::string::npos) continue;
    // The rewrite follows normalisation, so its list is matched against the international form
    // where one was made.
    copy = ApplyRecipientPrefixConvert(s, copy);
    copy = MMSRoutingCallback(s, sender, copy, vaspSender, routingSender, size);
    if (SuffixPosNoCase(copy) == std::string::npos) copy += "/TYPE=PLMN";
    // The entry is written when more than letter case changed. For a +44 sender with national
    // prefix "0", "TO: 079" has at = 4 and becomes "TO: +4479/TYPE=PLMN".
    if (!core::EqualNoCase(copy, entry.substr(at))) entry = entry.substr(0, at) + copy;
  }
}

}  // namespace mmsc
