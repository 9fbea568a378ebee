// admin_request: /ADMIN login and dispatch (see admin_request.h).
#include "gateway/admin/admin_request.h"

#include <algorithm>
#include <cstring>

#include "core/account_values.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "gateway/admin/admin_commands.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_inbox.h"
#include "gateway/admin/provision.h"
#include "gateway/web/web_auth.h"
#include "gateway/web/web_routes.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

// Takes a request for the administration pages from its raw text to a reply. AdmitAdminRequest
// refuses or grants the login, GrantReaches narrows what an action password may open, and only
// then is a session opened and the target dispatched to a page, a command or a static file.
// Refusals before that point are sent raw, while replies after it go through SendAdminReply, which
// adds the session and protection headers. Each refusal sends its own reply, so a caller that sees
// one must simply return.
constexpr char kTag[] = "ProcessAdminRequest";

void SendRaw(WebRequestContext& ctx, std::string_view text) { SendData(ctx.socket, ctx.session, text.data(), text.size()); }

void SendAddressRefused(WebRequestContext& ctx) {
  WriteDebugLogF(kTag, "Connection not allowed from %s...\n", ctx.clientAddress);
  std::string page = std::string("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n") +
                     "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from " +
                     ctx.clientAddress + ".\r\n</BODY></HTML>\r\n";
  SendRaw(ctx, page);
}

constexpr char kTokenRefused[] =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n"
    "A browser changes nothing here without the administration pages' form token.\r\n";

constexpr char kAuthRequired[] =
    "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration\"\r\n\r\n";

// The 401 of a login the throttle holds (or a failure that starts a hold):
// sent at once, telling when to ask again.
std::string AuthRequiredUntil(uint64_t atMs) {
  std::string reply = kAuthRequired;
  // The constant ends with the line end of its last header and then an empty line. Inserting two
  // characters before the end puts the new header ahead of that empty line; at the very end it
  // would be body text.
  reply.insert(reply.size() - 2, RetryAfterLine(SecondsUntil(atMs)));
  return reply;
}

// The second segment of the path: "/ADMIN/<name>?..." gives name.
std::string SecondSegment(const char* target) {
  // "/ADMIN/report?x=1" gives "report", and "/ADMIN?x=1" gives an empty name. Only '?' or the
  // length limit ends the name, so "/ADMIN/a/b" gives "a/b".
  const char* p = target;
  if (*p == '/') ++p;
  while (*p && *p != '/' && *p != '?') ++p;
  if (*p != '/') return "";
  ++p;
  std::string name;
  while (*p && *p != '?' && name.size() < 1023) name += *p++;
  return name;
}

// The target after "/ADMIN/" (query included).
std::string RestAfterFirstSegment(const char* target) {
  // "/ADMIN/img/a.gif?v=2" gives "img/a.gif?v=2"; "/ADMIN" alone gives an empty string.
  const char* p = target;
  if (*p == '/') ++p;
  while (*p && *p != '/') ++p;
  if (*p == '/') ++p;
  return p;
}

}  // namespace

std::string AdminReplyExtraHeaders(const AdminRequest& req) {
  std::string extra;
  if (req.session.fresh) extra = AdminSessionCookieLine(req.session, req.ctx.session != nullptr);
  extra += "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n";
  return extra;
}

void SendAdminReply(AdminRequest& req, std::string_view reply) {
  // The first line end closes the status line, and the extra headers go right behind it. A reply
  // without any line end has no place for them and is sent unchanged.
  size_t lineEnd = reply.find("\r\n");
  if (lineEnd == std::string_view::npos) return SendRaw(req.ctx, reply);
  std::string out;
  std::string extra = AdminReplyExtraHeaders(req);
  out.reserve(reply.size() + extra.size());
  out.append(reply.substr(0, lineEnd + 2));
  out += extra;
  out.append(reply.substr(lineEnd + 2));
  SendRaw(req.ctx, out);
}

void SendAdminPage(AdminRequest& req, const PageBuffer& page) {
  if (page.failed) {
    SendAdminReply(req, "HTTP/1.0 500 Internal Server Error\r\n\r\n");
    return;
  }
  // A buffer that has neither failed nor received data sends nothing at all.
  if (page.data) SendAdminReply(req, page.View());
}

void ProcessAdminRequestPending(AdminRequest& req) { SendAdminReply(req, "HTTP/1.0 404 Not Found\r\n\r\n"); }

// The order matters: address and origin are judged before credentials are read, and the throttle
// before the password is checked, so a held login never reaches the check.
AdminGrant AdmitAdminRequest(WebRequestContext& ctx, AdminCredentials& cred) {
  char* request = ctx.request.data;
  if (!IsAdminAddressAllowed(ctx.clientAddress)) {
    SendAddressRefused(ctx);
    return AdminGrant::kNone;
  }
  if (IsCrossSiteRequest(request)) {
    WriteDebugLogF(kTag, "Request from another site refused (%s)", ctx.clientAddress);
    SendRaw(ctx, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n");
    return AdminGrant::kNone;
  }
  cred = GetAdminCredentials(request);
  // Only a request with neither name nor password gets the plain 401, without counting as a
  // failure. A name alone goes on to the throttle and the check.
  if (cred.user.empty() && cred.password.empty()) {
    SendRaw(ctx, kAuthRequired);
    return AdminGrant::kNone;
  }
  std::string throttleName = LoginThrottleName(cred.user.c_str());
  LoginTicket ticket;
  if (uint64_t at = AdmitLoginCheck(ctx.clientAddress, throttleName, ticket)) {
    // The later of the two times is used, so the moment given to the client is always at least one
    // millisecond ahead, even if the hold ended meanwhile.
    SendRaw(ctx, AuthRequiredUntil(std::max(at, MonotonicMs() + 1)));
    return AdminGrant::kNone;
  }
  AdminGrant grant = CheckAdminLogin(cred, ctx.clientAddress);
  if (grant == AdminGrant::kNone) {
    // Recording the failure also yields the time for the reply, so the two belong in one step.
    SendRaw(ctx, AuthRequiredUntil(RecordLoginFailure(ctx.clientAddress, throttleName)));
    return AdminGrant::kNone;
  }
  RecordLoginSuccess(ctx.clientAddress, throttleName, ticket);
  return grant;
}

bool StateChangeAllowed(WebRequestContext& ctx, const AdminSession* session) {
  return FormChangeAllowed(ctx.request.data, ctx.browser, session);
}

namespace {

// Whether an action password's login reaches this request: only the
// account pages' posts of its own action.
bool GrantReaches(WebRequestContext& ctx, AdminGrant grant, bool post) {
  // The whole target is compared, so an action password does not reach "/ADMIN/USERS?x=1",
  // although the page table would accept it.
  if (grant == AdminGrant::kFull) return true;
  char* request = ctx.request.data;
  if (!post || (strcasecmp(ctx.target, "/ADMIN/SMSUSERS") != 0 && strcasecmp(ctx.target, "/ADMIN/USERS") != 0))
    return false;
  auto has = [request](const char* name) { return FormHas(request, name); };
  if (grant == AdminGrant::kDelete)
    return has("ConfirmDeleteSMSUser") || has("DeleteSMSUser") || has("ConfirmDeleteUser") || has("DeleteUser");
  // Modify: open an account's form or save an existing account.
  if (has("EditSMSUser") || has("EditUser")) return true;
  // A filled old name marks an existing account. A post that creates one leaves it empty and is
  // therefore refused to the modify password.
  if (has("SaveSMSUser")) return !FormText(request, "OldUserName", 250).empty();
  if (has("SaveUser")) return !FormText(request, "OldPhoneNumber", 250).empty();
  return false;
}

}  // namespace

void ProcessAdminRequest(WebRequestContext& ctx) {
  char* request = ctx.request.data;
  AdminCredentials cred;
  AdminGrant grant = AdmitAdminRequest(ctx, cred);
  if (grant == AdminGrant::kNone) return;
  // Only the user name is needed from here on, so the password is overwritten before logging and
  // page building.
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  WriteDebugLog(kTag, MaskAdminRequestForLog(request).c_str());
  // The space belongs to the test, so only the exact method counts; any other method is handled by
  // the GET builder.
  const bool post = strncasecmp(request, "POST ", 5) == 0;
  if (!GrantReaches(ctx, grant, post)) {
    WriteDebugLogF(kTag, "An action password opens no other page (%s)", ctx.clientAddress);
    // A 401 instead of a 403 makes a browser ask again, so the user can enter the full login.
    return SendRaw(ctx, kAuthRequired);
  }
  AdminRequest req{ctx, cred.user, OpenAdminSession(request, cred.user), post, grant};
  // Pages come before commands, so a configured command with the name of a page is never reached.
  if (const AdminPageRoute* route = FindAdminPageRoute(ctx.target)) {
    (req.post ? route->post : route->get)(req);
    return;
  }
  std::string name = SecondSegment(ctx.target);
  std::string program = FindAdminCommand(name);
  if (!program.empty()) {
    // Checked here for every method, because a plain GET is enough to start a command.
    if (!StateChangeAllowed(ctx, &req.session)) {
      WriteDebugLogF(kTag, "Command %s from a browser without the form token refused", name.c_str());
      return SendAdminReply(req, kTokenRefused);
    }
    return RunAdminCommand(req, program);
  }
  ServeAdminStaticFile(req, RestAfterFirstSegment(ctx.target));
}

void InstallAdminHandlers() {
  SetWebRouteHandler("/ADMIN", ProcessAdminRequest);
  SetWebRouteHandler("/INBOX", ProcessUserInboxRequest);
  SetWebRouteHandler("/PROVISION", ProcessProvisionRequest);
}

}  // namespace gw
