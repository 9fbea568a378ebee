// provision_mms: Add, Modify and Delete of the MMS centre's phone accounts
// by one machine request (the gateway's /PROVISION with Type=MMS, mmsc's
// /PROVISION?); one copy for both programs, each handing in its rules.
//
// Contract:
//  - ProvisionMMS(p, callerPassword, rules): AdminAction "Add", "Modify" or
//    "Delete" (any case); anything else: error rules.unsupportedText.
//  - A PhoneNumber that is no folder name (IsAccountFolderName: "../x",
//    "a/b", a control character) counts as missing: "No PhoneNumber
//    specified". Nothing reaches the store or a folder for it.
//  - Delete: first the delete password (rules.deletePassword, when set,
//    must equal callerPassword exactly, in constant time; else the outcome
//    asks for rules.deleteRealm), then the number, then DeleteMMSCAccount:
//    "User %s not found", "Error deleting user".
//  - Add / Modify: p.refusedValue (the caller's check of the values that
//    may be stored) is the error when set. Add: "PhoneNumber %s already
//    defined", "Name %s already defined", "Error adding user". Modify: the
//    modify password as for Delete (rules.modifyRealm); "Name %s already
//    defined" when the alias is another number's; a missing account is
//    made. With rules.modifyReplaces the record is rebuilt from the request
//    alone (what it leaves out becomes empty or 0), else only what it gives
//    changes (MessageLimitDefault true zeroes both limits).
//  - Limits: with rules.limitsNeedBoth a limit is taken only when both are
//    given, else each alone; ParseLimitNumber reads them (held at
//    4294967295, no number: 0).
//  - Stores through SaveMMSCAccount / DeleteMMSCAccount (mmsc_accounts.h).
//  Any thread.
#pragma once
#include <string>

namespace core {

struct MMSCProvisionParams {
  std::string adminAction, phoneNumber, name, password, fullName;
  std::string limitDay, limitMonth, limitDefault;
  std::string refusedValue;  // not empty: the error text of a value that may not be stored
};

struct MMSCProvisionRules {
  std::string deletePassword;  // empty: no delete password set
  std::string modifyPassword;
  const char* deleteRealm = "";
  const char* modifyRealm = "";
  const char* unsupportedText = "Unsupported request";
  bool modifyReplaces = false;
  bool limitsNeedBoth = true;
};

struct ProvisionOutcome {
  bool error = false;
  std::string text;       // the error text or the information line
  std::string authRealm;  // not empty: answer 401 with this realm
};

ProvisionOutcome ProvisionMMS(const MMSCProvisionParams& p, const std::string& callerPassword,
                              const MMSCProvisionRules& rules);

}  // namespace core
