// page_access: logins, sessions and form values of the centre's pages (see
// page_access.h).
#include "mmsc/web/page_access.h"

#include <algorithm>
#include <cstring>

#include "core/http_io.h"
#include "core/http_message.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "mmsc/core/page_helpers.h"
#include "platform/quillet/ini_password.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Created on first use and not deleted, so threads still running at process exit can use it. The
// admit, failure and success calls below share this one instance.
core::LoginThrottle& Throttle() {
  static core::LoginThrottle* t = new core::LoginThrottle({.unitMs = &core::Waits().failedLoginDelayUnitMs});
  return *t;
}

void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// Length of the UTF-8 sequence led by c, 0 for a byte that leads none.
int SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, and bytes above F4 would lead past
  // U+10FFFF, so neither counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

bool IsUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    int n = SequenceLength(static_cast<unsigned char>(text[i]));
    // Tested before the continuation bytes are read, so the inner loop stays inside the text: a
    // lone C3 at the end needs two bytes, has one, and fails.
    if (n == 0 || i + static_cast<size_t>(n) > text.size()) return false;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Clears the password however the owner's scope is left, early returns included.
PageLogin::~PageLogin() { Wipe(password); }

PageLogin ReadPageLogin(const WebRequest& req) {
  // Both start as empty strings, so a request from which no credentials are read gives an empty
  // login, which CheckMMSCAdminLogin refuses.
  char user[252] = "";
  char password[252] = "";
  GetBasicAuthCredentials(req.text, user, sizeof user, password, sizeof password);
  PageLogin login{user, password};
  // The login has its own copy by now; this clears the one on the stack.
  memset(password, 0, sizeof password);
  return login;
}

// size counts the terminating NUL, so 1025 leaves room for 1024 characters. The string serves as
// the read buffer and is then cut at the first NUL, which drops the unused padding.
std::string MMSCText(const char* key, int size) {
  std::string value(static_cast<size_t>(size), '\0');
  MMSCIniGetProfileString("MMSC", key, "", value.data(), size);
  value.resize(strlen(value.c_str()));
  return value;
}

bool CheckMMSCAdminLogin(const PageLogin& login) {
  std::string adminUser = MMSCText("AdminUser");
  if (adminUser.empty() || login.user.empty() || !core::EqualNoCase(adminUser, login.user)) return false;
  // Only AdminPassword is stored scrambled; the other two are compared as read. An unset one stays
  // empty and is passed over below, so an empty password cannot match it.
  std::string candidates[3] = {core::UnscrambleINIPassword(core::kINIPasswordKey, MMSCText("AdminPassword")),
                               MMSCText("AdminPasswordDelete"), MMSCText("AdminPasswordModify")};
  bool ok = false;
  for (std::string& c : candidates) {
    // Every candidate is compared, so the time does not tell which matched.
    if (!c.empty() && core::PasswordEquals(login.password, c)) ok = true;
    Wipe(c);
  }
  return ok;
}

bool ActionPasswordAllows(const char* key, const std::string& password) {
  std::string expected = MMSCText(key, 252);
  // An empty setting means the action asks for no password of its own, so any value is accepted.
  bool ok = expected.empty() || core::PasswordEquals(password, expected);
  Wipe(expected);
  return ok;
}

// Comes before the password check. The ticket it fills goes to RecordPageLoginSuccess when the
// password was right. All three calls pass the name through LoginThrottleName, so they count
// against the same entry.
uint64_t AdmitPageLogin(const char* peer, const std::string& name, core::LoginTicket& ticket) {
  return core::AdmitLoginCheck(Throttle(), peer, core::LoginThrottleName(name.c_str()), ticket);
}

uint64_t RecordPageLoginFailure(const char* peer, const std::string& name) {
  return core::RecordLoginFailure(Throttle(), peer, core::LoginThrottleName(name.c_str())).holdUntilMs;
}

void RecordPageLoginSuccess(const char* peer, const std::string& name, const core::LoginTicket& ticket) {
  core::RecordLoginSuccess(Throttle(), peer, core::LoginThrottleName(name.c_str()), ticket);
}

std::string LoginRefusal(const char* realm, uint64_t atMs, const char* body) {
  // The realm goes between the quotes as it is, so it may hold no quote or line break. atMs is a
  // point in time and is turned into seconds left to wait.
  return std::string("HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"") + realm + "\"\r\n" +
         core::RetryAfterLine(core::SecondsUntil(atMs)) + body;
}

void ClearPageLoginsForTests() { core::ClearLoginThrottle(Throttle()); }

core::AdminSession OpenPageSession(const WebRequest& req, const char* scope, const std::string& user) {
  // The scope is part of the session's owner, so the same user name under two scopes gives two
  // different owners.
  return core::OpenAdminSession(req.text, std::string(scope) + ":" + user);
}

std::string SessionHeaders(const WebRequest& req, const core::AdminSession& session, const char* path) {
  std::string extra;
  // A session that is not fresh gets no cookie line. The text holds header lines only; the caller
  // adds the blank line that ends the header.
  if (session.fresh) extra = core::AdminSessionCookieLine(session, req.session != nullptr, path);
  extra += "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n";
  return extra;
}

bool ChangeAllowed(const WebRequest& req, const core::AdminSession& session) {
  return core::AdminFormTokenMatches(req.text, session);
}

std::string PostText(const WebRequest& req, const char* name, size_t max) {
  // Holds 1000 characters and the NUL, so a larger max has no effect. The cut counts bytes and can
  // split a UTF-8 sequence at the end; IsStorableText then refuses the text.
  char value[1001] = "";
  ParsePostValue(req.text, name, value, sizeof value);
  std::string text = value;
  memset(value, 0, sizeof value);
  if (text.size() > max) text.resize(max);
  return text;
}

bool PostHas(const WebRequest& req, const char* name) {
  // Only the presence of the name matters, so a short buffer will do. Browsers send an image
  // button as click coordinates, "<name>.x" and "<name>.y", hence the second look.
  char value[8];
  if (core::ParsePostValue(req.text, name, value, sizeof value)) return true;
  return core::ParsePostValue(req.text, (std::string(name) + ".x").c_str(), value, sizeof value) != 0;
}

bool IsStorableText(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tabs and line breaks are refused as well, so a value cannot spread over several lines of an
    // INI file. Empty text passes.
    if (u < 0x20 || u == 0x7F) return false;
  }
  return IsUTF8(text);
}

bool IsServedPageFileName(const std::string& rest) {
  static constexpr const char* kTypes[] = {"htm", "html", "css", "js", "gif", "jpg", "png", "ico", "wml"};
  size_t dot = rest.rfind('.');
  // The last dot must belong to the file name: in "v1.2/readme" a slash follows it, so the name
  // has no extension and is refused. "logo.PNG" passes.
  if (dot == std::string::npos || rest.find('/', dot) != std::string::npos) return false;
  std::string ext = rest.substr(dot + 1);
  for (const char* t : kTypes) {
    if (core::EqualNoCase(ext, t)) return true;
  }
  return false;
}

core::PageValues SitePageValues() {
  core::PageValues pv;
  pv.Set("SystemTitle", GetSystemTitle());
  pv.Set("CancelRedirectURL", GetCancelRedirectURL());
  pv.Set("MMSDomain", GetMMSCDomainName());
  pv.Set("MMSHostName", GetMMSCHostName());
  pv.Set("MMSWAPGatewayIP", GetMMSWAPGatewayIP());
  return pv;
}

void SendReply(const WebRequest& req, const std::string& text) {
  // Sent as given: the caller supplies the status line, the headers and the blank line.
  core::SendData(req.socket, req.session, text.data(), text.size());
}

bool SendRedirect(const WebRequest& req, const std::string& location) {
  if (location.empty()) return false;
  for (char c : location) {
    // A line break here would end the Location line and let the rest of the text act as further
    // headers.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  SendReply(req, "HTTP/1.0 302 Redirect\r\nLocation: " + location + "\r\n\r\n");
  return true;
}

}  // namespace mmsc
