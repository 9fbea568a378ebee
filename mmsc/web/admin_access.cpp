// admin_access: address list, cross-site refusal and administrator login
// (see admin_access.h).
#include "mmsc/web/admin_access.h"

#include <algorithm>

#include "core/debug_log.h"
#include "core/form_token.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/web_dispatch.h"
#include "platform/base/sysclock.h"

namespace mmsc {

// Gates the administration pages: a request passes the peer address, cross-site, credentials,
// throttle and password checks in that order. The first check that fails sends its own reply and
// returns false, so the caller must then return without replying again. On true, login holds the
// credentials that later action password checks compare against.
std::string AdminRealmRefusal(const char* realm) {
  return std::string("HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"") + realm + "\"\r\n\r\n";
}

bool AdmitMMSCAdmin(WebRequest& req, PageLogin& login, const char* tag) {
  if (!CheckAdminIPAddressList(req.peer)) {
    core::WriteDebugLogF(tag, "Connection not allowed from %s...\n", req.peer);
    SendForbiddenPage(req.socket, req.session, req.peer);
    return false;
  }
  if (core::IsCrossSiteRequest(req.text)) {
    core::WriteDebugLogF(tag, "Request from another site refused (%s)", req.peer);
    SendReply(req, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n");
    return false;
  }
  login = ReadPageLogin(req);
  // Only a login with both parts empty counts as absent; a name without a password goes on to the
  // throttle and the login check.
  if (login.user.empty() && login.password.empty()) {
    SendReply(req, AdminRealmRefusal(kAdminRealm));
    return false;
  }
  core::LoginTicket ticket;
  // A non-zero result is the time until which this login is held, and the password is then not
  // even compared. The max keeps that time ahead of the clock: with at 5000 and the clock already
  // at 5003, LoginRefusal gets 5004.
  if (uint64_t at = AdmitPageLogin(req.peer, login.user, ticket)) {
    SendReply(req, LoginRefusal(kAdminRealm, std::max(at, MonotonicMs() + 1), "\r\n"));
    return false;
  }
  if (!CheckMMSCAdminLogin(login)) {
    SendReply(req, LoginRefusal(kAdminRealm, RecordPageLoginFailure(req.peer, login.user), "\r\n"));
    return false;
  }
  RecordPageLoginSuccess(req.peer, login.user, ticket);
  return true;
}

}  // namespace mmsc
