// admin_mmsc_users: the MMSC account pages (see admin_mmsc_users.h).
#include "gateway/admin/admin_mmsc_users.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/admin/account_access.h"
#include "gateway/admin/account_sections.h"
#include "gateway/core/account_values.h"
#include "gateway/core/admin_sections.h"
#include "gateway/admin/admin_request.h"
#include "gateway/core/mmsc_accounts.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/passwords.h"

namespace gw {

namespace {

constexpr char kTag[] = "ProcessAdminRequestPostUsers";
constexpr char kListURL[] = "/ADMIN/USERS";
constexpr size_t kGroupSize = 10000;
constexpr size_t kAllUsersBelow = 11000;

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
  pv.lists.push_back({"UsersToDelete", FormAccountNames(req.ctx.request.data, "DefinedUsers"), -1, false});
  SetErrorSection(pv, "");
  SendAccountPage(req, "DELUSER", pv, kListURL, kListURL, HeaderOrder::kList);
}

void ConfirmDelete(AdminRequest& req, size_t firstUser) {
  std::string error;
  for (const std::string& number : FormAccountNames(req.ctx.request.data, "UsersToDelete")) {
    if (DeleteMMSCAccount(number) == MMSCDeleteResult::kStoreFailed) error = "Error deleting user";
  }
  WriteDebugLog(kTag, "Deleted users");
  ShowList(req, firstUser, "", error);
}

std::string AliasInUse(const std::string& alias, const std::string& owner) {
  return "Alias " + alias + " already in use by " + owner;
}

void Save(AdminRequest& req, size_t firstUser) {
  MMSCAccountForm f;
  f.firstUser = firstUser;
  f.oldNumber = PostText(req, "OldPhoneNumber", 250);
  f.newNumber = PostText(req, "NewPhoneNumber", 250);
  f.alias = PostText(req, "Alias", 250);
  std::string password = PostText(req, "Password", 250);
  std::string confirm = PostText(req, "ConfirmPassword", 250);
  f.fullName = PostText(req, "FullName", 250);
  if (PostText(req, "MessageLimitDefault", 20).empty()) {
    f.dayLimit = ParseLimitNumber(PostText(req, "MessageLimitPerDay", 20).c_str());
    f.monthLimit = ParseLimitNumber(PostText(req, "MessageLimitPerMonth", 20).c_str());
  }
  bool edit = !f.oldNumber.empty();
  auto refuse = [&](const std::string& message) {
    std::fill(password.begin(), password.end(), '\0');
    std::fill(confirm.begin(), confirm.end(), '\0');
    f.message = message;
    ShowForm(req, f);
  };
  if (f.newNumber.empty() || f.alias.empty() || !IsAccountFolderName(f.newNumber))
    return refuse("Phone number and alias names are required");
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"Alias", &f.alias},
                                    {"FullName", &f.fullName}, {"Password", &password}}) {
    if (!IsIniValueSafe(*value)) return refuse(std::string("Invalid characters in ") + name);
  }
  if (!PasswordEquals(password, confirm)) return refuse("Password fields do not match");
  MMSCUserRecord existing{};
  bool numberChanged = !edit || CompareTextNoCase(f.oldNumber, f.newNumber) != 0;
  if (numberChanged && FindMMSCAccount(f.newNumber, false, existing)) return refuse("Phone number already defined");
  MMSCUserRecord old{};
  bool found = edit && FindMMSCAccount(f.oldNumber, false, old);
  std::string owner = MMSCAliasOwner(f.alias);
  if (!owner.empty() && !(found && CompareTextNoCase(owner, f.oldNumber) == 0))
    return refuse(AliasInUse(f.alias, owner));
  if (edit && !ActionPasswordAccepted(req.ctx.request.data, "AdminPasswordModify")) {
    SendAdminReply(req, ActionPasswordRefusal(kModifyUserRealm));
    return;
  }
  std::string stored = found && password.empty() && confirm.empty() ? MMSCPassword(old) : password;
  MMSCUserRecord rec = MakeMMSCRecord(f.newNumber, f.alias, stored, f.fullName, f.dayLimit, f.monthLimit);
  std::fill(stored.begin(), stored.end(), '\0');
  std::fill(password.begin(), password.end(), '\0');
  std::fill(confirm.begin(), confirm.end(), '\0');
  MMSCSaveOutcome out = SaveMMSCAccount(rec, found ? &old : nullptr);
  if (out.result == MMSCSaveResult::kAliasTaken) return refuse(AliasInUse(f.alias, out.aliasOwner));
  if (out.result == MMSCSaveResult::kStoreFailed) return refuse("Error adding user");
  ShowList(req, 0, f.newNumber, "");
}

}  // namespace

void ProcessAdminRequestUsers(AdminRequest& req) { ShowList(req, 0, "", ""); }

void ProcessAdminRequestPostUsers(AdminRequest& req) {
  WriteDebugLog(kTag, "Debug");
  size_t firstUser = ParseLimitNumber(PostText(req, "UserGroup", 20).c_str());
  if (PostHas(req, "ConfirmDeleteUser") || PostHas(req, "DeleteUser")) {
    if (!CheckAdminFormToken(req)) return;
    if (!ActionPasswordAccepted(req.ctx.request.data, "AdminPasswordDelete")) {
      SendAdminReply(req, ActionPasswordRefusal(kDeleteUserRealm));
      return;
    }
    if (PostHas(req, "ConfirmDeleteUser")) return ConfirmDelete(req, firstUser);
    return ShowDeletePage(req, firstUser);
  }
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
    if (FindMMSCAccount(CutBeforeDash(PostText(req, "DefinedUsers", 250)), false, rec))
      return ShowForm(req, FormOfRecord(rec, firstUser));
  }
  if (PostHas(req, "FindUser")) {
    std::string text = PostText(req, "FindUserText", 250);
    if (FindMMSCAccount(text, true, rec)) return ShowForm(req, FormOfRecord(rec, firstUser));
    return ShowList(req, firstUser, "", "User " + text + " not found");
  }
  if (PostHas(req, "CreateUser")) {
    MMSCAccountForm f;
    f.firstUser = firstUser;
    return ShowForm(req, f);
  }
  ShowList(req, firstUser, "", "");
}

}  // namespace gw
