// admin_mmsc_users: the MMSC account pages (see admin_mmsc_users.h).
#include "gateway/admin/admin_mmsc_users.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/account_sections.h"
#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/debug_log.h"
#include "core/mmsc_account_form.h"
#include "core/mmsc_accounts.h"
#include "gateway/admin/account_access.h"
#include "gateway/admin/admin_request.h"

namespace gw {

using namespace core;

namespace {

// Runs the pages that list, edit, create and delete MMSC accounts. ProcessAdminRequestPostUsers
// looks for button names in a fixed order, and the first that applies decides the action; every
// path ends in one reply. Deleting takes two POSTs, one that shows the chosen names and one that
// removes them. Editing fills a form from the stored record, and Save checks and stores what comes
// back. Nothing is kept here between requests: the group position and the old number travel in the
// form.
constexpr char kTag[] = "ProcessAdminRequestPostUsers";
constexpr char kListURL[] = "/ADMIN/USERS";
constexpr size_t kGroupSize = 10000;
constexpr size_t kAllUsersBelow = 11000;

// What the edit page shows. An empty oldNumber means an account being created; otherwise it names
// the stored account while newNumber may differ. There is no password field, so after a refused
// save it has to be typed again.
struct MMSCAccountForm {
  size_t firstUser = 0;
  std::string oldNumber, newNumber, alias, fullName;
  uint32_t dayLimit = 0, monthLimit = 0;
  std::string message;
};

std::string PostText(AdminRequest& req, const char* name, size_t maxLength) {
  return FormText(req.ctx.request.data, name, maxLength);
}

bool PostHas(AdminRequest& req, const char* name) { return FormHas(req.ctx.request.data, name); }

void ShowList(AdminRequest& req, size_t firstUser, const std::string& selected, const std::string& error) {
  std::vector<AccountListItem> accounts;
  // Read from the account store at every view, so a list shown after a save or delete reflects
  // what was stored.
  for (const MMSCUserRecord& rec : ReadMMSCAccounts().records) accounts.push_back({MMSCNumber(rec), MMSCFullName(rec)});
  PageValues pv;
  AddAccountList(pv, accounts, kGroupSize, kAllUsersBelow, firstUser, selected,
                 {"UserGroupText", "UserGroupTop", "DefinedUsers"});
  SetErrorSection(pv, error);
  SendAccountPage(req, "USERS", pv, kListURL, "/ADMIN", HeaderOrder::kList);
}

void ShowForm(AdminRequest& req, const MMSCAccountForm& f) {
  PageValues pv;
  pv.Set("UserGroupTop", std::to_string(f.firstUser));
  pv.Set("OldPhoneNumber", f.oldNumber);
  pv.Set("NewPhoneNumber", f.newNumber);
  pv.Set("Alias", f.alias);
  pv.Set("Password", "");  // never sent back
  pv.Set("FullName", f.fullName);
  SetErrorSection(pv, f.message);
  SetMessageLimitSection(pv, AccountKind::kMMSCUser, f.dayLimit, f.monthLimit);
  SetUserStatsSection(pv, AccountKind::kMMSCUser, f.oldNumber);
  SendAccountPage(req, "NEWUSER", pv, kListURL, kListURL, HeaderOrder::kList);
}

MMSCAccountForm FormOfRecord(const MMSCUserRecord& rec, size_t firstUser) {
  MMSCAccountForm f;
  f.firstUser = firstUser;
  // Both start equal; the administrator changes newNumber, and oldNumber still tells Save which
  // account is meant.
  f.oldNumber = f.newNumber = MMSCNumber(rec);
  f.alias = MMSCAlias(rec);
  f.fullName = MMSCFullName(rec);
  f.dayLimit = rec.limitPerDay;
  f.monthLimit = rec.limitPerMonth;
  return f;
}

void ShowDeletePage(AdminRequest& req, size_t firstUser) {
  PageValues pv;
  pv.Set("UserGroupTop", std::to_string(firstUser));
  // Deletes nothing: the names chosen under DefinedUsers are offered again as UsersToDelete, the
  // field that ConfirmDelete reads from the next POST.
  pv.lists.push_back({"UsersToDelete", FormAccountNames(req.ctx.request.data, "DefinedUsers"), -1, false});
  SetErrorSection(pv, "");
  SendAccountPage(req, "DELUSER", pv, kListURL, kListURL, HeaderOrder::kList);
}

void ConfirmDelete(AdminRequest& req, size_t firstUser) {
  std::string error;
  for (const std::string& number : FormAccountNames(req.ctx.request.data, "UsersToDelete")) {
    // A store failure does not stop the loop, so the remaining accounts are still tried and one
    // message covers all failures. Other results are not reported.
    if (DeleteMMSCAccount(number) == MMSCDeleteResult::kStoreFailed) error = "Error deleting user";
  }
  WriteDebugLog(kTag, "Deleted users");
  ShowList(req, firstUser, "", error);
}

void Save(AdminRequest& req, size_t firstUser) {
  MMSCAccountFormInput in;
  in.oldNumber = PostText(req, "OldPhoneNumber", 250);
  in.newNumber = PostText(req, "NewPhoneNumber", 250);
  in.alias = PostText(req, "Alias", 250);
  in.password = PostText(req, "Password", 250);
  in.confirm = PostText(req, "ConfirmPassword", 250);
  in.fullName = PostText(req, "FullName", 250);
  // A non-empty MessageLimitDefault skips both limit fields, even if they were filled in, and
  // leaves the limits at their initial values.
  if (PostText(req, "MessageLimitDefault", 20).empty()) {
    in.dayLimit = ParseLimitNumber(PostText(req, "MessageLimitPerDay", 20).c_str());
    in.monthLimit = ParseLimitNumber(PostText(req, "MessageLimitPerMonth", 20).c_str());
  }
  // Shows the form again with the values as typed and the reason on top. It stores nothing, so the
  // account stays as it was.
  auto refuse = [&](const std::string& message) {
    MMSCAccountForm f;
    f.firstUser = firstUser;
    f.oldNumber = in.oldNumber;
    f.newNumber = in.newNumber;
    f.alias = in.alias;
    f.fullName = in.fullName;
    f.dayLimit = in.dayLimit;
    f.monthLimit = in.monthLimit;
    f.message = message;
    ShowForm(req, f);
  };
  MMSCFormAccount old;
  // Must come before the store call, which receives the same old. It also precedes the action
  // password, so a mistake in the form is reported before that password is asked for.
  std::string error = CheckMMSCAccountForm(in, old);
  if (!error.empty()) return refuse(error);
  // Changing an existing account needs the modify password; creating one, with oldNumber empty,
  // does not. The refusal returns before anything is stored.
  if (!in.oldNumber.empty() && !ActionPasswordAccepted(req.ctx.request.data, "AdminPasswordModify")) {
    SendAdminReply(req, ActionPasswordRefusal(kModifyUserRealm));
    return;
  }
  error = StoreMMSCAccountForm(in, old);
  if (!error.empty()) return refuse(error);
  // Goes back to the first group with the saved number selected.
  ShowList(req, 0, in.newNumber, "");
}

}  // namespace

void ProcessAdminRequestUsers(AdminRequest& req) { ShowList(req, 0, "", ""); }

void ProcessAdminRequestPostUsers(AdminRequest& req) {
  WriteDebugLog(kTag, "Debug");
  size_t firstUser = ParseLimitNumber(PostText(req, "UserGroup", 20).c_str());
  // Delete buttons are tested before all others. Both steps need the form token and the delete
  // password, since the second POST is a request of its own and nothing is remembered from the
  // first.
  if (PostHas(req, "ConfirmDeleteUser") || PostHas(req, "DeleteUser")) {
    if (!CheckAdminFormToken(req)) return;
    if (!ActionPasswordAccepted(req.ctx.request.data, "AdminPasswordDelete")) {
      SendAdminReply(req, ActionPasswordRefusal(kDeleteUserRealm));
      return;
    }
    // ConfirmDeleteUser is tested first, so a POST that carries both names deletes instead of
    // showing the confirmation again.
    if (PostHas(req, "ConfirmDeleteUser")) return ConfirmDelete(req, firstUser);
    return ShowDeletePage(req, firstUser);
  }
  // Changes nothing, so neither token nor password is asked for; the account that was being edited
  // is selected in the list.
  if (PostHas(req, "EditUserCancel")) return ShowList(req, 0, PostText(req, "OldPhoneNumber", 250), "");
  if (PostHas(req, "SaveUser")) {
    if (!CheckAdminFormToken(req)) return;
    return Save(req, firstUser);
  }
  MMSCUserRecord rec{};
  if (PostHas(req, "DefinedUsers") && PostHas(req, "EditUser")) {
    if (!ActionPasswordAccepted(req.ctx.request.data, "AdminPasswordModify")) {
      SendAdminReply(req, ActionPasswordRefusal(kModifyUserRealm));
      return;
    }
    // If the account has been removed since the list was shown, no form appears; the later buttons
    // are tested and, with none of them present, the list is shown again.
    if (FindMMSCAccount(CutBeforeDash(PostText(req, "DefinedUsers", 250)), false, rec))
      return ShowForm(req, FormOfRecord(rec, firstUser));
  }
  if (PostHas(req, "FindUser")) {
    std::string text = PostText(req, "FindUserText", 250);
    if (FindMMSCAccount(text, true, rec)) return ShowForm(req, FormOfRecord(rec, firstUser));
    // Keeps the current group, so a failed search does not move the administrator to another part
    // of the list.
    return ShowList(req, firstUser, "", "User " + text + " not found");
  }
  if (PostHas(req, "CreateUser")) {
    // oldNumber stays empty, which is how Save later recognises a new account.
    MMSCAccountForm f;
    f.firstUser = firstUser;
    return ShowForm(req, f);
  }
  ShowList(req, firstUser, "", "");
}

}  // namespace gw
