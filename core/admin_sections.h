// admin_sections: what the account forms share: the error section, the
// message-limit and user-statistics sections, and the order of user lists.
//
// Contract:
//  - SetErrorSection: the condition Error (a message is given) and the
//    value ErrorMessage.
//  - CompareTextNoCase: -1, 0 or 1 comparing without regard to case (byte
//    order of the lowered texts).
//  - SetMessageLimitSection: the defaults DefaultMsgLimitPerDay and
//    DefaultMsgLimitPerMonth ([KORVEL] of KORVEL.INI for SMS users, [MMSC]
//    of MMSC.INI for MMSC users; empty is 0). Limits are enabled when both
//    are non-zero; the account's limits are "default" when enabled and its
//    day or month limit is 0 or both equal the defaults. Sets
//    DefaultMessageLimitPerDay/-PerMonth, MessageLimitPerDay/-PerMonth (the
//    defaults when "default"), CheckedIfMessageLimitDefault and the
//    condition MessageLimitEnabled.
//  - SetUserStatsSection: the condition UserStats (a quota file exists:
//    <GetUserDirectory(user)>*.QTA, or <GetMMSCUserDirectory(number)>
//    <number>-*.QTA; never for an empty name) and the list UserStatsEntry,
//    its copies without line ending: for each year from 2000 to this one
//    whose file exists (<year>.QTA / <number>-<year>.QTA; 366 little-endian
//    u32 day counts, a short file read as zeros), "<Month> <d>, <yyyy> --
//    <n> messages" per day with a count and "TOTAL - <Month> <yyyy> -- <n>
//    messages" after each month with a non-zero sum. A year divisible by
//    four has February 29.
//  Settings and files are read at every call; any thread may call.
#pragma once
#include <string>
#include <vector>

#include "core/page_template.h"

namespace core {

enum class AccountKind { kSMSUser, kMMSCUser };

void SetErrorSection(PageValues& values, const std::string& message);
int CompareTextNoCase(const std::string& a, const std::string& b);
void SetMessageLimitSection(PageValues& values, AccountKind kind, unsigned accountPerDay, unsigned accountPerMonth);
void SetUserStatsSection(PageValues& values, AccountKind kind, const std::string& name);

// The entries of one year's quota file contents (tests).
std::vector<std::string> UserStatsEntries(int year, const std::string& quotaFileBytes);

}  // namespace core
