// admin_index: see admin_index.h.
#include "gateway/admin/admin_index.h"

#include <strings.h>

#include "core/debug_log.h"
#include "gateway/admin/admin_activity.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_logs.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_pages.h"
#include "gateway/admin/status_pages.h"

namespace gw {

using namespace core;

namespace {

// Turns the entry form's choice into a page and falls back to the index page when nothing matches.
// ProcessAdminRequestPostIndex reads the form fields, searches kIndexOptions and either calls a
// row's handler directly or finds one by path in the dispatch table. The chosen handler sends the
// whole reply itself, so nothing may be sent after it returns. LeaveAdminPages works apart from
// the form: it ends the session first and then answers with a fixed page that needs no template.
constexpr char kTag[] = "ProcessAdminRequestPostIndex";

using AdminPage = void (*)(AdminRequest&);

// Options whose pages live in this room; the user lists are found in the
// dispatch table under their own paths.
struct IndexOption {
  const char* option;
  // Each row sets either page or path, never both; a null page sends the search to path.
  AdminPage page;
  const char* path;
};

constexpr IndexOption kIndexOptions[] = {
    {"Users", nullptr, "/ADMIN/USERS"},
    {"SMSUsers", nullptr, "/ADMIN/SMSUSERS"},
    {"Status", ProcessAdminRequestStatus, nullptr},
    {"XMLStatus", ProcessAdminRequestXMLStatus, nullptr},
    {"LogFiles", ProcessAdminRequestLogFiles, nullptr},
    {"EventLog", ProcessAdminRequestEventLog, nullptr},
    {"Activity", ProcessAdminRequestActivity, nullptr},
};

}  // namespace

void ShowAdminIndexPage(AdminRequest& req) {
  TemplateRef tpl = LoadPageTemplate("INDEX", kAdminTemplateFolder);
  if (!tpl) return SendAdminReply(req, kFileNotFound);
  PageValues pv;
  pv.Set("PostURL", "/ADMIN");
  pv.Set("QuitURL", "/ADMIN/LEAVE");
  pv.Set("AdminToken", req.session.token);
  pv.Set("AdminUser", req.user);
  PageBuffer page;
  AppendPageBuffer(page, kMessagePageHeader);
  RenderTemplate(*tpl, pv, page);
  SendAdminPage(req, page);
}

void LeaveAdminPages(AdminRequest& req) {
  EndAdminSession(req.session);
  req.session.fresh = false;  // no new cookie: the old one is cleared
  SendAdminReply(req,
                 "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n" +
                 AdminSessionClearCookieLine("/ADMIN") +
                 "\r\n<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Signed out</title>"
                 "<link rel=\"icon\" href=\"data:,\"></head>\n<body><h1>You have left the administration pages</h1>\n"
                 "<p>The session is ended. Close the browser to forget the login, or "
                 "<a href=\"/ADMIN\">return to the administration pages</a>.</p></body></html>\n");
}

void ProcessAdminRequestPostIndex(AdminRequest& req) {
  WriteDebugLog(kTag, "Debug");
  char* request = req.ctx.request.data;
  std::string select = RequestValue(request, "AdminSelectOption", 1025);
  // A browser submits an image button as name.x and name.y click coordinates without the plain
  // name, so the .x form counts as a press too. The value itself is not interpreted, just tested
  // for being non-empty.
  if (select.empty()) select = RequestValue(request, "AdminSelectOption.x", 1025);
  if (select.empty()) return ShowAdminIndexPage(req);
  WriteDebugLogF(kTag, "AdminSelectOption=%s", select.c_str());
  std::string option = RequestValue(request, "AdminOption", 1025);
  if (option.empty()) return ShowAdminIndexPage(req);
  WriteDebugLogF(kTag, "AdminOption=%s", option.c_str());
  for (const IndexOption& o : kIndexOptions) {
    if (strcasecmp(option.c_str(), o.option) != 0) continue;
    if (o.page) return o.page(req);
    // When the table has no handler for the path, the loop runs on, no later row bears the same
    // name, and the index page is shown.
    if (AdminPage page = FindAdminGetPage(o.path)) {
      req.post = false;  // the list's first view, as a GET shows it
      return page(req);
    }
  }
  ShowAdminIndexPage(req);
}

}  // namespace gw
