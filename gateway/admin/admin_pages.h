// admin_pages: the seam between the administration interface's dispatch
// (admin_request.h) and its pages, and the table of pages.
//
// Contract:
//  - A page is a pair of builders (GET and POST) that take the request
//    record of a logged-in request, send its complete reply (the helpers
//    of admin_request.h add the session cookie and the protection lines)
//    and never close the connection. A page that changes anything checks
//    the form token first.
//  - The table (admin_pages.cpp) is constant data, tried in order: the
//    first entry whose path the target equals (ignoring case) or goes on
//    with '?' (or with '/', for an entry that serves sub-paths) takes the
//    request. A new page is a builder in a module of its own and one entry
//    in the table.
//  - Any web connection thread may call.
#pragma once
#include <span>
#include <string>

#include "gateway/admin/admin_login.h"

namespace gw {

using namespace core;

struct WebRequestContext;

// One logged-in request as the pages get it.
struct AdminRequest {
  WebRequestContext& ctx;
  std::string user;
  AdminSession session;
  bool post = false;
  AdminGrant grant = AdminGrant::kFull;
};

using AdminPageHandler = void (*)(AdminRequest&);

struct AdminPageRoute {
  const char* path;  // "/ADMIN/USERS"
  bool subPaths;     // also "<path>/..."
  AdminPageHandler get;
  AdminPageHandler post;
};

std::span<const AdminPageRoute> AdminPageRoutes();
// The entry that takes the target, or null.
const AdminPageRoute* FindAdminPageRoute(const char* target);
// The GET page of a table path ("/ADMIN/USERS"); null when none.
AdminPageHandler FindAdminGetPage(const char* path);

}  // namespace gw
