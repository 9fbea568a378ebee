// account_sections: the account list with its group selector, shared by
// the SMS account pages and the MMSC account pages (their other shared
// sections: admin_sections.h).
//
// Contract:
//  - AddAccountList: below allAt accounts the group selector line is output
//    once ("0", "All Users") and the list holds every account; from allAt
//    on, one selector line per group of groupSize ("User <first> - <last>",
//    top = the group's offset) and the list holds the accounts of the group
//    at firstUser. When firstUser is 0 and selected is given, the first
//    group whose first key <= selected <= last key (CompareTextNoCase)
//    becomes firstUser. The group at firstUser and the item whose key
//    equals selected (without regard to case) are marked SELECTED. List
//    items are the key, plus " - " and the full name when there is one.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/page_template.h"

namespace core {

struct AccountListItem {
  std::string key;
  std::string fullName;
};

struct AccountListNames {
  const char* groupText;  // "SMSUserGroupText"
  const char* groupTop;   // "SMSUserGroupTop"
  const char* list;       // "DefinedSMSUsers"
};

// The firstUser the page shows.
size_t AddAccountList(PageValues& pv, const std::vector<AccountListItem>& accounts, size_t groupSize, size_t allAt,
                      size_t firstUser, const std::string& selected, const AccountListNames& names);

}  // namespace core
