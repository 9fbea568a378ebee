// admin_login: who may use the administration pages, and the sessions that
// tie their forms to the logged-in administrator.
//
// Contract:
//  - IsAdminAddressAllowed: [KORVEL] AdminIPAddressList (read at every
//    call) split at ',' and ';', blanks around a pattern ignored; the first
//    pattern matching the dotted address allows; a list without patterns
//    allows every address.
//  - GetAdminCredentials: an "Authorization: Basic" header, else the User
//    (or UserName when User is empty) and Password parameters (at most 99
//    characters each).
//  - CheckAdminLogin: what the credentials grant. kFull: the administrator
//    (AdminUser, name without regard to case) with the unscrambled
//    AdminPassword, or an SMS account with the administrator mark 'j', web
//    login enabled, its restrict-IP list admitting the client. kDelete /
//    kModify: the administrator with AdminPasswordDelete /
//    AdminPasswordModify, which unlock only their own action (deleting,
//    changing an account), never the other pages. Passwords compare
//    exactly, in constant time; an empty setting matches nothing. The
//    throttle of failed logins is the web server's (web_auth.h), applied
//    by the caller.
//  - IsCrossSiteRequest: a browser request sent from another site: its
//    Sec-Fetch-Site is "cross-site" or "same-site", or its Origin is "null"
//    or names a host and port other than its Host header. Scripts (curl)
//    send neither header and pass.
//  - Sessions: OpenAdminSession gives the session named by the request's
//    AdminSession cookie when it is live and belongs to the same user
//    (without regard to case), else a new one: a random 128-bit id and a
//    random form token, kept in memory only. A session unused for 30
//    minutes is gone; at most 1000 are kept (the least recently used goes
//    first). The cookie is HttpOnly, SameSite=Strict, Path=/ADMIN, and
//    Secure on TLS connections.
//  - AdminFormTokenMatches: the request's AdminToken parameter equals the
//    session's token (constant time). Page builders that change state call
//    it first and answer 403 without changing anything when it fails.
//  - MaskAdminRequestForLog: the request's header block as text with the
//    values of Authorization and Cookie headers and of every parameter whose
//    name holds "Password" (Password, ConfirmPassword, ...), "Secret" or
//    "Token" replaced by asterisks, plus the body masked the same way.
//  Any thread may call; the session table has its own lock.
#pragma once
#include <cstdint>
#include <string>

namespace gw {

inline constexpr uint64_t kAdminSessionIdleMs = 30 * 60 * 1000;

int IsAdminAddressAllowed(const char* address);

struct AdminCredentials {
  std::string user;
  std::string password;
};
AdminCredentials GetAdminCredentials(char* request);
enum class AdminGrant { kNone, kFull, kDelete, kModify };
AdminGrant CheckAdminLogin(const AdminCredentials& cred, const char* clientAddress);

bool IsCrossSiteRequest(const char* request);

struct AdminSession {
  std::string id;
  std::string token;
  bool fresh = false;  // made for this request: the reply sets the cookie
};
AdminSession OpenAdminSession(const char* request, const std::string& user);
// path: where the browser sends the cookie back ("/ADMIN", "/INBOX").
std::string AdminSessionCookieLine(const AdminSession& session, bool tls, const char* path = "/ADMIN");
bool AdminFormTokenMatches(char* request, const AdminSession& session);
// Forgets the session (the index page's "Leave"): its cookie and form
// token count no more.
void EndAdminSession(const AdminSession& session);
// Forgets every session (tests).
void ClearAdminSessionsForTests();

std::string MaskAdminRequestForLog(const char* request);

}  // namespace gw
