// account_access: form token, action passwords, page sending (see
// account_access.h).
#include "gateway/admin/account_access.h"

#include <algorithm>
#include <cstring>

#include "core/passwords.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_login.h"
#include "gateway/admin/admin_request.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// The blank line that ends both of these heads lets the rendered page follow directly in the same
// buffer.
constexpr char kListHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
    "no-cache\r\n\r\n";
constexpr char kFormHeader[] =
    "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Type: "
    "text/html\r\n\r\n";

}  // namespace

// On false the reply has already gone out, so a caller has to return without sending another one
// or changing anything.
bool CheckAdminFormToken(AdminRequest& req) {
  if (AdminFormTokenMatches(req.ctx.request.data, req.session)) return true;
  SendAdminReply(req, kFormTokenRefusal);
  return false;
}

bool ActionPasswordMatches(const std::string& password, const char* key) {
  std::string expected(252, '\0');
  SMSIniGetProfileString("KORVEL", key, "", expected.data(), static_cast<int>(expected.size()));
  // Cut at the first NUL: the buffer still has its 252 characters after the read, and the padding
  // would otherwise count in the comparison.
  expected.resize(strlen(expected.c_str()));
  bool ok = expected.empty() || PasswordEquals(password, expected);
  // The result is taken before this step, as the fill overwrites the text that was compared.
  std::fill(expected.begin(), expected.end(), '\0');
  return ok;
}

// Sends nothing itself, unlike the form token check, so on false the reply is left to the caller.
bool ActionPasswordAccepted(char* request, const char* key) {
  AdminCredentials cred = GetAdminCredentials(request);
  bool ok = ActionPasswordMatches(cred.password, key);
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  return ok;
}

std::string ActionPasswordRefusal(const char* realm) {
  return std::string("HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"") + realm + "\"\r\n\r\n";
}

void SendAccountPage(AdminRequest& req, const char* name, PageValues& pv, const char* postURL, const char* quitURL,
                     HeaderOrder order) {
  TemplateRef tpl = LoadPageTemplate(name, kAdminTemplateFolder);
  if (!tpl) {
    SendAdminReply(req, "HTTP/1.0 404 Not Found\r\n\r\n");
    return;
  }
  // These are set only once the template has loaded, so the 404 path leaves the caller's values
  // untouched.
  pv.Set("PostURL", postURL);
  pv.Set("QuitURL", quitURL);
  pv.Set("AdminToken", req.session.token);
  PageBuffer page;
  AppendPageBuffer(page, order == HeaderOrder::kForm ? kFormHeader : kListHeader);
  RenderTemplate(*tpl, pv, page);
  SendAdminPage(req, page);
}

}  // namespace gw
