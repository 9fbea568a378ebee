// admin_request: the entry of the administration interface (/ADMIN) and
// what its page builders share.
//
// Contract:
//  - ProcessAdminRequest runs on the connection's thread for every request
//    whose target begins with "/ADMIN" (the web server's route table, which
//    closes the connection afterwards). In order:
//     1. a client outside AdminIPAddressList gets the 403 "Connection not
//        allowed" page;
//     2. a browser request from another site (IsCrossSiteRequest) gets 403
//        and nothing runs;
//     3. the login: no credentials at all answer 401 at once; otherwise the
//        web server's throttle of failed logins decides whether the check
//        may run now: a held login, and a failed one, are answered 401 at
//        once with "Retry-After" (seconds until the hold ends), no thread
//        waiting. 401 is "HTTP/1.0 401 Auth Required" with Basic realm
//        "DudeZOV Administration";
//     4. the request is written to the debug log with credentials masked;
//        a login with AdminPasswordDelete or AdminPasswordModify reaches
//        only the account pages' delete or modify posts (else the 401);
//     5. dispatch by path: the page table (admin_pages.h: STATUS,
//        XMLSTATUS, ...), else a configured
//        [AdminCommands] program named by the path's second segment (from
//        a browser only with the session's form token, else 403), else a
//        static file of WEBADMIN.
//  - Every reply of a logged-in request carries the session cookie when the
//    session is new, plus X-Frame-Options: DENY and X-Content-Type-Options:
//    nosniff, inserted after the status line.
//  - InstallAdminHandlers gives the web server's route table its /ADMIN,
//    /INBOX and /PROVISION handlers (main calls it once at start-up).
#pragma once
#include <string>
#include <string_view>

#include "core/page_template.h"
#include "gateway/admin/admin_login.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

void ProcessAdminRequest(WebRequestContext& ctx);
// Steps 1 to 3 above, shared with /PROVISION: what the caller's login
// grants (cred filled); kNone when the refusal is sent.
AdminGrant AdmitAdminRequest(WebRequestContext& ctx, AdminCredentials& cred);
// Whether a request may change state: a request from a browser (its user
// agent, or a Sec-Fetch-Site or Origin header, says so) must carry the
// form token of its session (none: refused); a script is served on its
// credentials alone. An <img> or link on another page can send the cached
// Basic credentials of a browser, never the token.
bool StateChangeAllowed(WebRequestContext& ctx, const AdminSession* session);
void InstallAdminHandlers();

// The header lines every reply of a logged-in request adds after its status
// line (session cookie when new, frame and type protections).
std::string AdminReplyExtraHeaders(const AdminRequest& req);
// A complete reply: status line, header lines, empty line, body.
void SendAdminReply(AdminRequest& req, std::string_view reply);
// The page built in the buffer; "500 Internal Server Error" when it could
// not be built for lack of memory.
void SendAdminPage(AdminRequest& req, const PageBuffer& page);
// The one stand-in of the pages still to come: "HTTP/1.0 404 Not Found".
void ProcessAdminRequestPending(AdminRequest& req);

}  // namespace gw
