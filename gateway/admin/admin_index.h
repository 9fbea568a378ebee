// admin_index: the entry page of the administration interface (GET /ADMIN
// or /ADMIN/, WEBADMIN/INDEX.HTM with PostURL "/ADMIN" and QuitURL
// "/ADMIN/LEAVE") and its form
// (POST /ADMIN): AdminSelectOption (or AdminSelectOption.x) with a value
// and AdminOption Users, SMSUsers, Status, XMLStatus, LogFiles, EventLog or
// Activity (ignoring case) show that page; anything else, ChgPass included,
// shows the index page again.
#pragma once

namespace gw {

struct AdminRequest;
void ShowAdminIndexPage(AdminRequest& req);
void ProcessAdminRequestPostIndex(AdminRequest& req);
// "Leave" (/ADMIN/LEAVE): ends the session, clears its cookie and answers a
// page that says so (200), never a login prompt.
void LeaveAdminPages(AdminRequest& req);

}  // namespace gw
