// provision_request: /PROVISION? of the MMS centre (see provision_request.h).
#include "mmsc/web/provision_request.h"

#include <algorithm>
#include <vector>

#include "core/debug_log.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/admin_access.h"
#include "mmsc/web/page_access.h"

namespace mmsc {

namespace {

constexpr char kTag[] = "ProcessProvisionRequest";

// One parameter through the centre's reader; its exact form (not cut at a
// %00) decides whether it may be stored.
std::string Param(char* request, const char* name, size_t max, std::string& refused) {
  // One byte more than max leaves room for the ending NUL, and the zero fill keeps value.data()
  // terminated even if nothing is written.
  std::vector<char> value(max + 1, '\0');
  GetRequestParameter(request, name, value.data(), value.size());
  std::string exact;
  core::GetRequestParameterExact(request, name, exact, max);
  // Only the first bad parameter is reported: with both Name and Password bad, refused keeps the
  // text for Name.
  if (refused.empty() && !IsStorableText(exact)) refused = std::string("Invalid characters in ") + name;
  std::string text = value.data();
  // The value may be a password, so both scratch copies are zeroed before their memory is
  // released; the returned copy is the caller's to clear.
  std::fill(value.begin(), value.end(), '\0');
  std::fill(exact.begin(), exact.end(), '\0');
  return text;
}

}  // namespace

core::MMSCProvisionParams ReadMMSCProvisionParams(char* request) {
  core::MMSCProvisionParams p;
  // r refers into p, so each Param call sees an earlier refusal. The order of the reads decides
  // which name is reported, and a refusal does not stop the later reads.
  std::string& r = p.refusedValue;
  p.adminAction = Param(request, "AdminAction", 100, r);
  p.phoneNumber = Param(request, "PhoneNumber", 100, r);
  p.name = Param(request, "Name", 100, r);
  p.password = Param(request, "Password", 100, r);
  p.fullName = Param(request, "FullName", 100, r);
  p.limitDay = Param(request, "MaxMsgsPerDay", 1023, r);
  p.limitMonth = Param(request, "MaxMsgsPerMonth", 1023, r);
  return p;
}

// Each call builds a fresh set, which lets ProcessProvisionRequest wipe the passwords in its copy
// after use.
core::MMSCProvisionRules MMSCProvisionRulesNow() {
  core::MMSCProvisionRules rules;
  rules.deletePassword = MMSCText("AdminPasswordDelete", 252);
  rules.modifyPassword = MMSCText("AdminPasswordModify", 252);
  rules.deleteRealm = kDeleteRealm;
  rules.modifyRealm = kModifyRealm;
  rules.unsupportedText = "Unsupported request";
  rules.modifyReplaces = true;
  rules.limitsNeedBoth = false;
  return rules;
}

std::string ProvisionReplyText(const core::ProvisionOutcome& outcome) {
  // A realm comes before the error flag and text: the refusal is then the entire reply.
  if (!outcome.authRealm.empty()) return AdminRealmRefusal(outcome.authRealm.c_str());
  std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  if (outcome.error) return reply + "ERROR\r\n" + outcome.text + "\r\n";
  return reply + "OK\r\n";
}

void ProcessProvisionRequest(WebRequest& req) {
  // The reply carries no Content-Length, so closing the connection is what marks the end of its
  // body.
  req.keepAlive = false;
  PageLogin login;
  if (!AdmitMMSCAdmin(req, login, "ProcessAdminRequest")) return;
  core::MMSCProvisionParams params = ReadMMSCProvisionParams(req.text);
  core::MMSCProvisionRules rules = MMSCProvisionRulesNow();
  core::ProvisionOutcome outcome = core::ProvisionMMS(params, login.password, rules);
  // ProvisionMMS is done with these passwords; they are zeroed before logging and sending, which
  // need only the outcome.
  std::fill(params.password.begin(), params.password.end(), '\0');
  std::fill(rules.deletePassword.begin(), rules.deletePassword.end(), '\0');
  std::fill(rules.modifyPassword.begin(), rules.modifyPassword.end(), '\0');
  if (outcome.error)
    core::WriteDebugLogF(kTag, "Provisioning refused: %s", core::WithoutControlChars(outcome.text).c_str());
  SendReply(req, ProvisionReplyText(outcome));
}

}  // namespace mmsc
