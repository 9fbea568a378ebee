// route_decisions: route, sender and service-type decisions, reject codes,
// send limits and backup routes (see route_decisions.h).
#include "gateway/delivery/route_decisions.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/connection_errors.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/reload_lists.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/util/wildcard.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/smpp/smpp_status.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Decides which connections may carry a message, from a list of routes and a list of sender
// numbers whose entries pair a text with a connection. In the route list a leading "!" blocks, a
// leading "=" ties a connection to service types, and other entries are recipient patterns.
// IsSupportedRoute answers for one asking connection and GetMessageRoutes collects the candidates;
// both try the client SDK first, then the owners of the sender number, then the longest matching
// pattern, then default routing. The functions after them judge reject codes, work out the pause
// between sends and tell whether a primary route is in error. Settings and lists are read anew in
// each decision, so no state is kept here.
constexpr const char* kServiceTypePrefix = "=service_type=";  // 14 characters

// Names compare without regard to case, and a null name equals an empty one.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b ? b : "") == 0; }

// Such a connection is left out of default routing, the step taken when no route entry selects a
// connection.
bool IsRoutePrefOnly(const char* connection) {
  return IsTrueValue(GetConnectionKey(connection, "RoutePrefOnly", 100).c_str()) != 0;
}

// Only the first numbered key is looked at; an empty Route1 counts as having no routes even if
// later ones are set.
bool HasRoute1(const char* connection) { return !GetConnectionKey(connection, "Route1").empty(); }

// "text,connection" split at its first comma.
struct ListEntry {
  std::string text;
  std::string connection;
};

// "49*,North" gives "49*" and "North". Without a comma the connection is empty, and further commas
// stay in the connection part.
ListEntry SplitEntry(const std::string& entry) {
  size_t comma = entry.find(',');
  if (comma == std::string::npos) return {entry, ""};
  return {entry.substr(0, comma), entry.substr(comma + 1)};
}

bool IsRouteEntry(const std::string& entry) { return !entry.empty() && entry[0] != '!' && entry[0] != '='; }

// The connections of the longest service-type entries matching T.
struct ServiceTypeWinners {
  bool any = false;
  std::vector<std::string> connections;

  bool Has(const char* connection) const {
    for (const std::string& c : connections)
      if (SameName(c, connection)) return true;
    return false;
  }
  // The best entry belongs to this connection: of equally long entries the
  // asking connection's wins.
  bool IsBest(const char* connection) const { return any && Has(connection); }
  // Not the opposite of IsBest: when no service-type entry matches, both are false and the service
  // type decides nothing.
  bool IsOther(const char* connection) const { return any && !Has(connection); }
};

// Length stands for precision. For type "WAP", the entries "=service_type=W*,A" (16 characters)
// and "=service_type=WAP,B" (17) leave only B. The common prefix adds 14 to each length and so
// does not change the order.
ServiceTypeWinners FindServiceTypeWinners(const ListEntries& routes, const char* serviceType) {
  ServiceTypeWinners w;
  size_t bestLength = 0;
  for (const std::string& entry : routes) {
    if (entry.empty() || entry[0] != '=') continue;
    ListEntry e = SplitEntry(entry);
    if (!MatchRouteEntry(e.text.c_str(), "", serviceType)) continue;
    // A longer entry throws out the connections gathered so far; the line after this block then
    // adds its own, and later entries of equal length join it.
    if (!w.any || e.text.size() > bestLength) {
      w.connections.clear();
      bestLength = e.text.size();
      w.any = true;
    }
    if (e.text.size() == bestLength) w.connections.push_back(e.connection);
  }
  return w;
}

// The common tests a route entry's connection must pass.
bool MayUseConnection(const char* user, const char* connection, int binary) {
  return IsAllowedUserForConnection(user, connection) && IsMessageTypeAllowed(connection, binary);
}

// The connection the route entries select for the message, empty when none
// does. With ownerSender, only connections that own that sender count.
std::string SelectRoute(const ListEntries& routes, const ServiceTypeWinners& winners, const char* user,
                        const char* recipient, int binary, const char* serviceType, const char* asking,
                        const char* ownerSender) {
  std::string chosen;
  bool taken = false;
  // Once a connection with the best service-type entry has been found, candidates without one are
  // dropped, however long their pattern is.
  bool takenBestServiceType = false;
  size_t bestLength = 0;
  for (const std::string& entry : routes) {
    if (!IsRouteEntry(entry)) continue;
    ListEntry e = SplitEntry(entry);
    const char* x = e.connection.c_str();
    if (!WildcardMatch(e.text.c_str(), recipient)) continue;
    if (CheckBlockedRoute(x, recipient, serviceType)) continue;
    // The asking connection is exempt because IsSupportedRoute has already put it through these
    // tests before calling here.
    if (!SameName(e.connection, asking) && !MayUseConnection(user, x, binary)) continue;
    if (ownerSender && !IsConnectionSender(ownerSender, x)) continue;
    bool best = winners.IsBest(x);
    if (takenBestServiceType && !best) continue;
    if (best && !takenBestServiceType) {
      takenBestServiceType = true;
      // Starts the length contest afresh, or a longer pattern of a plain connection would win.
      // With "4912*" of A (5) taken first, "49*" of B (3) still replaces it when B has the best
      // service type.
      taken = false;
      bestLength = 0;
    }
    bool longer = e.text.size() > bestLength;
    // On equal length the asking connection wins; otherwise the earlier entry stays. Two
    // connections with the same pattern therefore each find themselves selected when they ask, and
    // either may take the message.
    bool tieToAsking = e.text.size() == bestLength && SameName(e.connection, asking);
    if (!taken || longer || tieToAsking) {
      chosen = e.connection;
      bestLength = e.text.size();
      taken = true;
    }
  }
  return chosen;
}

// Entries of PreferredSenderList for one sender number.
std::vector<std::string> SenderOwners(const ListEntries& senders, const char* sender) {
  std::vector<std::string> owners;
  for (const std::string& entry : senders) {
    ListEntry e = SplitEntry(entry);
    if (SameName(e.text, sender)) owners.push_back(e.connection);
  }
  return owners;
}

// True when the recipient is registered for the client SDK (and SDKLink was
// enabled at start-up).
bool SDKLinkRecipientEntry(const char* recipient) {
  return RunState.SDKLinkEnabled && !GetSDKLinkEntry(recipient).empty();
}

bool IsSDKLinkConnection(const char* connection) { return StartsWithNoCase(connection, "SDKLink - "); }

// The first spelling of a name is kept; a later one that differs only in case is dropped.
void AddUnique(StringList*& list, const char* name) {
  uint32_t n = StringListCount(list);
  for (uint32_t i = 0; i < n; ++i)
    if (strcasecmp(StringListGet(list, i), name) == 0) return;
  StringListAdd(list, name);
}

// Shared by the three reject-code lists.
int IsRejectErrorCode(const char* connection, const char* key, int32_t code, bool smpp) {
  std::string list;
  if (connection && *connection) list = GetConnectionKey(connection, key, 500);
  // The general list is read only when the connection has none of its own. The two are not merged.
  if (list.empty()) list = ReadSMSIniText("KORVEL", key, "", 500);
  if (list.empty()) return 0;
  char codeText[16];
  if (smpp)
    snprintf(codeText, sizeof codeText, "%X", static_cast<uint32_t>(code));
  else
    snprintf(codeText, sizeof codeText, "%u", static_cast<uint32_t>(code));
  // The bound includes the list's size so that an empty last item is still handled; the next start
  // then lies one past it and ends the loop.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    // SMPP codes are compared as hex without prefix or leading zeros, so "0x00000045", "045" and
    // "45" all match status 0x45. The zero loop leaves the last digit, which keeps "0x0" as "0".
    if (smpp) {
      if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item.erase(0, 2);
      size_t zeros = 0;
      while (zeros + 1 < item.size() && item[zeros] == '0') ++zeros;
      item.erase(0, zeros);
    }
    if (strcasecmp(item.c_str(), "All") == 0) {
      // Going on instead of returning lets a later item still name such a code outright: "All"
      // passes over it, but its own entry matches.
      if (code == -1 || code == -2 || code == -3) continue;
      // "All" leaves out throttling and a full queue, and a link that
      // failed under the message.
      if (smpp && IsSmppThrottleStatus(static_cast<uint32_t>(code), true)) continue;
      if (smpp && IsSmppTransportError(static_cast<uint32_t>(code))) continue;
      return 1;
    }
    if (!item.empty() && strcasecmp(item.c_str(), codeText) == 0) return 1;
  }
  return 0;
}

}  // namespace

int IsAllowedUserForConnection(const char* user, const char* connection) {
  std::string section = GetSMSCSectionName(connection);
  if (!IsTrueValue(ReadSMSIniText(section.c_str(), "AllowedUserOnly", "", 100).c_str())) return 1;
  const char* u = user ? user : "";
  // Keys are read from 1 up to the first empty one, so a gap ends the list: with AllowedUser2
  // missing, AllowedUser3 is not seen. When AllowedUserOnly is set and AllowedUser1 is empty,
  // nobody is allowed.
  for (unsigned n = 1;; ++n) {
    char key[32];
    snprintf(key, sizeof key, "AllowedUser%u", n);
    std::string allowed = ReadSMSIniText(section.c_str(), key, "", 500);
    if (allowed.empty()) return 0;
    if (strcasecmp(allowed.c_str(), u) == 0) return 1;
    // One entry "localsystem" also admits user names that begin with "localsystem-".
    if (strcasecmp(allowed.c_str(), "localsystem") == 0 && StartsWithNoCase(u, "localsystem-")) return 1;
  }
}

// Restricts only on the exact words "Binary" and "Text" in any case; an empty or other value lets
// both types through.
int IsMessageTypeAllowed(const char* connection, int binary) {
  std::string only = GetConnectionKey(connection, "BinaryOrTextOnly", 100);
  if (strcasecmp(only.c_str(), "Binary") == 0 && !binary) return 0;
  if (strcasecmp(only.c_str(), "Text") == 0 && binary) return 0;
  return 1;
}

int IsConnectionSender(const char* sender, const char* connection) {
  ListSnapshot senders = GetPreferredSenderList();
  for (const std::string& entry : *senders) {
    ListEntry e = SplitEntry(entry);
    if (SameName(e.text, sender) && SameName(e.connection, connection)) return 1;
  }
  return 0;
}

// An entry is tested against one thing only: the service type if it begins with "=", else the
// recipient. A "=" entry with another prefix matches nothing, and neither does a null entry.
int MatchRouteEntry(const char* entry, const char* recipient, const char* serviceType) {
  if (!entry) return 0;
  if (entry[0] != '=') return WildcardMatch(entry, recipient ? recipient : "") ? 1 : 0;
  if (!StartsWithNoCase(entry, kServiceTypePrefix)) return 0;
  return WildcardMatch(entry + strlen(kServiceTypePrefix), serviceType ? serviceType : "") ? 1 : 0;
}

// A connection is blocked in two ways: by a matching "!" entry, which ends the search at once, or
// by having service-type entries of which none matches, which is known only after the whole list
// was read.
int CheckBlockedRoute(const char* connection, const char* recipient, const char* serviceType) {
  static const char* const kTag = "CheckBlockedRoute";
  const char* r = recipient ? recipient : "";
  const char* t = serviceType ? serviceType : "";
  ListSnapshot routes = GetPreferredRouteList();
  bool hasServiceType = false;
  bool serviceTypeMatches = false;
  for (const std::string& entry : *routes) {
    if (entry.empty()) continue;
    if (entry[0] == '!') {
      // Dropping the "!" leaves an ordinary entry, which may itself be a service-type one:
      // "!=service_type=WAP,A" blocks type WAP on A.
      ListEntry e = SplitEntry(entry.substr(1, 499));
      if (!SameName(e.connection, connection)) continue;
      if (MatchRouteEntry(e.text.c_str(), r, t)) {
        if (DebugLogVerbose())
          WriteDebugLogF(kTag, "%s%s%s is blocked for route %s: %s", r, *t ? "/" : "", t, connection,
                         e.text.c_str());
        return 1;
      }
    } else if (entry[0] == '=') {
      ListEntry e = SplitEntry(entry);
      if (!SameName(e.connection, connection)) continue;
      hasServiceType = true;
      if (MatchRouteEntry(e.text.c_str(), "", t)) serviceTypeMatches = true;
    }
  }
  // Service-type entries act as a list of what is admitted: a connection with only
  // "=service_type=WAP" refuses type "OTA", and an empty type as well.
  if (hasServiceType && !serviceTypeMatches) {
    WriteDebugLogF(kTag, "%s does not match service type for route %s", t, connection);
    return 1;
  }
  return 0;
}

int IsBestServiceTypeRoute(const char* connection, const char* serviceType) {
  return FindServiceTypeWinners(*GetPreferredRouteList(), serviceType).IsBest(connection) ? 1 : 0;
}

// False also when no service-type entry matches at all, so a message without a special type is not
// turned away by this test.
int IsOtherServiceTypeRoute(const char* connection, const char* serviceType) {
  return FindServiceTypeWinners(*GetPreferredRouteList(), serviceType).IsOther(connection) ? 1 : 0;
}

int IsSupportedRoute(const char* user, const char* sender, const char* recipient, int binary,
                     const char* serviceType, const char* connection, int* invalid) {
  const char* u = user ? user : "";
  const char* s = sender ? sender : "";
  const char* r = recipient ? recipient : "";
  const char* t = serviceType ? serviceType : "";
  const char* k = connection ? connection : "";

  // Recipients registered for the client SDK go to the SDKLink connections
  // only, and those carry nothing else.
  if (SDKLinkRecipientEntry(r)) return IsSDKLinkConnection(k) ? 1 : 0;
  if (IsSDKLinkConnection(k)) return 0;

  if (!IsMessageTypeAllowed(k, binary) || !IsAllowedUserForConnection(u, k)) return 0;
  // The flag is written only from here on. The returns above leave it as it was, so callers set it
  // before the call, as GetMessageRoutes does.
  if (invalid) *invalid = 0;

  ListSnapshot routes = GetPreferredRouteList();
  ServiceTypeWinners winners = FindServiceTypeWinners(*routes, t);
  bool own = winners.IsBest(k);
  // The best service-type entry belongs to others only, which outweighs sender ownership and
  // recipient patterns.
  if (!own && winners.IsOther(k)) return 0;

  if (*s) {
    ListSnapshot senders = GetPreferredSenderList();
    std::vector<std::string> owners = SenderOwners(*senders, s);
    bool kOwns = false;
    for (const std::string& x : owners) kOwns = kOwns || SameName(x, k);
    if (kOwns) {
      // The asking connection owns the sender number, so only patterns of connections that own it
      // too compete.
      std::string choice = SelectRoute(*routes, winners, u, r, binary, t, k, s);
      // No pattern decided, so owners open to default routing are tried. The choice moves along
      // the owners until it reaches the asking connection and then stays: with owners A, K, B all
      // open and K asking, it goes A, K and remains K.
      if (choice.empty()) {
        for (const std::string& x : owners)
          if (!IsRoutePrefOnly(x.c_str()) && !SameName(choice, k)) choice = x;
      }
      // Here every owner takes routed messages only. One without a Route1 is preferred, the asking
      // connection first, since nothing in its settings sends other numbers elsewhere.
      if (choice.empty() && !HasRoute1(k)) choice = k;
      if (choice.empty()) {
        for (const std::string& x : owners)
          if (!HasRoute1(x.c_str())) choice = x;
      }
      // Still empty means that all owners are bound to routes and none matched; the asking
      // connection then takes the message rather than leave the number without a sender route.
      return choice.empty() || SameName(choice, k) ? 1 : 0;
    }
    // The asking connection does not own the number. Any owner makes it step back, but if it holds
    // the best service-type entry, only an owner holding that entry too does so.
    for (const std::string& x : owners)
      if (!own || winners.IsBest(x.c_str())) return 0;  // the number belongs to another connection
  }

  std::string selected = SelectRoute(*routes, winners, u, r, binary, t, k, nullptr);
  // An entry that selects another connection is a refusal even if the asking one is open to
  // default routing.
  if (!selected.empty()) return SameName(selected, k) ? 1 : 0;

  if (!IsRoutePrefOnly(k)) return CheckBlockedRoute(k, r, t) ? 0 : 1;

  // K takes only routed messages. Tell the caller whether any connection
  // would take this one by default routing.
  if (invalid) {
    *invalid = 1;
    // The flag starts at 1 and the first connection open to default routing clears it. When the
    // asking connection holds the best service-type entry, only connections sharing that entry can
    // clear it.
    for (const std::string& x : GetConfiguredConnections(250)) {
      const char* xc = x.c_str();
      if ((!own || SameName(x, k) || winners.IsBest(xc)) && !IsRoutePrefOnly(xc) && !CheckBlockedRoute(xc, r, t)) {
        *invalid = 0;
        break;
      }
    }
  }
  return 0;
}

void GetMessageRoutes(const char* user, const char* sender, const char* recipient, int binary,
                      const char* serviceType, StringList*& routesOut) {
  const char* u = user ? user : "";
  const char* s = sender ? sender : "";
  const char* r = recipient ? recipient : "";
  const char* t = serviceType ? serviceType : "";

  if (SDKLinkRecipientEntry(r)) {
    StringListAdd(routesOut, kVirtualSMSCName);
    return;
  }

  if (*s) {
    bool added = false;
    ListSnapshot senders = GetPreferredSenderList();
    // Each owner is asked through IsSupportedRoute, so this list agrees with what that connection
    // answers in its own pass. If none accepts, the search goes on with the route entries as for
    // an unowned number.
    for (const std::string& x : SenderOwners(*senders, s)) {
      int flag = 0;
      if (IsSupportedRoute(u, s, r, binary, t, x.c_str(), &flag)) {
        AddUnique(routesOut, x.c_str());
        added = true;
      }
    }
    if (added) return;
  }

  ListSnapshot routes = GetPreferredRouteList();
  // The same contest as in SelectRoute, but without an asking connection: all entries of the
  // winning length are kept, and user and message type are tested for each candidate.
  ServiceTypeWinners winners = FindServiceTypeWinners(*routes, t);
  StringList* found = nullptr;
  bool taken = false;
  bool takenBestServiceType = false;
  size_t bestLength = 0;
  for (const std::string& entry : *routes) {
    if (!IsRouteEntry(entry)) continue;
    ListEntry e = SplitEntry(entry);
    const char* x = e.connection.c_str();
    if (!WildcardMatch(e.text.c_str(), r)) continue;
    if (CheckBlockedRoute(x, r, t)) continue;
    if (!MayUseConnection(u, x, binary)) continue;
    bool best = winners.IsBest(x);
    if (takenBestServiceType && !best) continue;
    if (best && !takenBestServiceType) {
      takenBestServiceType = true;
      // The list is filled again after this, so the code relies on the free leaving it usable as
      // an empty list.
      StringListFree(found);
      taken = false;
      bestLength = 0;
    }
    // With "49*" of A, then "4912*" of B and of C, A is dropped when B arrives and C joins B on
    // equal length.
    if (!taken || e.text.size() > bestLength) {
      StringListFree(found);
      bestLength = e.text.size();
      taken = true;
    }
    if (e.text.size() >= bestLength) AddUnique(found, x);
  }
  if (taken) {
    uint32_t n = StringListCount(found);
    for (uint32_t i = 0; i < n; ++i) StringListAdd(routesOut, StringListGet(found, i));
    StringListFree(found);
    return;
  }

  // Nobody was selected by sender or pattern, so all connections open to default routing that pass
  // the tests are offered.
  for (const std::string& x : GetConfiguredConnections(250)) {
    const char* xc = x.c_str();
    if (!IsRoutePrefOnly(xc) && !CheckBlockedRoute(xc, r, t) && MayUseConnection(u, xc, binary))
      AddUnique(routesOut, xc);
  }
}

// Recognizes the marker that stands in place of a route name. The flag is set only on a match and
// otherwise left alone, so the caller must initialize it.
int CheckInvalidRoute(const char* route, int* invalid) {
  if (!route || strcasecmp(route, "~~invalid~~") != 0) return 0;
  WriteDebugLog("CheckInvalidRoute", route);
  if (invalid) *invalid = 1;
  return 1;
}

int IsSMPPRejectErrorCode(const char* connection, int32_t status) {
  return IsRejectErrorCode(connection, "SMPPRejectErrorCodes", status, true);
}

// Unlike the SMPP list, items here are compared as decimal text without removing zeros: "07" does
// not match code 7.
int IsUCPRejectErrorCode(const char* connection, int32_t code) {
  return IsRejectErrorCode(connection, "UCPRejectErrorCodes", code, false);
}

int IsCIMDRejectErrorCode(const char* connection, int32_t code) {
  return IsRejectErrorCode(connection, "CIMDRejectErrorCodes", code, false);
}

// Turns a limit of the form "count/seconds" into milliseconds between sends: "10/60" gives 60 *
// 1000 / 10 = 6000. Zero is returned for a text that does not begin with a digit and for a count
// of 0.
uint32_t GetSMSCSendInterval(const char* connection) {
  std::string limit = GetConnectionKey(connection, "SMSCSendLimit", 1000);
  const char* p = limit.c_str();
  if (*p < '0' || *p > '9') return 0;
  uint64_t count = 0;
  // Digits are no longer added once the value reaches the 32-bit limit, which keeps the 64-bit
  // arithmetic, including the multiplication by 1000, from overflowing.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (count < UINT32_MAX) count = count * 10 + static_cast<uint64_t>(*p - '0');
  while (*p == ' ') ++p;
  uint64_t seconds = 0;
  if (*p == '/') {
    for (++p; *p >= '0' && *p <= '9'; ++p)
      if (seconds < UINT32_MAX) seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (count == 0) return 0;
  // A missing or zero period counts as one second, so "5" gives 200. The division rounds down: "3"
  // gives 333.
  uint64_t ms = (seconds ? seconds : 1) * 1000 / count;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

int IsConnectionErrorClear(const char* name) { return ReadConnectionErrorFile(name).empty() ? 1 : 0; }

// The name may be that of a connection or of a route, and the configured order decides. A
// connection of that name answers for itself; for a route, one primary connection without an error
// is enough to call it sound, so it is in error only when all its primaries are.
int IsPrimaryRouteInError(const char* name) {
  bool primaryFound = false;
  for (const std::string& x : GetConfiguredConnections(500)) {
    const char* xc = x.c_str();
    if (SameName(x, name)) return IsConnectionErrorClear(xc) ? 0 : 1;
    // Backup connections are skipped, since their state says nothing about the primary route.
    if (!GetConnectionKey(xc, "BackupForRoute").empty()) continue;
    if (!SameName(GetRouteNameSetting(xc), name)) continue;
    primaryFound = true;
    if (IsConnectionErrorClear(xc)) return 0;
  }
  // A name that fits no primary connection is reported as not in error.
  return primaryFound ? 1 : 0;
}

int IsConfiguredConnectionName(const char* name) {
  for (const std::string& x : GetConfiguredConnections(500))
    if (SameName(x, name)) return 1;
  return 0;
}

}  // namespace gw
