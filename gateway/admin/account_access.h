// account_access: the checks every account page and /PROVISION make before
// they change anything, and how the account pages are sent.
//
// Contract:
//  - CheckAdminFormToken: true when the request's AdminToken equals the
//    session's form token; otherwise it answers "403 Forbidden" (nothing
//    is changed) and gives false.
//  - ActionPasswordAccepted(request, key): key is "AdminPasswordDelete" or
//    "AdminPasswordModify" of [KORVEL]; true when that setting is empty or
//    the caller's password (GetAdminCredentials) equals it exactly (constant
//    time). ActionPasswordRefusal(realm) is the 401 reply asking for it.
//  - SendAccountPage: WEBADMIN/<name>.HTM filled with the values plus
//    PostURL, QuitURL and AdminToken; "404 Not Found" without the template;
//    the header lines in the form order ("Expires", "Cache-Control",
//    "Content-Type") or the list order (Content-Type first).
#pragma once
#include <string>

#include "core/page_template.h"

namespace gw {

using namespace core;

struct AdminRequest;

bool CheckAdminFormToken(AdminRequest& req);

inline constexpr const char* kDeleteUserRealm = "DudeZOV Administration Delete User";
inline constexpr const char* kModifyUserRealm = "DudeZOV Administration Modify User";
bool ActionPasswordAccepted(char* request, const char* key);
bool ActionPasswordMatches(const std::string& password, const char* key);
std::string ActionPasswordRefusal(const char* realm);

enum class HeaderOrder { kList, kForm };
void SendAccountPage(AdminRequest& req, const char* name, PageValues& pv, const char* postURL, const char* quitURL,
                     HeaderOrder order);

}  // namespace gw
