// provision_mms: MMSC accounts through /PROVISION (see provision_mms.h).
#include "gateway/admin/provision_mms.h"

#include <strings.h>

#include "gateway/admin/account_access.h"
#include "gateway/admin/admin_sections.h"
#include "gateway/admin/account_values.h"
#include "gateway/admin/mmsc_accounts.h"
#include "gateway/core/util/values.h"

namespace gw {

namespace {

// Adds, modifies and deletes phone accounts whose key is PhoneNumber and whose Name is an optional
// alias held by one number at a time. ProvisionMMS settles the action, the passwords, the values
// and the alias before it saves, and turns each refusal into an outcome. The save can still report
// the alias as taken, so its result is checked as well.
ProvisionOutcome Error(std::string text) { return {true, std::move(text), {}}; }

bool Is(const std::string& action, const char* name) { return strcasecmp(action.c_str(), name) == 0; }

// The alias is held by another number than this one.
bool AliasHeldElsewhere(const std::string& alias, const std::string& number) {
  // An empty owner means the alias is free. An alias held by the number itself is no conflict, so
  // a Modify may send the account's present Name again.
  std::string owner = MMSCAliasOwner(alias);
  return !owner.empty() && CompareTextNoCase(owner, number) != 0;
}

}  // namespace

ProvisionOutcome ProvisionMMS(const ProvisionParams& p, const ProvisionCaller& caller) {
  bool add = Is(p.adminAction, "Add"), modify = Is(p.adminAction, "Modify"), remove = Is(p.adminAction, "Delete");
  if (!add && !modify && !remove) return Error("Unsupported request (invalid or missing AdminAction)");
  // The number names the account's folder: one that cannot counts as missing.
  bool numberMissing = !IsAccountFolderName(p.phoneNumber);
  if (remove) {
    // Comes before the number test, so a wrong password is answered with 401 even when PhoneNumber
    // is missing.
    if (!ActionPasswordMatches(caller.password, "AdminPasswordDelete")) return {false, {}, kDeleteUserRealm};
    if (numberMissing) return Error("No PhoneNumber specified");
    // Unlike the SMS branch, deleting an unknown account is an error here.
    switch (DeleteMMSCAccount(p.phoneNumber)) {
      case MMSCDeleteResult::kNotFound:
        return Error("User " + p.phoneNumber + " not found");
      case MMSCDeleteResult::kStoreFailed:
        return Error("Error deleting user");
      case MMSCDeleteResult::kDeleted:
        return {};
    }
    return {};
  }
  if (numberMissing) return Error("No PhoneNumber specified");
  // Placed after the Delete branch, which stores none of these values.
  std::string refused = RefusedProvisionValue(p);
  if (!refused.empty()) return Error(refused);
  // Limits count only as a pair. An Add with MessageLimitPerDay=50 alone stores 0 for both; a
  // Modify keeps both old limits.
  bool bothLimits = !p.limitDay.empty() && !p.limitMonth.empty();
  MMSCUserRecord old{};
  bool found = FindMMSCAccount(p.phoneNumber, false, old);
  if (add) {
    if (found) return Error("PhoneNumber " + p.phoneNumber + " already defined");
    // The number is new at this point, so whoever owns the alias is another account, and no
    // comparison of owners is needed.
    if (!p.name.empty() && !MMSCAliasOwner(p.name).empty()) return Error("Name " + p.name + " already defined");
    MMSCUserRecord rec =
        MakeMMSCRecord(p.phoneNumber, p.name, p.password, p.fullName, bothLimits ? ParseLimitNumber(p.limitDay.c_str()) : 0,
                       bothLimits ? ParseLimitNumber(p.limitMonth.c_str()) : 0);
    // The null pointer stands for "no earlier record"; Modify passes the old one when there is
    // one.
    MMSCSaveOutcome out = SaveMMSCAccount(rec, nullptr);
    if (out.result == MMSCSaveResult::kAliasTaken) return Error("Name " + p.name + " already defined");
    if (out.result == MMSCSaveResult::kStoreFailed) return Error("Error adding user");
    return {};
  }
  // Modify: changes what the request gives; a missing account is made.
  if (!ActionPasswordMatches(caller.password, "AdminPasswordModify")) return {false, {}, kModifyUserRealm};
  if (!p.name.empty() && AliasHeldElsewhere(p.name, p.phoneNumber)) return Error("Name " + p.name + " already defined");
  // Edits go to a copy, so old still holds the record as it was found when the save receives both.
  MMSCUserRecord rec = found ? old : MMSCUserRecord{};
  // Needed for a missing account, whose blank record has no number yet.
  CopyField(rec.phoneNumber, sizeof rec.phoneNumber, p.phoneNumber);
  if (!p.name.empty()) CopyField(rec.alias, sizeof rec.alias, p.name);
  if (!p.password.empty()) CopyField(rec.password, sizeof rec.password, p.password);
  if (!p.fullName.empty()) CopyField(rec.fullName, sizeof rec.fullName, p.fullName);
  // The default wins over given numbers and clears both limits.
  if (IsTrueValue(p.limitDefault.c_str())) {
    rec.limitPerDay = 0;
    rec.limitPerMonth = 0;
  } else if (bothLimits) {
    rec.limitPerDay = ParseLimitNumber(p.limitDay.c_str());
    rec.limitPerMonth = ParseLimitNumber(p.limitMonth.c_str());
  }
  MMSCSaveOutcome out = SaveMMSCAccount(rec, found ? &old : nullptr);
  // Takes the alias from the record, since a Modify without Name keeps the old alias and p.name
  // would be empty.
  if (out.result == MMSCSaveResult::kAliasTaken) return Error("Name " + MMSCAlias(rec) + " already defined");
  if (out.result == MMSCSaveResult::kStoreFailed) return Error("Error modifying user");
  return {};
}

}  // namespace gw
