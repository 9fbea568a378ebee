// form_token: the sessions that tie a web page's forms to the logged-in
// user, and the cross-site check of browser requests; one copy for every
// page that changes something (the gateway's administration pages and
// inbox, mmsc's pages).
//
// Contract:
//  - IsCrossSiteRequest: a browser request sent from another site: its
//    Sec-Fetch-Site is "cross-site" or "same-site", or its Origin is "null"
//    or names a host and port other than its Host header. Scripts (curl)
//    send neither header and pass.
//  - Sessions: OpenAdminSession gives the session named by the request's
//    AdminSession cookie when it is live and belongs to the same user
//    (without regard to case), else a new one: a 128-bit id and a 128-bit
//    form token from GetSecureRandomToken (32 upper-case hexadecimal
//    digits each), kept in memory only. A session unused for 30 minutes is
//    gone; at most 1000 are kept (the least recently used goes first).
//  - AdminSessionCookieLine: the Set-Cookie line, HttpOnly, SameSite=Strict,
//    Path=path, and Secure on TLS connections.
//  - AdminSessionClearCookieLine: the Set-Cookie line that makes the
//    browser forget the session cookie of path.
//  - FormChangeAllowed: whether a request may change something: a request
//    from a browser (browser set by the caller, e.g. from its user agent,
//    or a Sec-Fetch-Site or Origin header) only with the session's form
//    token; a script (curl) without those headers always.
//  - AdminFormTokenMatches: the request's AdminToken parameter equals the
//    session's token (constant time). Page builders that change state call
//    it first and, when it fails, answer kFormTokenRefusal without changing
//    anything.
//  Any thread may call; the session table has its own lock.
#pragma once
#include <cstdint>
#include <string>

namespace core {

inline constexpr uint64_t kAdminSessionIdleMs = 30 * 60 * 1000;

inline constexpr const char* kFormTokenRefusal =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n"
    "The form is out of date or did not come from these pages: nothing was changed. "
    "Load the page again and repeat.\r\n";

bool IsCrossSiteRequest(const char* request);

struct AdminSession {
  std::string id;
  std::string token;
  bool fresh = false;  // made for this request: the reply sets the cookie
};
AdminSession OpenAdminSession(const char* request, const std::string& user);
// path: where the browser sends the cookie back ("/ADMIN", "/INBOX").
std::string AdminSessionCookieLine(const AdminSession& session, bool tls, const char* path = "/ADMIN");
std::string AdminSessionClearCookieLine(const char* path);
bool AdminFormTokenMatches(char* request, const AdminSession& session);
bool FormChangeAllowed(char* request, bool browser, const AdminSession* session);
// Forgets the session (the index page's "Leave"): its cookie and form
// token count no more.
void EndAdminSession(const AdminSession& session);
// Forgets every session (tests).
void ClearAdminSessionsForTests();

}  // namespace core
