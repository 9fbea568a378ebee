// admin_sms_users: the SMS account pages (see admin_sms_users.h).
#include "gateway/admin/admin_sms_users.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/account_sections.h"
#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/values.h"
#include "gateway/admin/account_access.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/sms_accounts.h"

namespace gw {

using namespace core;

namespace {

// Lists, creates, edits and deletes the SMS accounts. The POST handler picks one action by the
// button names in the form, checks the form token and action password where that action needs
// them, and ends in a list, a form or a delete page. SMSAccountForm carries the values between the
// posted form, the stored record and the page, and an empty old name in it means a new account.
// Part of an account lives outside its record: inbound routing, credit and its folder are kept by
// name, so Save and ConfirmDelete must handle routing and folder along with the record.
constexpr char kTag[] = "ProcessAdminRequestPostSMSUsers";
constexpr char kListURL[] = "/ADMIN/SMSUSERS";
constexpr size_t kGroupSize = 1000;
constexpr size_t kAllUsersBelow = 1100;
// The record's admin flag must hold exactly this value; any other non-zero value does not make an
// administrator.
constexpr uint8_t kAdminMark = 'j';

struct WebOptionChoice {
  uint8_t code;
  const char* condition;
};
constexpr WebOptionChoice kWebOptionChoices[] = {
    {176, "SMSWebOptionsAdvanced"}, {177, "SMSWebOptionsTextOnly"},     {178, "SMSWebOptionsSMSMMS"},
    {179, "SMSWebOptionsSMSWAPMM"}, {180, "SMSWebOptionsSMSMMSWAPMM"},
};

// The defaults are what the form for a new account shows: web login and credit on, the other
// rights off and both limits 0.
struct SMSAccountForm {
  size_t firstUser = 0;
  std::string oldName, newName, fullName;
  bool webLogin = true, smppLogin = false, smtpLogin = false, admin = false, recv = false, creditEnabled = true;
  uint8_t webOptions = 0;
  uint32_t dayLimit = 0, monthLimit = 0;
  std::string forcedSender, restrictIP, recipients, throttle;
  std::string message;
};

std::string PostText(char* request, const char* name, size_t maxLength) { return FormText(request, name, maxLength); }

bool PostHas(char* request, const char* name) { return FormHas(request, name); }

bool PostFlag(char* request, const char* name) { return IsTrueValue(PostText(request, name, 20).c_str()) != 0; }

void ShowList(AdminRequest& req, size_t firstUser, const std::string& selected, const std::string& error) {
  std::vector<AccountListItem> accounts;
  SMSUserStore store;
  if (store.Open(false)) {
    int count = store.Count();
    // The guard keeps a negative count from turning into a huge size in the cast.
    accounts.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    SMSAccountRecord rec;
    // Stops at the first record that cannot be read. If the store does not open, the page still
    // appears, with an empty list and the caller's error text.
    for (int i = 0; i < count && store.Get(i, rec); ++i) accounts.push_back({SMSAccountName(rec), SMSAccountFullName(rec)});
  }
  PageValues pv;
  AddAccountList(pv, accounts, kGroupSize, kAllUsersBelow, firstUser, selected,
                 {"SMSUserGroupText", "SMSUserGroupTop", "DefinedSMSUsers"});
  SetErrorSection(pv, error);
  SendAccountPage(req, "SMSUSERS", pv, kListURL, "/ADMIN", HeaderOrder::kList);
}

void ShowForm(AdminRequest& req, const SMSAccountForm& f) {
  PageValues pv;
  pv.Set("SMSUserGroupTop", std::to_string(f.firstUser));
  pv.Set("OldUserName", f.oldName);
  pv.Set("NewUserName", f.newName);
  pv.Set("Password", "");  // never sent back
  pv.Set("FullName", f.fullName);
  pv.Set("ForcedSenderAddress", f.forcedSender);
  pv.Set("RestrictIPAddress", f.restrictIP);
  pv.Set("RecipientAddresses", f.recipients);
  pv.Set("ThrottleSpeed", f.throttle);
  SetErrorSection(pv, f.message);
  pv.SetCondition("EnableWebLogin", f.webLogin);
  pv.SetCondition("EnableSmppLogin", f.smppLogin);
  pv.SetCondition("EnableSmtpLogin", f.smtpLogin);
  pv.SetCondition("EnableCreditBalance", f.creditEnabled);
  pv.SetCondition("AdminEnabled", f.admin);
  pv.SetCondition("RecvEnabled", f.recv);
  for (const WebOptionChoice& c : kWebOptionChoices) {
    // A record whose options are 0 is shown as choice 176, so one choice is marked for it as well.
    pv.SetCondition(c.condition, f.webOptions == c.code || (c.code == 176 && f.webOptions == 0));
  }
  std::string balance = "unlimited";
  if (f.creditEnabled) {
    // The balance is looked up under the old name, because after a refused rename from "anna" to
    // "eva" the credit still belongs to "anna". Only a new account uses the name just typed.
    const std::string& who = f.oldName.empty() ? f.newName : f.oldName;
    balance = FormatCreditAmount(GetUserCreditBalance(who));
    WriteDebugLogF("AdjustUserCreditBalance #1", "%s: %s", who.c_str(), balance.c_str());
  }
  pv.Set("CreditBalance", balance);
  SetMessageLimitSection(pv, AccountKind::kSMSUser, f.dayLimit, f.monthLimit);
  SetUserStatsSection(pv, AccountKind::kSMSUser, f.oldName);
  SendAccountPage(req, "NEWSMSUSER", pv, kListURL, kListURL, HeaderOrder::kForm);
}

SMSAccountForm FormOfRecord(const SMSAccountRecord& rec, size_t firstUser) {
  SMSAccountForm f;
  f.firstUser = firstUser;
  // Both names start equal, so Save sees a rename only when the user changes the new one.
  f.oldName = f.newName = SMSAccountName(rec);
  f.fullName = SMSAccountFullName(rec);
  f.webLogin = rec.webLoginDisabled == 0;
  f.smppLogin = rec.smppLoginEnabled != 0;
  f.smtpLogin = rec.smtpLoginEnabled != 0;
  f.admin = static_cast<uint8_t>(rec.adminFlag) == kAdminMark;
  f.recv = rec.receiveFlag != 0;
  f.webOptions = rec.webOptions;
  f.dayLimit = rec.dailyLimit;
  f.monthLimit = rec.monthlyLimit;
  f.forcedSender = FieldText(rec.forcedSender, sizeof rec.forcedSender);
  f.restrictIP = FieldText(rec.restrictIP, sizeof rec.restrictIP);
  f.throttle = FieldText(rec.throttleSpeed, sizeof rec.throttleSpeed);
  // Routing and the credit switch are not part of the record and are read separately under the
  // account name.
  f.recipients = GetInboundRouting(f.oldName);
  f.creditEnabled = IsUserCreditEnabled(f.oldName.c_str()) != 0;
  return f;
}

void ShowDeletePage(AdminRequest& req, size_t firstUser, const std::string& error) {
  PageValues pv;
  pv.Set("SMSUserGroupTop", std::to_string(firstUser));
  // Deletes nothing yet: the chosen names are placed in the list that ConfirmDelete reads back
  // from the next post.
  pv.lists.push_back({"SMSUsersToDelete", FormAccountNames(req.ctx.request.data, "DefinedSMSUsers"), -1, false});
  SetErrorSection(pv, error);
  SendAccountPage(req, "DELSMSUSER", pv, kListURL, kListURL, HeaderOrder::kList);
}

void ConfirmDelete(AdminRequest& req, size_t firstUser) {
  char* request = req.ctx.request.data;
  std::string error;
  SMSUserStore store;
  for (const std::string& name : FormAccountNames(request, "SMSUsersToDelete")) {
    if (!store.Open(true)) {
      // Ends the loop for all remaining names. Accounts handled before this point stay deleted,
      // and the list page shows the error beside what is left.
      error = "Unable to access user database";
      break;
    }
    store.Delete(name);
    DeleteSMSAccountFolder(name);
    // The name serves as a key in the routing settings, so one that cannot be a key is skipped.
    // Save refuses such names, so it never stores routing under them.
    if (IsIniKeySafe(name)) SetInboundRouting(name, "");
  }
  WriteDebugLog(kTag, "Deleted users");
  ShowList(req, firstUser, "", error);
}

// The first text field holding a control character, or null.
const char* FieldWithControlChars(const SMSAccountForm& f, const std::string& password) {
  // The table points at the strings instead of copying them, so no second copy of the password is
  // left behind in memory.
  const std::pair<const char*, const std::string*> fields[] = {
      {"FullName", &f.fullName},         {"Password", &password},
      {"ForcedSenderAddress", &f.forcedSender}, {"RestrictIPAddress", &f.restrictIP},
      {"RecipientAddresses", &f.recipients},    {"ThrottleSpeed", &f.throttle},
  };
  for (const auto& [name, value] : fields) {
    if (!IsIniValueSafe(*value)) return name;
  }
  return nullptr;
}

// All checks on the posted values run before the store is opened, and the duplicate check before
// anything is written, so a refusal leaves the account as it was. The order after that is record,
// old account, routing, credit switch and finally credits.
void Save(AdminRequest& req, size_t firstUser) {
  char* request = req.ctx.request.data;
  SMSAccountForm f;
  f.firstUser = firstUser;
  f.oldName = PostText(request, "OldUserName", 250);
  f.newName = PostText(request, "NewUserName", 250);
  std::string password = PostText(request, "Password", 250);
  std::string confirm = PostText(request, "ConfirmPassword", 250);
  f.fullName = PostText(request, "FullName", 250);
  f.forcedSender = PostText(request, "ForcedSenderAddress", 20);
  f.restrictIP = PostText(request, "RestrictIPAddress", 50);
  f.recipients = PostText(request, "RecipientAddresses", 32768);
  f.throttle = PostText(request, "ThrottleSpeed", 10);
  f.webLogin = PostFlag(request, "EnableWebLogin");
  f.smppLogin = PostFlag(request, "EnableSmppLogin");
  f.smtpLogin = PostFlag(request, "EnableSmtpLogin");
  f.creditEnabled = PostFlag(request, "EnableCreditBalance");
  f.admin = PostFlag(request, "AdminEnabled");
  f.recv = PostFlag(request, "RecvEnabled");
  // The record keeps the choice in one byte, so only the low eight bits count: 176 stays 176, and
  // 432 becomes 176 too.
  f.webOptions = static_cast<uint8_t>(ParseLimitNumber(PostText(request, "WebOptions", 20).c_str()) & 0xFF);
  std::string credits = PostText(request, "CreditsToAdd", 20);
  // When the default is chosen, the two limit fields are ignored and both limits stay 0.
  if (PostText(request, "MessageLimitDefault", 20).empty()) {
    f.dayLimit = ParseLimitNumber(PostText(request, "MessageLimitPerDay", 20).c_str());
    f.monthLimit = ParseLimitNumber(PostText(request, "MessageLimitPerMonth", 20).c_str());
  }
  bool edit = !f.oldName.empty();
  // A change of letter case alone is not a rename: "Anna" to "ANNA" skips the duplicate check and
  // leaves the folder and routing where they are.
  bool renamed = edit && CompareTextNoCase(f.oldName, f.newName) != 0;

  // Shows the form again with what the user typed, except the passwords, which ShowForm leaves
  // blank and which are wiped here.
  auto refuse = [&](const std::string& message) {
    f.message = message;
    ShowForm(req, f);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(confirm.begin(), confirm.end(), '\0');
  };
  if (!IsAccountFolderName(f.newName)) return refuse("User name is required");
  if (!IsIniKeySafe(f.newName)) return refuse("Invalid characters in NewUserName");
  if (!PasswordEquals(password, confirm)) return refuse("Password fields do not match");
  if (const char* field = FieldWithControlChars(f, password)) return refuse(std::string("Invalid characters in ") + field);
  if (!credits.empty() && !IsCreditAmount(credits)) return refuse("Invalid CreditsToAdd");
  // The save arrives as a request of its own, so the check made when the form was opened does not
  // cover it. Creating an account does not need this password.
  if (edit && !ActionPasswordAccepted(request, "AdminPasswordModify")) {
    SendAdminReply(req, ActionPasswordRefusal(kModifyUserRealm));
    return;
  }
  SMSUserStore store;
  if (!store.Open(true)) return refuse("Unable to access user database");
  SMSAccountRecord existing{};
  // A plain edit must skip this check, since it would find the account being edited.
  if ((!edit || renamed) && store.Find(f.newName, existing)) return refuse("User Name already defined");

  SMSAccountRecord rec{};
  // Starting from the stored record keeps what the form does not change, such as the password when
  // both fields are empty.
  bool found = edit && store.Find(f.oldName, rec);
  // Clears whatever a failed lookup may have left. If the old account has vanished meanwhile, the
  // save goes on and stores a fresh record.
  if (!found) rec = SMSAccountRecord{};
  SetSMSAccountName(rec, f.newName);
  // The fields were already found equal, so this skips only the case where both are empty.
  if (!(password.empty() && confirm.empty())) SetSMSAccountPassword(rec, password);
  std::fill(password.begin(), password.end(), '\0');
  std::fill(confirm.begin(), confirm.end(), '\0');
  SetSMSAccountFullName(rec, f.fullName);
  rec.webLoginDisabled = f.webLogin ? 0 : 1;
  rec.smppLoginEnabled = f.smppLogin ? 1 : 0;
  rec.smtpLoginEnabled = f.smtpLogin ? 1 : 0;
  rec.dailyLimit = f.dayLimit;
  rec.monthlyLimit = f.monthLimit;
  CopyField(rec.restrictIP, sizeof rec.restrictIP, f.restrictIP);
  CopyField(rec.forcedSender, sizeof rec.forcedSender, f.forcedSender);
  CopyField(rec.throttleSpeed, sizeof rec.throttleSpeed, f.throttle);
  rec.webOptions = f.webOptions;
  rec.adminFlag = static_cast<char>(f.admin ? kAdminMark : 0);
  // Recipients for inbound messages imply receiving, so the flag is set even when its box is not
  // ticked.
  rec.receiveFlag = (f.recv || !f.recipients.empty()) ? 1 : 0;
  // The new record is stored before the old one is deleted, so a failure here leaves a renamed
  // account intact under its old name.
  if (!store.Add(rec)) return refuse("Error adding user");
  if (found && renamed) {
    store.Delete(f.oldName);
    MoveSMSAccountFolder(f.oldName, f.newName);
    // Empties the routing under the old name; the recipients are stored under the new name just
    // below.
    if (IsIniKeySafe(f.oldName)) SetInboundRouting(f.oldName, "");
  }
  SetInboundRouting(f.newName, f.recipients);
  SetUserCreditEnabled(f.newName, f.creditEnabled);

  int64_t amount = credits.empty() ? 0 : ParseCreditAmount(credits.c_str());
  if (f.creditEnabled && amount != 0) {
    // Adding credit is a charge with the sign reversed: an amount of 50 is charged as -50 and
    // raises the balance.
    int64_t balance = ChargeUserCredit(f.newName.c_str(), nullptr, -amount, kCreditDebit);
    WriteDebugLogF("AdjustUserCreditBalance #2", "%s: %s", f.newName.c_str(), FormatCreditAmount(balance).c_str());
    // The account now exists under the new name, so the form shown again must count as an edit.
    // With the old value, the next save would be taken for a creation or a rename.
    f.oldName = f.newName;
    // Shows the flag as stored, which recipients may have switched on.
    f.recv = rec.receiveFlag != 0;
    f.message = "Credits Updated";
    ShowForm(req, f);
    return;
  }
  // Returns to the first group with the saved account passed as the selection.
  ShowList(req, 0, f.newName, "");
}

}  // namespace

void ProcessAdminRequestSMSUsers(AdminRequest& req) { ShowList(req, 0, "", ""); }

void ProcessAdminRequestPostSMSUsers(AdminRequest& req) {
  WriteDebugLog(kTag, "Debug");
  char* request = req.ctx.request.data;
  size_t firstUser = ParseLimitNumber(PostText(request, "SMSUserGroup", 20).c_str());
  // Both delete steps need the token and the password, because each is a separate request.
  // Confirming is tested first, so a post that carries both names deletes at once.
  if (PostHas(request, "ConfirmDeleteSMSUser") || PostHas(request, "DeleteSMSUser")) {
    if (!CheckAdminFormToken(req)) return;
    if (!ActionPasswordAccepted(request, "AdminPasswordDelete")) {
      SendAdminReply(req, ActionPasswordRefusal(kDeleteUserRealm));
      return;
    }
    if (PostHas(request, "ConfirmDeleteSMSUser")) return ConfirmDelete(req, firstUser);
    return ShowDeletePage(req, firstUser, "");
  }
  // Cancelling changes nothing, so it needs no token; the old name is only used to select the
  // account again.
  if (PostHas(request, "EditSMSUserCancel")) return ShowList(req, 0, PostText(request, "OldUserName", 250), "");
  if (PostHas(request, "SaveSMSUser")) {
    if (!CheckAdminFormToken(req)) return;
    return Save(req, firstUser);
  }
  if (PostHas(request, "DefinedSMSUsers") && PostHas(request, "EditSMSUser")) {
    if (!ActionPasswordAccepted(request, "AdminPasswordModify")) {
      SendAdminReply(req, ActionPasswordRefusal(kModifyUserRealm));
      return;
    }
    // Only the part before the dash of the chosen list entry is the account name.
    std::string name = CutBeforeDash(PostText(request, "DefinedSMSUsers", 250));
    SMSUserStore store;
    SMSAccountRecord rec{};
    // If the store does not open or the account has gone, control falls through and normally ends
    // at the list below.
    if (store.Open(false) && store.Find(name, rec)) return ShowForm(req, FormOfRecord(rec, firstUser));
  }
  if (PostHas(request, "CreateSMSUser")) {
    // The old name stays empty, which is how Save later recognises a new account.
    SMSAccountForm f;
    f.firstUser = firstUser;
    return ShowForm(req, f);
  }
  ShowList(req, firstUser, "", "");
}

}  // namespace gw
