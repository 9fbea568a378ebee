// admin_pages: the MMS centre's administration pages under /ADMIN: the
// index, the list of MMSC accounts (in groups of 1000 from 1100 accounts
// on), the account form with its message limits and statistics, and the
// delete confirmation. Templates MMSCADMIN/{INDEX,USERS,NEWUSER,DELUSER}.HTM.
//
// Contract:
//  - ProcessAdminRequest (installed for the /ADMIN route): the address
//    list (AdminIPAddressList: the 403 page), the refusal of requests from
//    other sites, the administrator's login (page_access.h; failed logins
//    are held by the shared throttle: 401 with Retry-After), then by path:
//    "/ADMIN/USERS" (POST: the list's and form's buttons), "/ADMIN"
//    (POST: the index form), anything else a static web file of MMSCADMIN.
//  - Every POST needs the session's form token (@@AdminToken@@
//    of the pages): without it "403 Forbidden" and nothing changes.
//  - Deleting needs a login by AdminPasswordDelete when it is set (else
//    401, realm "MMSC Administration Delete User"); opening or saving an
//    existing account needs AdminPasswordModify when set ("MMSC
//    Administration Modify User"). A delete removes the record, its alias
//    and its folder (core/mmsc_accounts.h).
//  - Runs on the connection's thread; keeps nothing between requests.
#pragma once
#include "mmsc/core/web_routes.h"

namespace mmsc {

void ProcessAdminRequest(WebRequest& req);

}  // namespace mmsc
