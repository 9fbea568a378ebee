// admin_pages: /ADMIN of the MMS centre (see admin_pages.h).
#include "mmsc/web/admin_pages.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/account_sections.h"
#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/debug_log.h"
#include "core/http_serve.h"
#include "core/mmsc_account_form.h"
#include "core/mmsc_accounts.h"
#include "core/util/strutil.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/admin_access.h"
#include "mmsc/web/page_access.h"
#include "mmsc/web/page_reply.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

// Serves the administrator's index, account list, edit form and delete confirmation. Each request
// is admitted, given a session and dispatched by path and method; for a post, the name of the
// pressed button selects the action. Every handler ends in exactly one reply, a page or a refusal.
// Between requests the position in the list and the account being edited travel in form fields, so
// the templates must post them back.
constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kListURL[] = "/ADMIN/USERS";
constexpr size_t kGroupSize = 1000;
constexpr size_t kAllUsersBelow = 1100;

// Holds references to the request and to the login local to ProcessAdminRequest, so it must not
// outlive that call.
struct AdminPage {
  WebRequest& req;
  const PageLogin& login;
  core::AdminSession session;
};

// What the edit form shows. An empty oldNumber marks a new account, which Save stores without
// asking for the modify password. Save fills this struct by position, so a changed field order,
// such as dayLimit and monthLimit swapped, would still compile and mix up the values.
struct AccountForm {
  size_t firstUser = 0;
  std::string oldNumber, newNumber, alias, fullName;
  uint32_t dayLimit = 0, monthLimit = 0;
  std::string message;
};

// Adds what all pages share, then sends the template. The session token set here has to come back
// with the next post, or ProcessAdminRequest refuses it.
void SendPage(AdminPage& p, const char* name, core::PageValues pv, const char* postURL, const char* quitURL,
              const std::string& error, const char* notFound = kPageNotFound) {
  pv.Set("PostURL", postURL);
  pv.Set("QuitURL", quitURL);
  pv.Set("AdminToken", p.session.token);
  PageReplyOptions options;
  options.extraHeaders = SessionHeaders(p.req, p.session, "/ADMIN");
  SendTemplatePage(p.req, kAdminPageFolder, name, std::move(pv), error, notFound, options);
}

void ShowIndex(AdminPage& p) { SendPage(p, "INDEX", {}, "/ADMIN", "/ADMIN", "", kPageFileNotFound); }

// Reads the accounts anew on each call, so a list shown after a save or a deletion reflects what
// is now stored.
void ShowList(AdminPage& p, size_t firstUser, const std::string& selected, const std::string& error) {
  std::vector<core::AccountListItem> accounts;
  for (const MMSCUserRecord& rec : core::ReadMMSCAccounts().records)
    accounts.push_back({core::MMSCNumber(rec), core::MMSCFullName(rec)});
  core::PageValues pv;
  core::AddAccountList(pv, accounts, kGroupSize, kAllUsersBelow, firstUser, selected,
                       {"UserGroupText", "UserGroupTop", "DefinedUsers"});
  SendPage(p, "USERS", std::move(pv), kListURL, "/ADMIN", error);
}

void ShowForm(AdminPage& p, const AccountForm& f) {
  core::PageValues pv;
  pv.Set("UserGroupTop", std::to_string(f.firstUser));
  pv.Set("OldPhoneNumber", f.oldNumber);
  pv.Set("NewPhoneNumber", f.newNumber);
  pv.Set("Alias", f.alias);
  pv.Set("Password", "");  // never sent back
  pv.Set("FullName", f.fullName);
  core::SetMessageLimitSection(pv, core::AccountKind::kMMSCUser, f.dayLimit, f.monthLimit);
  // Looks up by the old number, because the new one may be typed but not yet stored.
  core::SetUserStatsSection(pv, core::AccountKind::kMMSCUser, f.oldNumber);
  SendPage(p, "NEWUSER", std::move(pv), kListURL, kListURL, f.message);
}

// Both numbers start out equal; when the administrator edits the new one, the old one still names
// the stored account.
AccountForm FormOfRecord(const MMSCUserRecord& rec, size_t firstUser) {
  AccountForm f;
  f.firstUser = firstUser;
  f.oldNumber = f.newNumber = core::MMSCNumber(rec);
  f.alias = core::MMSCAlias(rec);
  f.fullName = core::MMSCFullName(rec);
  f.dayLimit = rec.limitPerDay;
  f.monthLimit = rec.limitPerMonth;
  return f;
}

// Deletes nothing yet: the names selected in DefinedUsers are listed again as UsersToDelete, the
// field ConfirmDelete reads from the next post.
void ShowDeletePage(AdminPage& p, size_t firstUser) {
  core::PageValues pv;
  pv.Set("UserGroupTop", std::to_string(firstUser));
  pv.lists.push_back({"UsersToDelete", core::FormAccountNames(p.req.text, "DefinedUsers"), -1, false});
  SendPage(p, "DELUSER", std::move(pv), kListURL, kListURL, "");
}

void ConfirmDelete(AdminPage& p, size_t firstUser) {
  std::string error;
  for (const std::string& number : core::FormAccountNames(p.req.text, "UsersToDelete")) {
    // A failed store does not stop the loop; the remaining numbers are still tried, and several
    // failures give one message. Other results leave the message empty.
    if (core::DeleteMMSCAccount(number) == core::MMSCDeleteResult::kStoreFailed) error = "Error deleting user";
  }
  core::WriteDebugLog("ProcessAdminRequestPostUsers", "Deleted users");
  ShowList(p, firstUser, "", error);
}

void Save(AdminPage& p, size_t firstUser) {
  core::MMSCAccountFormInput in;
  in.oldNumber = PostText(p.req, "OldPhoneNumber", 250);
  in.newNumber = PostText(p.req, "NewPhoneNumber", 250);
  in.alias = PostText(p.req, "Alias", 250);
  in.password = PostText(p.req, "Password", 250);
  in.confirm = PostText(p.req, "ConfirmPassword", 250);
  in.fullName = PostText(p.req, "FullName", 250);
  // When MessageLimitDefault has a value, both limit fields are ignored and the input keeps its
  // initial limits.
  if (PostText(p.req, "MessageLimitDefault", 20).empty()) {
    in.dayLimit = core::ParseLimitNumber(PostText(p.req, "MessageLimitPerDay", 20).c_str());
    in.monthLimit = core::ParseLimitNumber(PostText(p.req, "MessageLimitPerMonth", 20).c_str());
  }
  // Shows the form again with what was typed, except the passwords, for which AccountForm has no
  // field.
  auto refuse = [&](const std::string& message) {
    AccountForm f{firstUser, in.oldNumber, in.newNumber, in.alias, in.fullName, in.dayLimit, in.monthLimit, message};
    ShowForm(p, f);
  };
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"PhoneNumber", &in.newNumber},
                                    {"Alias", &in.alias}, {"FullName", &in.fullName}, {"Password", &in.password}}) {
    if (!IsStorableText(*value)) return refuse(std::string("Invalid characters in ") + name);
  }
  core::MMSCFormAccount old;
  // The check also takes old, which the store below uses, so it must run first.
  std::string error = core::CheckMMSCAccountForm(in, old);
  if (!error.empty()) return refuse(error);
  // Asked only for an existing account, and after the form check, so a faulty form comes back
  // before any password prompt. The separate realm makes the browser ask for new credentials,
  // which then arrive as the page login.
  if (!in.oldNumber.empty() && !ActionPasswordAllows("AdminPasswordModify", p.login.password))
    return SendReply(p.req, AdminRealmRefusal(kModifyRealm));
  error = core::StoreMMSCAccountForm(in, old);
  if (!error.empty()) return refuse(error);
  // Goes back to the start of the list rather than to firstUser, with the saved number selected.
  ShowList(p, 0, in.newNumber, "");
}

// The buttons are tested in a fixed order and the first one present wins, so a post with both
// DeleteUser and SaveUser deletes. Anything unrecognised shows the list again.
void PostUsers(AdminPage& p) {
  core::WriteDebugLog("ProcessAdminRequestPostUsers", "Debug");
  size_t firstUser = core::ParseLimitNumber(PostText(p.req, "UserGroup", 20).c_str());
  if (PostHas(p.req, "ConfirmDeleteUser") || PostHas(p.req, "DeleteUser")) {
    // Covers both steps, since a confirmation can be posted without the page before it.
    if (!ActionPasswordAllows("AdminPasswordDelete", p.login.password))
      return SendReply(p.req, AdminRealmRefusal(kDeleteRealm));
    if (PostHas(p.req, "ConfirmDeleteUser")) return ConfirmDelete(p, firstUser);
    return ShowDeletePage(p, firstUser);
  }
  if (PostHas(p.req, "EditUserCancel")) return ShowList(p, firstUser, PostText(p.req, "OldPhoneNumber", 250), "");
  if (PostHas(p.req, "SaveUser")) return Save(p, firstUser);
  MMSCUserRecord rec{};
  if (PostHas(p.req, "DefinedUsers") && PostHas(p.req, "EditUser")) {
    if (!ActionPasswordAllows("AdminPasswordModify", p.login.password))
      return SendReply(p.req, AdminRealmRefusal(kModifyRealm));
    // If the account is gone by now, control falls through the remaining tests and normally ends
    // at the plain list.
    if (core::FindMMSCAccount(core::CutBeforeDash(PostText(p.req, "DefinedUsers", 250)), false, rec))
      return ShowForm(p, FormOfRecord(rec, firstUser));
  }
  if (PostHas(p.req, "FindUser")) {
    std::string text = PostText(p.req, "FindUserText", 250);
    if (core::FindMMSCAccount(text, true, rec)) return ShowForm(p, FormOfRecord(rec, firstUser));
    return ShowList(p, firstUser, "", "User " + text + " not found");
  }
  if (PostHas(p.req, "CreateUser")) {
    AccountForm f;
    f.firstUser = firstUser;
    return ShowForm(p, f);
  }
  ShowList(p, firstUser, "", "");
}

// Moves on to the list only when the select button is present and the option is Users in any case;
// otherwise the index is shown again.
void PostIndex(AdminPage& p) {
  core::WriteDebugLog("ProcessAdminRequestPostIndex", "Debug");
  if (PostHas(p.req, "AdminSelectOption") && strcasecmp(PostText(p.req, "AdminOption", 100).c_str(), "Users") == 0)
    return ShowList(p, 0, "", "");
  ShowIndex(p);
}

}  // namespace

void ProcessAdminRequest(WebRequest& req) {
  // Set before admission, so it holds for the refusals as well.
  req.keepAlive = false;
  PageLogin login;
  if (!AdmitMMSCAdmin(req, login, kTag)) return;
  AdminPage p{req, login, OpenPageSession(req, "mmscadmin", login.user)};
  const bool post = strncasecmp(req.text, "POST ", 5) == 0;
  char target[1024];
  core::RequestTarget(req.text, target, sizeof target);
  bool users = strcasecmp(target, "/ADMIN/USERS") == 0;
  bool index = strcasecmp(target, "/ADMIN") == 0;
  // Must come before the dispatch, because the post handlers change accounts without testing the
  // token themselves. A GET of these two paths only displays, so it needs no token.
  if (post && (users || index) && !ChangeAllowed(req, p.session)) {
    core::WriteDebugLogF(kTag, "A form without the session's token refused (%s)", req.peer);
    return SendReply(req, core::kFormTokenRefusal);
  }
  if (users) return post ? PostUsers(p) : ShowList(p, 0, "", "");
  if (index) return post ? PostIndex(p) : ShowIndex(p);
  // Any other target is treated as a file of the page folder, and its name must pass this test
  // before SendPageFolderFile runs. Control characters are removed for the log, so a request
  // cannot break up its lines.
  if (!IsServedPageFileName(RestAfterFirstSegment(target))) {
    core::WriteDebugLogF(kTag, "Not served:  %s", core::WithoutControlChars(target).c_str());
    return SendReply(req, kPageNotFound);
  }
  SendPageFolderFile(req, kAdminPageFolder, kTag);
}

}  // namespace mmsc
