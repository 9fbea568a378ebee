// account_sections: the parts that the SMS account pages and the MMSC
// account pages share: the account list with its group selector, the
// message-limit section and the user-statistics section of their forms.
//
// Contract:
//  - CompareTextNoCase: -1, 0 or 1, comparing bytes with ASCII letters
//    folded to lower case (the order of both user stores).
//  - AddAccountList: below allAt accounts the group selector line is output
//    once ("0", "All Users") and the list holds every account; from allAt
//    on, one selector line per group of groupSize ("User <first> - <last>",
//    top = the group's offset) and the list holds the accounts of the group
//    at firstUser. When firstUser is 0 and selected is given, the first
//    group whose first key <= selected <= last key becomes firstUser. The
//    group at firstUser and the item whose key equals selected (without
//    regard to case) are marked SELECTED. List items are the key, plus
//    " - " and the full name when there is one.
//  - AddMessageLimitSection: DefaultMsgLimitPerDay / PerMonth of the given
//    settings (read now); limits are on when both are non-zero; the
//    account's limits count as "default" when on and either is 0 or both
//    equal the defaults. Condition MessageLimitEnabled, values
//    DefaultMessageLimitPerDay/Month, MessageLimitPerDay/Month and
//    CheckedIfMessageLimitDefault.
//  - AddUserStatsSection: condition UserStats when folder holds a file
//    <prefix>*.QTA; list UserStatsEntry (copies without line end) over the
//    days with messages of the years 2000 to now (<prefix><year>.QTA, 366
//    little-endian counters, a short file read as zeros; a year divisible
//    by 4 has 366 days): "<Month> <day>, <year> -- <n> messages", and after
//    each month with messages "TOTAL - <Month> <year> -- <sum> messages".
//    An empty folder text gives no section.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/admin/page_template.h"

namespace gw {

int CompareTextNoCase(const std::string& a, const std::string& b);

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

enum class LimitSettings { kKorvel, kMMSC };
void AddMessageLimitSection(PageValues& pv, LimitSettings from, uint32_t dayLimit, uint32_t monthLimit);

void AddUserStatsSection(PageValues& pv, const std::string& folder, const std::string& prefix);
// The statistics lines for one year's counters (exposed for tests).
std::vector<std::string> UserStatsLines(const std::vector<uint32_t>& days, int year);

}  // namespace gw
