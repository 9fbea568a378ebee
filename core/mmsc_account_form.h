// mmsc_account_form: the checks and the save of an MMSC account form (the
// gateway's and mmsc's administration pages, mmsc's self-service page), one
// copy for every page that edits an account.
//
// Contract:
//  - CheckMMSCAccountForm(in, old): the first failing check's text, else
//    empty, in this order: a new number that is no folder name, or no
//    alias: "Phone number and alias names are required"; Alias, FullName
//    or Password holding a control character: "Invalid characters in
//    <field>"; Password differing from ConfirmPassword (exactly, in
//    constant time): "Password fields do not match"; a new number that has
//    an account and is not the one edited: "Phone number already defined";
//    an alias that another account holds: "Alias <alias> already in use by
//    <number>". old is filled with the edited account (in.oldNumber) and
//    found tells whether it exists.
//  - StoreMMSCAccountForm(in, old): the record of the form (the stored
//    password kept when both password fields are empty; the stored limits
//    kept when in.keepLimits) through SaveMMSCAccount; the error text
//    ("Alias ... already in use by ...", "Error adding user") or empty.
//  Any thread.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dravon/dravon.h"

namespace core {

struct MMSCAccountFormInput {
  std::string oldNumber, newNumber, alias, password, confirm, fullName;
  uint32_t dayLimit = 0, monthLimit = 0;
  bool keepLimits = false;
  ~MMSCAccountFormInput();
};

struct MMSCFormAccount {
  MMSCUserRecord record{};
  bool found = false;
};

std::string CheckMMSCAccountForm(const MMSCAccountFormInput& in, MMSCFormAccount& old);
std::string StoreMMSCAccountForm(const MMSCAccountFormInput& in, const MMSCFormAccount& old);

}  // namespace core
