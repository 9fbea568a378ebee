// web_auth: the web login of one request (see web_auth.h).
#include "gateway/web/web_auth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/account_cache.h"
#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/login_throttle.h"
#include "core/passwords.h"
#include "core/process_frame.h"
#include "core/request_params.h"
#include "core/user_state.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/wait_knobs.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// The web server's throttle: the defaults of the shape, with the unit the
// tests may shorten. Never destroyed: connection threads may outlive main.
LoginThrottle& Throttle() {
  static LoginThrottle* t = new LoginThrottle({.unitMs = &Waits().failedLoginDelayUnitMs});
  return *t;
}

// retryAfter: seconds the client is held (a Retry-After line), 0 none.
std::string AuthorizationRequiredReply(const WebRequestContext& ctx, unsigned retryAfter) {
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
         "WWW-Authenticate: Basic realm=\"" + r + "\"\r\n" + RetryAfterLine(retryAfter) +
         "Content-Type: text/html\r\n" + length + std::string(kBody, sizeof kBody - 1);
}

std::string RecordText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The password check proper; fills the context's account fields.
bool CheckCredentials(WebRequestContext& ctx, const char* user, const char* password) {
  if (EqualNoCase(user, kInternalAccountName) && IsLocalIPAddress(ctx.clientAddress)) {
    std::string internal = GetInternalPassword();
    if (!internal.empty() && PasswordEquals(password, internal)) return true;
  }
  SMSAccountRecord rec;
  // The account's record, when it has one yet, serves the whole request.
  ctx.userState = FindUserState(user);
  AccountLookup lookup = FindAccountRecord(ctx.userState, user, rec);
  bool found = lookup.found;
  bool refreshed = lookup.refreshed;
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
  const bool passed = expected && EqualNoCase(user, expectedUser) && passwordOk;
  if (passed && !ctx.userState) {
    // The account's first request: its record is made now (the request
    // would make it next) and keeps what was just read.
    ctx.userState = AcquireUserState(user);
    ReleaseUserState(ctx.userState);
    refreshed = KeepAccountRecord(ctx.userState, rec, lookup);
  }
  if (refreshed) WriteDebugLog("TheadProcessConnection", "Updating cached user info");
  return passed;
}

}  // namespace

uint64_t AdmitLoginCheck(const char* address, const std::string& name, LoginTicket& ticket) {
  return AdmitLoginCheck(Throttle(), address, name, ticket);
}

uint64_t RecordLoginFailure(const char* address, const std::string& name) {
  return RecordLoginFailure(Throttle(), address, name).holdUntilMs;
}

void RecordLoginSuccess(const char* address, const std::string& name, const LoginTicket& ticket) {
  RecordLoginSuccess(Throttle(), address, name, ticket);
}

void ClearFailedLoginsForTests() { ClearLoginThrottle(Throttle()); }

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
  ctx.userState = nullptr;

  char flag[16];
  SMSIniGetProfileString("KORVEL", "WebAuth", "", flag, sizeof flag);
  if (!IsTrueValue(flag)) return LoginOutcome::kPassed;

  // Nothing waits: a held client is refused at once and told when to ask
  // again; a refusal that named no user counts nothing.
  bool passed = false;
  unsigned retryAfter = 0;
  std::string name = LoginThrottleName(user);
  if (user[0]) {
    LoginTicket ticket;
    if (uint64_t at = AdmitLoginCheck(ctx.clientAddress, name, ticket)) {
      retryAfter = std::max(1u, SecondsUntil(at));
    } else {
      passed = CheckCredentials(ctx, user, password);
      if (passed) {
        RecordLoginSuccess(ctx.clientAddress, name, ticket);
      } else {
        retryAfter = SecondsUntil(RecordLoginFailure(ctx.clientAddress, name));
      }
    }
  }
  if (!passed) {
    ctx.userState = nullptr;
    ctx.webOptions = 0;
    ctx.adminFlag = 0;
    ctx.inboxFlag = 0;
    ctx.forcedSender[0] = '\0';
    SendWebReply(ctx, AuthorizationRequiredReply(ctx, retryAfter), "");
    ctx.handled = 1;
    return LoginOutcome::kRefused;
  }
  snprintf(ctx.userName, sizeof ctx.userName, "%s", user);
  snprintf(ctx.password, sizeof ctx.password, "%s", password);
  return LoginOutcome::kPassed;
}

}  // namespace gw
