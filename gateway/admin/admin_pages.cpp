// admin_pages: the table of administration pages (see admin_pages.h).
#include "gateway/admin/admin_pages.h"

#include <strings.h>

#include <cstring>

#include "gateway/admin/admin_activity.h"
#include "gateway/admin/admin_inbox.h"
#include "gateway/admin/admin_index.h"
#include "gateway/admin/admin_logs.h"
#include "gateway/admin/admin_mmsc_users.h"
#include "gateway/admin/admin_queue.h"
#include "gateway/admin/admin_sms_users.h"
#include "gateway/admin/status_pages.h"

namespace gw {

using namespace core;

namespace {

// First match wins.
constexpr AdminPageRoute kAdminPages[] = {
    {"/ADMIN/USERS", false, ProcessAdminRequestUsers, ProcessAdminRequestPostUsers},
    {"/ADMIN/SMSUSERS", false, ProcessAdminRequestSMSUsers, ProcessAdminRequestPostSMSUsers},
    {"/ADMIN/LOGFILES", false, ProcessAdminRequestLogFiles, ProcessAdminRequestLogFiles},
    {"/ADMIN/EVENTLOG", false, ProcessAdminRequestEventLog, ProcessAdminRequestEventLog},
    {"/ADMIN/ACTIVITY", false, ProcessAdminRequestActivity, ProcessAdminRequestActivity},
    {"/ADMIN/STATUS", false, ProcessAdminRequestStatus, ProcessAdminRequestStatus},
    {"/ADMIN/INBOX", true, ProcessAdminRequestInbox, ProcessAdminRequestInbox},
    {"/ADMIN/Q", true, ProcessAdminRequestQueue, ProcessAdminRequestQueue},
    {"/ADMIN/XMLSTATUS", false, ProcessAdminRequestXMLStatus, ProcessAdminRequestXMLStatus},
    {"/ADMIN/LEAVE", false, LeaveAdminPages, LeaveAdminPages},
    {"/ADMIN/", false, ShowAdminIndexPage, ProcessAdminRequestPostIndex},
    {"/ADMIN", false, ShowAdminIndexPage, ProcessAdminRequestPostIndex},
};

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const AdminPageRoute> AdminPageRoutes() { return kAdminPages; }

// An equal prefix proves that the target holds at least as many characters as the path, so reading
// the character after it stays inside the string. That character then decides: "/admin/users?x=1"
// takes the first entry, while "/ADMIN/USERSX" passes the prefix test but fails on 'X' and the
// search goes on. "/ADMIN/logo.gif" matches the prefix "/ADMIN/" but fails on 'l', and so ends as
// null, which lets ProcessAdminRequest try commands and static files.
const AdminPageRoute* FindAdminPageRoute(const char* target) {
  for (const AdminPageRoute& r : kAdminPages) {
    size_t n = strlen(r.path);
    if (strncasecmp(target, r.path, n) != 0) continue;
    char next = target[n];
    if (next == '\0' || next == '?' || (r.subPaths && next == '/')) return &r;
  }
  return nullptr;
}

// Goes through the same matching as a request, so letter case and a query are tolerated here too.
AdminPageHandler FindAdminGetPage(const char* path) {
  const AdminPageRoute* route = FindAdminPageRoute(path);
  return route ? route->get : nullptr;
}

}  // namespace gw
