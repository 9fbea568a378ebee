// web_auth: the web login of one request (see web_auth.h).
#include "gateway/web/web_auth.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gateway/core/account_cache.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/ip_patterns.h"
#include "gateway/core/passwords.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/request_params.h"
#include "gateway/core/wait_knobs.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/values.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

constexpr unsigned kMaxDelayUnits = 100;
constexpr size_t kMaxTrackedKeys = 4096;
constexpr uint64_t kForgetAfterMs = 3600 * 1000;

struct Penalty {
  unsigned count = 0;       // failures in a row, at most kMaxDelayUnits
  uint64_t nextCheckMs = 0; // no check for this key before then
  uint64_t lastMs = 0;
  std::string failedName;   // address entries: the name of the failures
  bool mixedNames = false;  // address entries: failures for several names
};

using PenaltyMap = std::unordered_map<std::string, Penalty>;

struct LoginThrottle {
  std::mutex lock;
  PenaltyMap byAddress;
  PenaltyMap byName;  // lower-case account names
  // Entries in both maps, kept under the lock: while there are none, a
  // login check has nothing to look up and takes no lock.
  std::atomic<size_t> entries{0};

  void Count() { entries.store(byAddress.size() + byName.size()); }
};

LoginThrottle& Throttle() {
  static LoginThrottle t;
  return t;
}

std::string NameKey(const char* name) {
  std::string k(name);
  for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return k;
}

uint64_t UnitsMs(unsigned n) { return static_cast<uint64_t>(n) * Waits().failedLoginDelayUnitMs; }

// The entry of key, making room first: quiet entries are forgotten, then
// the one quiet for longest.
Penalty& EntryFor(PenaltyMap& map, const std::string& key, uint64_t now) {
  if (!map.count(key) && map.size() >= kMaxTrackedKeys) {
    std::erase_if(map, [now](const auto& kv) { return now - kv.second.lastMs > kForgetAfterMs; });
    if (map.size() >= kMaxTrackedKeys) {
      map.erase(std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second.lastMs < b.second.lastMs;
      }));
    }
  }
  Penalty& p = map[key];
  p.lastMs = now;
  return p;
}

Penalty* Find(PenaltyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string AuthorizationRequiredReply(const WebRequestContext& ctx) {
  char realm[101];
  MMSCIniGetProfileString("MMSC", "HostName", "", realm, sizeof realm);
  // The realm is a quoted header value.
  std::string r;
  for (const char* p = realm; *p; ++p) {
    if (*p != '"' && *p != '\\') r += *p;
  }
  if (r.empty()) r = "Orvo SMS/MMS Gateway";
  static const char kBody[] =
      "<HTML>\r\n<HEAD>\r\n<TITLE>Authorization failed</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<PRE>\r\n"
      "Invalid username and password, or your web browser does not support authentication.\r\n"
      "</PRE>\r\n</BODY>\r\n</HTML>\r\n";
  char length[48];
  snprintf(length, sizeof length, "Content-Length: %u\r\n\r\n", static_cast<unsigned>(sizeof kBody - 1));
  return std::string(ctx.VersionText()) + " 401 Authorization Required\r\n" + ctx.ConnectionHeader() +
         "WWW-Authenticate: Basic realm=\"" + r + "\"\r\nContent-Type: text/html\r\n" + length +
         std::string(kBody, sizeof kBody - 1);
}

std::string RecordText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The password check proper; fills the context's account fields.
bool CheckCredentials(WebRequestContext& ctx, const char* user, const char* password) {
  if (EqualNoCase(user, kInternalAccountName) && IsLocalIPAddress(ctx.clientAddress)) {
    std::string internal = GetInternalPassword();
    if (!internal.empty() && PasswordEquals(password, internal)) return true;
  }
  SMSAccountRecord rec;
  AccountLookup lookup = FindAccountRecord(user, rec);
  bool found = lookup.found;
  if (lookup.refreshed) WriteDebugLog("TheadProcessConnection", "Updating cached user info");
  bool expected = false;
  std::string expectedUser;
  std::string expectedPassword;
  if (found) {
    ctx.webOptions = rec.webOptions;
    ctx.adminFlag = rec.adminFlag;
    ctx.inboxFlag = rec.receiveFlag;
    if (!rec.webLoginDisabled) {
      std::string restrict = RecordText(rec.restrictIP, sizeof rec.restrictIP);
      if (restrict.empty() || IsIPAddressInList(ctx.clientAddress, restrict.c_str())) {
        expected = true;
        expectedUser = RecordText(rec.userName, sizeof rec.userName);
        expectedPassword = RecordText(rec.password, sizeof rec.password);
      }
      std::string forced = RecordText(rec.forcedSender, sizeof rec.forcedSender);
      if (!forced.empty()) snprintf(ctx.forcedSender, sizeof ctx.forcedSender, "%s", forced.c_str());
    }
  }
  // The comparison runs whether or not an account was found, so the
  // answer time does not tell which names exist.
  bool passwordOk = PasswordEquals(password, expectedPassword);
  std::fill(expectedPassword.begin(), expectedPassword.end(), '\0');
  return expected && EqualNoCase(user, expectedUser) && passwordOk;
}

}  // namespace

std::string LoginThrottleName(const char* name) { return NameKey(name); }

uint64_t AdmitLoginCheck(const char* address, const std::string& name, LoginTicket& ticket) {
  LoginThrottle& t = Throttle();
  if (t.entries.load() == 0) return 0;
  std::lock_guard<std::mutex> g(t.lock);
  uint64_t now = MonotonicMs();
  Penalty* a = Find(t.byAddress, address);
  Penalty* n = Find(t.byName, name);
  uint64_t at = 0;
  if (a && a->count) at = std::max(at, a->nextCheckMs);
  if (n && n->count) at = std::max(at, n->nextCheckMs);
  if (at > now) return at;
  if (a && a->count) {
    ticket.addressReserved = true;
    ticket.addressBefore = a->nextCheckMs;
    a->nextCheckMs = ticket.addressReservation = now + UnitsMs(a->count);
  }
  if (n && n->count) n->nextCheckMs = now + UnitsMs(n->count);
  return 0;
}

uint64_t RecordLoginFailure(const char* address, const std::string& name) {
  LoginThrottle& t = Throttle();
  std::lock_guard<std::mutex> g(t.lock);
  uint64_t now = MonotonicMs();
  Penalty& a = EntryFor(t.byAddress, address, now);
  if (a.count == 0) {
    a.failedName = name;
    a.mixedNames = false;
  } else if (a.failedName != name) {
    a.mixedNames = true;
  }
  Penalty& n = EntryFor(t.byName, name, now);
  for (Penalty* p : {&a, &n}) {
    if (p->count < kMaxDelayUnits) ++p->count;
    p->nextCheckMs = now + UnitsMs(p->count);
  }
  t.Count();
  return std::max(a.nextCheckMs, n.nextCheckMs);
}

void RecordLoginSuccess(const char* address, const std::string& name, const LoginTicket& ticket) {
  LoginThrottle& t = Throttle();
  if (t.entries.load() == 0) return;
  std::lock_guard<std::mutex> g(t.lock);
  t.byName.erase(name);
  Penalty* a = Find(t.byAddress, address);
  if (a) {
    if (!a->mixedNames && a->failedName == name) {
      t.byAddress.erase(address);
    } else if (ticket.addressReserved && a->nextCheckMs == ticket.addressReservation) {
      a->nextCheckMs = ticket.addressBefore;
    }
  }
  t.Count();
}

void ClearFailedLoginsForTests() {
  LoginThrottle& t = Throttle();
  std::lock_guard<std::mutex> g(t.lock);
  t.byAddress.clear();
  t.byName.clear();
  t.Count();
}

LoginOutcome AuthenticateWebRequest(WebRequestContext& ctx) {
  char user[251];
  char password[251];
  GetBasicAuthCredentials(ctx.request.data, user, sizeof user, password, sizeof password);
  if (!user[0] && !password[0]) {
    GetRequestParameter(ctx.request.data, "User", user, sizeof user);
    GetRequestParameter(ctx.request.data, "Password", password, sizeof password);
  }
  ctx.userName[0] = '\0';
  ctx.password[0] = '\0';

  char flag[16];
  SMSIniGetProfileString("KORVEL", "WebAuth", "", flag, sizeof flag);
  if (!IsTrueValue(flag)) return LoginOutcome::kPassed;

  bool passed = false;
  std::string name = NameKey(user);
  if (user[0]) {
    LoginTicket ticket;
    if (uint64_t at = AdmitLoginCheck(ctx.clientAddress, name, ticket)) {
      ctx.holdUntilMs = at;
      return LoginOutcome::kHeld;
    }
    passed = CheckCredentials(ctx, user, password);
    if (passed) RecordLoginSuccess(ctx.clientAddress, name, ticket);
  }
  if (!passed) {
    ctx.webOptions = 0;
    ctx.adminFlag = 0;
    ctx.inboxFlag = 0;
    ctx.forcedSender[0] = '\0';
    std::string reply = AuthorizationRequiredReply(ctx);
    if (user[0]) {
      ctx.holdUntilMs = RecordLoginFailure(ctx.clientAddress, name);
      ctx.heldReply = std::move(reply);
    } else {
      SendWebReply(ctx, reply, "");
    }
    ctx.handled = 1;
    return LoginOutcome::kRefused;
  }
  snprintf(ctx.userName, sizeof ctx.userName, "%s", user);
  snprintf(ctx.password, sizeof ctx.password, "%s", password);
  return LoginOutcome::kPassed;
}

}  // namespace gw
