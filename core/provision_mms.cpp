// provision_mms: MMSC accounts by one machine request (see provision_mms.h).
#include "core/provision_mms.h"

#include <strings.h>

#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/mmsc_accounts.h"
#include "core/passwords.h"
#include "core/util/values.h"

namespace core {

namespace {

// Turns one provisioning request into at most one save or delete in the account store, and the
// result into a ProvisionOutcome. ProvisionMMS settles the action and the number, hands Delete and
// Modify to their own functions and does Add itself. The checks run in a fixed order ahead of the
// store call and the first that fails returns, so a refused request changes nothing. A password
// refusal leaves error false and sets only authRealm, so a caller must look at both before taking
// the outcome as success.
ProvisionOutcome Error(std::string text) { return {true, std::move(text), {}}; }

bool Is(const std::string& action, const char* name) { return strcasecmp(action.c_str(), name) == 0; }

bool ActionAllowed(const std::string& expected, const std::string& given) {
  // With no expected password set the comparison is skipped and the action is allowed.
  return expected.empty() || PasswordEquals(given, expected);
}

// The alias is held by another number than this one.
bool AliasHeldElsewhere(const std::string& alias, const std::string& number) {
  std::string owner = MMSCAliasOwner(alias);
  // An account's own alias is no clash: a Modify may send it again unchanged.
  return !owner.empty() && CompareTextNoCase(owner, number) != 0;
}

struct Limits {
  bool given = false;
  uint32_t day = 0, month = 0;
};

Limits ReadLimits(const MMSCProvisionParams& p, const MMSCProvisionRules& rules) {
  Limits l;
  bool both = !p.limitDay.empty() && !p.limitMonth.empty();
  // With day "50" and no month, limitsNeedBoth leaves given false and both limits 0; without it
  // given is true, day is 50 and the empty month reads as 0.
  l.given = rules.limitsNeedBoth ? both : (!p.limitDay.empty() || !p.limitMonth.empty());
  if (!l.given) return l;
  l.day = ParseLimitNumber(p.limitDay.c_str());
  l.month = ParseLimitNumber(p.limitMonth.c_str());
  return l;
}

ProvisionOutcome Delete(const MMSCProvisionParams& p, const std::string& callerPassword,
                        const MMSCProvisionRules& rules, bool numberMissing) {
  if (!ActionAllowed(rules.deletePassword, callerPassword)) return {false, {}, rules.deleteRealm};
  if (numberMissing) return Error("No PhoneNumber specified");
  switch (DeleteMMSCAccount(p.phoneNumber)) {
    case MMSCDeleteResult::kNotFound:
      return Error("User " + p.phoneNumber + " not found");
    case MMSCDeleteResult::kStoreFailed:
      return Error("Error deleting user");
    case MMSCDeleteResult::kDeleted:
      break;
  }
  return {};
}

ProvisionOutcome Modify(const MMSCProvisionParams& p, const std::string& callerPassword,
                        const MMSCProvisionRules& rules, const MMSCUserRecord* old) {
  if (!ActionAllowed(rules.modifyPassword, callerPassword)) return {false, {}, rules.modifyRealm};
  if (!p.name.empty() && AliasHeldElsewhere(p.name, p.phoneNumber)) return Error("Name " + p.name + " already defined");
  Limits limits = ReadLimits(p, rules);
  MMSCUserRecord rec{};
  if (rules.modifyReplaces || !old) {
    rec = MakeMMSCRecord(p.phoneNumber, p.name, p.password, p.fullName, limits.day, limits.month);
  } else {
    // Starting from the stored record keeps what the request leaves out. An empty value means not
    // given, so this branch cannot clear an alias, password or full name.
    rec = *old;
    CopyField(rec.phoneNumber, sizeof rec.phoneNumber, p.phoneNumber);
    if (!p.name.empty()) CopyField(rec.alias, sizeof rec.alias, p.name);
    if (!p.password.empty()) CopyField(rec.password, sizeof rec.password, p.password);
    if (!p.fullName.empty()) CopyField(rec.fullName, sizeof rec.fullName, p.fullName);
    // Wins over limits sent along with it: 50 and 1000 are then ignored and 0 and 0 stored.
    if (IsTrueValue(p.limitDefault.c_str())) {
      rec.limitPerDay = 0;
      rec.limitPerMonth = 0;
    } else if (limits.given) {
      rec.limitPerDay = limits.day;
      rec.limitPerMonth = limits.month;
    }
  }
  MMSCSaveOutcome out = SaveMMSCAccount(rec, old);
  // The look at the alias above and the save are separate steps, so another thread may take it in
  // between. The text uses the record's alias because p.name is empty when the stored one is kept.
  if (out.result == MMSCSaveResult::kAliasTaken) return Error("Name " + MMSCAlias(rec) + " already defined");
  if (out.result == MMSCSaveResult::kStoreFailed) return Error("Error modifying user");
  return {};
}

}  // namespace

ProvisionOutcome ProvisionMMS(const MMSCProvisionParams& p, const std::string& callerPassword,
                              const MMSCProvisionRules& rules) {
  bool add = Is(p.adminAction, "Add"), modify = Is(p.adminAction, "Modify"), remove = Is(p.adminAction, "Delete");
  if (!add && !modify && !remove) return Error(rules.unsupportedText);
  // The number names the account's folder: one that cannot counts as missing.
  bool numberMissing = !IsAccountFolderName(p.phoneNumber);
  // Branches off before the number check because Delete asks for its password first; refusedValue
  // plays no part in it.
  if (remove) return Delete(p, callerPassword, rules, numberMissing);
  if (numberMissing) return Error("No PhoneNumber specified");
  if (!p.refusedValue.empty()) return Error(p.refusedValue);
  MMSCUserRecord old{};
  bool found = FindMMSCAccount(p.phoneNumber, false, old);
  if (modify) return Modify(p, callerPassword, rules, found ? &old : nullptr);
  if (found) return Error("PhoneNumber " + p.phoneNumber + " already defined");
  // A new account has no alias of its own yet, so any owner at all is a clash.
  if (!p.name.empty() && !MMSCAliasOwner(p.name).empty()) return Error("Name " + p.name + " already defined");
  Limits limits = ReadLimits(p, rules);
  MMSCUserRecord rec = MakeMMSCRecord(p.phoneNumber, p.name, p.password, p.fullName, limits.day, limits.month);
  MMSCSaveOutcome out = SaveMMSCAccount(rec, nullptr);
  if (out.result == MMSCSaveResult::kAliasTaken) return Error("Name " + p.name + " already defined");
  if (out.result == MMSCSaveResult::kStoreFailed) return Error("Error adding user");
  return {};
}

}  // namespace core
