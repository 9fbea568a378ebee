// admin_login: who may use the administration pages (the sessions that
// tie their forms to the administrator are core/form_token.h).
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
//  - MaskAdminRequestForLog: the request's header block as text with the
//    values of Authorization and Cookie headers and of every parameter whose
//    name holds "Password" (Password, ConfirmPassword, ...), "Secret" or
//    "Token" replaced by asterisks, plus the body masked the same way.
//  Any thread may call.
#pragma once
#include <string>

#include "core/form_token.h"

namespace gw {

using namespace core;

int IsAdminAddressAllowed(const char* address);

struct AdminCredentials {
  std::string user;
  std::string password;
};
AdminCredentials GetAdminCredentials(char* request);
enum class AdminGrant { kNone, kFull, kDelete, kModify };
AdminGrant CheckAdminLogin(const AdminCredentials& cred, const char* clientAddress);

std::string MaskAdminRequestForLog(const char* request);

}  // namespace gw
