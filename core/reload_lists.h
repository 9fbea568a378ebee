// reload_lists: the four lists built from KORVEL.INI and rebuilt when it
// changes.
//
// Contract:
//  - AllowedList / BlockedList: [IPRestrictions] Allowed1, Allowed2, ... /
//    Blocked1, ... (at most 149 characters each), in key order up to the
//    first missing or empty key.
//  - PreferredRouteList: for every configured connection's section (see
//    IsConnectionSection) whose connection name begins with "HTTP - ",
//    "SMPP - ", "UCP - ", "CIMD - ", "Modem - " or "IPModem - ", in file
//    order, each Route1 .. Route10000 value up to the first empty one, as
//    ["!"]["="]value","connection: "!" when the value began with it (taken
//    off the value), "=" when the rest holds an equals sign.
//  - PreferredSenderList: for the same sections, each number of PhoneNumber
//    (or SenderAddress when PhoneNumber is empty) split at commas, blanks
//    after a comma skipped, as number","connection.
//  - The connection in both routing lists is the section name with \x5B
//    and \x5D turned back into '[' and ']' and a leading "Modem - " dropped.
//  - Each Load function rebuilds its list only when KORVEL.INI gives a
//    different list (exact comparison); the routing lists' loaders return
//    true when they rebuilt theirs (the gateway then resets its routing
//    database). Only the main thread loads.
//  - Readers on any thread take a snapshot with the Get functions: a
//    reference-counted, immutable list (never null) that stays valid for as
//    long as the reader holds it, whatever reloads happen meanwhile. A
//    snapshot is always one whole list, never one list's entries with
//    another's count.
//  - FreeReloadableLists empties all four (shutdown, after the workers end).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/connection_section.h"  // UnescapeSMSCSectionName

namespace core {

using ListEntries = std::vector<std::string>;
using ListSnapshot = std::shared_ptr<const ListEntries>;

void LoadAllowedList();
void LoadBlockedList();
bool LoadPreferredRouteList();
bool LoadPreferredSenderList();
void FreeReloadableLists();

ListSnapshot GetAllowedList();
ListSnapshot GetBlockedList();
ListSnapshot GetPreferredRouteList();
ListSnapshot GetPreferredSenderList();

// 1 when sectionName (compared without regard to case) is the section of
// one of the connections [KORVEL] Modem1, Modem2, ... names (read up to the
// first empty value), else 0.
int IsConnectionSection(const char* sectionName);

}  // namespace core
