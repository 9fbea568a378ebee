// web_auth: the web login of one request (see web_auth.h).
#include "gateway/web/web_auth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gateway/core/ip_patterns.h"
#include "gateway/core/passwords.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/request_params.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/values.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

unsigned FailedLoginDelayUnitMs = 1000;

namespace {

constexpr unsigned kMaxDelayUnits = 100;
constexpr size_t kMaxTrackedClients = 4096;
constexpr uint64_t kForgetAfterMs = 3600 * 1000;

struct FailedLoginEntry {
  unsigned count = 0;
  uint64_t lastMs = 0;
};

// Failed logins in a row per client address, so that one client's guessing
// slows that client only, and another client's success resets nothing.
struct FailedLoginTable {
  std::mutex lock;
  std::unordered_map<std::string, FailedLoginEntry> byAddress;
};

FailedLoginTable& FailedLogins() {
  static FailedLoginTable table;
  return table;
}

// Makes room for one more client: forgets quiet clients, then the one
// quiet for longest.
void MakeRoom(std::unordered_map<std::string, FailedLoginEntry>& map, uint64_t now) {
  std::erase_if(map, [now](const auto& kv) { return now - kv.second.lastMs > kForgetAfterMs; });
  if (map.size() < kMaxTrackedClients) return;
  auto oldest = std::min_element(map.begin(), map.end(),
                                 [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
  map.erase(oldest);
}

void DelayFailedLogin(const char* clientAddress) {
  unsigned count;
  {
    FailedLoginTable& t = FailedLogins();
    std::lock_guard<std::mutex> g(t.lock);
    uint64_t now = MonotonicMs();
    if (!t.byAddress.count(clientAddress) && t.byAddress.size() >= kMaxTrackedClients) MakeRoom(t.byAddress, now);
    FailedLoginEntry& e = t.byAddress[clientAddress];
    if (e.count < kMaxDelayUnits) ++e.count;
    e.lastMs = now;
    count = e.count;
  }
  SleepWatchingShutdown(static_cast<uint64_t>(count) * FailedLoginDelayUnitMs);
}

void SendAuthorizationRequired(WebRequestContext& ctx) {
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
  std::string header = std::string(ctx.VersionText()) + " 401 Authorization Required\r\n" + ctx.ConnectionHeader() +
                       "WWW-Authenticate: Basic realm=\"" + r + "\"\r\nContent-Type: text/html\r\n";
  char length[48];
  snprintf(length, sizeof length, "Content-Length: %u\r\n\r\n", static_cast<unsigned>(sizeof kBody - 1));
  SendWebReply(ctx, header + length, std::string(kBody, sizeof kBody - 1));
  ctx.handled = 1;
}

std::string RecordText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace

void ResetFailedLogins(const char* clientAddress) {
  FailedLoginTable& t = FailedLogins();
  std::lock_guard<std::mutex> g(t.lock);
  t.byAddress.erase(clientAddress);
}

void ClearFailedLoginsForTests() {
  FailedLoginTable& t = FailedLogins();
  std::lock_guard<std::mutex> g(t.lock);
  t.byAddress.clear();
}

bool AuthenticateWebRequest(WebRequestContext& ctx) {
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
  if (!IsTrueValue(flag)) return true;

  bool passed = false;
  if (user[0] && EqualNoCase(user, kInternalAccountName) && IsLocalIPAddress(ctx.clientAddress)) {
    std::string internal = GetInternalPassword();
    passed = !internal.empty() && PasswordEquals(password, internal);
  }
  if (!passed && user[0]) {
    SMSAccountRecord rec;
    bool found = false;
    SMSUserHandle store = nullptr;
    if (SMSOpenUserFile(&store, GENERIC_READ)) {
      found = SMSFindUserRecord(store, user, &rec) != 0;
      SMSCloseUserFile(store);
    }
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
    passed = expected && EqualNoCase(user, expectedUser) && passwordOk;
    std::fill(expectedPassword.begin(), expectedPassword.end(), '\0');
  }
  if (!passed) {
    ctx.webOptions = 0;
    ctx.adminFlag = 0;
    ctx.inboxFlag = 0;
    ctx.forcedSender[0] = '\0';
    if (user[0]) DelayFailedLogin(ctx.clientAddress);
    SendAuthorizationRequired(ctx);
    return false;
  }
  snprintf(ctx.userName, sizeof ctx.userName, "%s", user);
  snprintf(ctx.password, sizeof ctx.password, "%s", password);
  return true;
}

}  // namespace gw
