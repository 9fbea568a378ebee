// mmsc_account_form: checks and save of an MMSC account form (see
// mmsc_account_form.h).
#include "core/mmsc_account_form.h"

#include <algorithm>
#include <utility>

#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/mmsc_accounts.h"
#include "core/passwords.h"

namespace core {

namespace {

std::string AliasInUse(const std::string& alias, const std::string& owner) {
  return "Alias " + alias + " already in use by " + owner;
}

}  // namespace

// Overwrites both password texts while their buffers still exist, since members are destroyed
// after this body. The declared destructor also leaves the struct without an implicit move, so a
// would-be move copies the passwords, and each copy clears its own.
MMSCAccountFormInput::~MMSCAccountFormInput() {
  std::fill(password.begin(), password.end(), '\0');
  std::fill(confirm.begin(), confirm.end(), '\0');
}

std::string CheckMMSCAccountForm(const MMSCAccountFormInput& in, MMSCFormAccount& old) {
  if (in.newNumber.empty() || in.alias.empty() || !IsAccountFolderName(in.newNumber))
    return "Phone number and alias names are required";
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"Alias", &in.alias},
                                    {"FullName", &in.fullName}, {"Password", &in.password}}) {
    if (!IsIniValueSafe(*value)) return std::string("Invalid characters in ") + name;
  }
  if (!PasswordEquals(in.password, in.confirm)) return "Password fields do not match";
  bool edit = !in.oldNumber.empty();
  MMSCUserRecord existing{};
  // A new account counts as changed. An edit that alters only the case of the number does not, or
  // the account would be reported as a duplicate of itself.
  bool numberChanged = !edit || CompareTextNoCase(in.oldNumber, in.newNumber) != 0;
  if (numberChanged && FindMMSCAccount(in.newNumber, false, existing)) return "Phone number already defined";
  // A return before this line leaves old as the caller passed it, so old is meaningful only after
  // the checks above have passed.
  old.found = edit && FindMMSCAccount(in.oldNumber, false, old.record);
  std::string owner = MMSCAliasOwner(in.alias);
  if (!owner.empty() && !(old.found && CompareTextNoCase(owner, in.oldNumber) == 0))
    return AliasInUse(in.alias, owner);
  return "";
}

// Expects the old that CheckMMSCAccountForm filled for the same input. Another save can take the
// alias between the two calls, so the same alias error can still come out here.
std::string StoreMMSCAccountForm(const MMSCAccountFormInput& in, const MMSCFormAccount& old) {
  std::string stored = old.found && in.password.empty() && in.confirm.empty() ? MMSCPassword(old.record) : in.password;
  // Without a stored account there is nothing to keep, and the form's limits are used even when
  // keepLimits is set.
  uint32_t day = in.keepLimits && old.found ? old.record.limitPerDay : in.dayLimit;
  uint32_t month = in.keepLimits && old.found ? old.record.limitPerMonth : in.monthLimit;
  MMSCUserRecord rec = MakeMMSCRecord(in.newNumber, in.alias, stored, in.fullName, day, month);
  // The record has its own copy by now, so this one is cleared at once; the record's copy has to
  // last until the save is done.
  std::fill(stored.begin(), stored.end(), '\0');
  MMSCSaveOutcome out = SaveMMSCAccount(rec, old.found ? &old.record : nullptr);
  std::fill(std::begin(rec.password), std::end(rec.password), '\0');
  if (out.result == MMSCSaveResult::kAliasTaken) return AliasInUse(in.alias, out.aliasOwner);
  if (out.result == MMSCSaveResult::kStoreFailed) return "Error adding user";
  return "";
}

}  // namespace core
