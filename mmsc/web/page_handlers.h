// page_handlers: installs the handlers of the centre's own pages (/ADMIN,
// /PASSWORD, /SIGNUP, /USER, /PROVISION?) into the web server's route
// table. Called by main before the listeners start.
#pragma once

namespace mmsc {

void InstallPageHandlers();

}  // namespace mmsc
