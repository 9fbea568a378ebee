// page_access: what the MMS centre's administration, provisioning, sign-up
// and self-service pages share: the administrator's login, the throttle of
// failed logins, the form session, the form readers and value checks, and
// which static files a page folder serves.
//
// Contract:
//  - ReadPageLogin: the Basic credentials of the request (mmsc's reader).
//  - CheckMMSCAdminLogin: AdminUser of [MMSC] (MMSC.INI; empty: nobody)
//    equals the name without regard to case, and the password equals one
//    of the set values among the unscrambled AdminPassword,
//    AdminPasswordDelete and AdminPasswordModify exactly, in constant time
//    (each is compared, whichever matched).
//  - ActionPasswordAllows(key, password): the setting (AdminPasswordDelete
//    or AdminPasswordModify) is empty, or equals the password exactly.
//  - AdmitPageLogin / RecordPageLoginFailure / RecordPageLoginSuccess: the
//    centre's web throttle (core/login_throttle.h with the shared delay
//    unit), per client address and per name. AdmitPageLogin gives 0 when
//    the password may be checked now, else the monotonic time to ask again.
//    LoginRefusal(realm, atMs) is the 401 with Retry-After.
//  - OpenPageSession(req, scope, user): the form session of this login
//    (core/form_token.h; scope keeps /ADMIN and /USER sessions apart);
//    SessionHeaders: the cookie line for a fresh session (path given) and
//    the frame and sniffing refusals. ChangeAllowed: the request carries
//    the session's form token (AdminToken); every change asks for it, from
//    a browser or a script alike (scripts have /PROVISION?).
//  - PostText(req, name, max): the body's value (mmsc's ParsePostValue),
//    cut to max characters; PostHas: the name or its image button
//    "<name>.x" is in the body.
//  - IsStorableText: no control character and valid UTF-8; what goes into
//    a store record or an INI file passes it first.
//  - IsServedPageFileName: a static file of a page folder is served only
//    with a web page extension (htm, html, css, js, gif, jpg, png, ico,
//    wml; any case); never an INI file.
//  Any thread may call.
#pragma once
#include <cstdint>
#include <string>

#include "core/form_token.h"
#include "core/login_throttle.h"
#include "core/page_template.h"
#include "mmsc/core/web_routes.h"

namespace mmsc {

struct PageLogin {
  std::string user;
  std::string password;
  ~PageLogin();
};

PageLogin ReadPageLogin(const WebRequest& req);
std::string MMSCText(const char* key, int size = 1025);
bool CheckMMSCAdminLogin(const PageLogin& login);
bool ActionPasswordAllows(const char* key, const std::string& password);

uint64_t AdmitPageLogin(const char* peer, const std::string& name, core::LoginTicket& ticket);
uint64_t RecordPageLoginFailure(const char* peer, const std::string& name);
void RecordPageLoginSuccess(const char* peer, const std::string& name, const core::LoginTicket& ticket);
std::string LoginRefusal(const char* realm, uint64_t atMs, const char* body = "");
// Forgets every failure (tests).
void ClearPageLoginsForTests();

core::AdminSession OpenPageSession(const WebRequest& req, const char* scope, const std::string& user);
std::string SessionHeaders(const WebRequest& req, const core::AdminSession& session, const char* path);
bool ChangeAllowed(const WebRequest& req, const core::AdminSession& session);

std::string PostText(const WebRequest& req, const char* name, size_t max);
bool PostHas(const WebRequest& req, const char* name);

bool IsStorableText(const std::string& text);
bool IsServedPageFileName(const std::string& rest);

// The values every sign-up and user page shows: SystemTitle,
// CancelRedirectURL, MMSDomain, MMSHostName and MMSWAPGatewayIP.
core::PageValues SitePageValues();

void SendReply(const WebRequest& req, const std::string& text);
// "HTTP/1.0 302 Redirect" to location, which must hold no CR, LF or other
// control character (else nothing is sent and false comes back).
bool SendRedirect(const WebRequest& req, const std::string& location);

}  // namespace mmsc
