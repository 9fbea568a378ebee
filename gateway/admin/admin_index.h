// admin_index: the entry page of the administration interface (GET /ADMIN,
// WEBADMIN/INDEX.HTM with PostURL "/ADMIN" and QuitURL "/") and its form
// (POST /ADMIN): AdminSelectOption (or AdminSelectOption.x) with a value
// and AdminOption Users, SMSUsers, Status, XMLStatus, LogFiles, EventLog or
// Activity (ignoring case) show that page; anything else, ChgPass included,
// shows the index page again.
#pragma once

namespace gw {

struct AdminRequest;
void ShowAdminIndexPage(AdminRequest& req);
void ProcessAdminRequestPostIndex(AdminRequest& req);

}  // namespace gw
