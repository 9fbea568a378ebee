// admin_access: who reaches the MMS centre's /ADMIN and /PROVISION?.
//
// Contract:
//  - AdmitMMSCAdmin(req, login, tag): true when the request may go on,
//    with login filled. Else the reply is sent: a peer that
//    AdminIPAddressList refuses gets the 403 page (debug line "Connection
//    not allowed from %s...\n" under tag); a request from another site
//    (core/form_token.h IsCrossSiteRequest) a 403; no credentials the 401
//    of realm "MMSC Administration"; a login the throttle holds, or a
//    failed one, that 401 with Retry-After (the failure counted per address
//    and per name).
//  - AdminRealmRefusal(realm): the 401 asking for an action's password.
//  Any thread.
#pragma once
#include <string>

#include "mmsc/core/web_routes.h"
#include "mmsc/web/page_access.h"

namespace mmsc {

inline constexpr const char* kAdminRealm = "MMSC Administration";
inline constexpr const char* kDeleteRealm = "MMSC Administration Delete User";
inline constexpr const char* kModifyRealm = "MMSC Administration Modify User";

bool AdmitMMSCAdmin(WebRequest& req, PageLogin& login, const char* tag);
std::string AdminRealmRefusal(const char* realm);

}  // namespace mmsc
