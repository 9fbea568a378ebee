// mmsc_accounts: what the MMSC account pages and /PROVISION do to the MMS
// centre's phone accounts: Dravon's user store and alias index, and the
// account's folder.
//
// Contract:
//  - FindMMSCAccount: by number, else (byAlias) by alias through the alias
//    index and then its owner's record.
//  - SaveMMSCAccount(rec, old): stores rec (its number is the key) with its
//    alias, in an order that loses nothing when a step fails: the alias is
//    taken for the new number first (an alias naming a third number is
//    refused: kAliasTaken with its owner), then the record is added and
//    read back; only then are the old number's record and folder (a number
//    change) and the old alias (an alias change) removed. When the record
//    cannot be stored the alias step is undone (kStoreFailed). old is the
//    account as it was, null for a new one.
//  - DeleteMMSCAccount: the record, its alias (when the index gives it to
//    this number) and its folder; kNotFound, kStoreFailed or kDeleted.
//  - DeleteMMSCAccountFolder: GetMMSCUserDirectory(number) and everything
//    in it, refused for a number that is not a folder name or whose folder
//    resolves outside the MMSC users folder.
//  - ReadMMSCAccounts: every account in number order, through Tobrin's SQL
//    store when it is bound (the same database), else Dravon's; reading
//    stops at the first record that cannot be read.
//  Any thread; each call opens the store for itself.
#pragma once
#include <string>
#include <vector>

#include "platform/dravon/dravon.h"

namespace core {

std::string MMSCNumber(const MMSCUserRecord& rec);
std::string MMSCAlias(const MMSCUserRecord& rec);
std::string MMSCPassword(const MMSCUserRecord& rec);
std::string MMSCFullName(const MMSCUserRecord& rec);
// A zeroed record with the texts cut to their fields.
MMSCUserRecord MakeMMSCRecord(const std::string& number, const std::string& alias, const std::string& password,
                              const std::string& fullName, uint32_t dayLimit, uint32_t monthLimit);

bool FindMMSCAccount(const std::string& text, bool byAlias, MMSCUserRecord& rec);
// The owner of an alias, empty when it is free.
std::string MMSCAliasOwner(const std::string& alias);

enum class MMSCSaveResult { kSaved, kAliasTaken, kStoreFailed };
struct MMSCSaveOutcome {
  MMSCSaveResult result = MMSCSaveResult::kSaved;
  std::string aliasOwner;
};
MMSCSaveOutcome SaveMMSCAccount(const MMSCUserRecord& rec, const MMSCUserRecord* old);

enum class MMSCDeleteResult { kDeleted, kNotFound, kStoreFailed };
MMSCDeleteResult DeleteMMSCAccount(const std::string& number);
bool DeleteMMSCAccountFolder(const std::string& number);

struct MMSCAccountListing {
  std::vector<MMSCUserRecord> records;
  bool opened = false;
};
MMSCAccountListing ReadMMSCAccounts();

}  // namespace core
