// page_handlers: see page_handlers.h.
#include "mmsc/web/page_handlers.h"

#include "mmsc/core/web_routes.h"
#include "mmsc/web/admin_pages.h"
#include "mmsc/web/provision_request.h"
#include "mmsc/web/signup_pages.h"
#include "mmsc/web/user_pages.h"

namespace mmsc {

// Binds one handler to each of five routes. A further page needs its own WebRoute value and a
// handler taking the same arguments, as well as a line here.
void InstallPageHandlers() {
  InstallWebHandler(WebRoute::kAdmin, ProcessAdminRequest);
  InstallWebHandler(WebRoute::kPassword, ProcessPasswordRecoveryRequest);
  InstallWebHandler(WebRoute::kSignup, ProcessSignupRequest);
  InstallWebHandler(WebRoute::kUser, ProcessUserRequest);
  InstallWebHandler(WebRoute::kProvision, ProcessProvisionRequest);
}

}  // namespace mmsc
