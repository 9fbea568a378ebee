// mmsc_accounts: MMSC accounts, aliases and folders (see mmsc_accounts.h).
#include "core/mmsc_accounts.h"

#include <climits>
#include <cstdlib>

#include "core/account_values.h"
#include "core/admin_sections.h"
#include "core/mmsc_paths.h"
#include "core/util/fileutil.h"
#include "platform/tobrin/bind.h"

namespace core {

namespace {

bool SameText(const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) == 0; }

// Undoes the alias step of a save whose record could not be stored.
void UndoAlias(const std::string& alias, const std::string& number, const MMSCUserRecord* old, bool moved) {
  if (alias.empty()) return;
  // The reverse of the move in SaveMMSCAccount: the alias goes back from the new number to the old
  // one, whose record is still in place.
  if (moved && old) {
    MMSCMoveAlias(alias.c_str(), number.c_str(), MMSCNumber(*old).c_str());
  } else if (SameText(MMSCAliasOwner(alias), number)) {
    MMSCDeleteAlias(alias.c_str());
  }
}

}  // namespace

std::string MMSCNumber(const MMSCUserRecord& rec) { return FieldText(rec.phoneNumber, sizeof rec.phoneNumber); }
std::string MMSCAlias(const MMSCUserRecord& rec) { return FieldText(rec.alias, sizeof rec.alias); }
std::string MMSCPassword(const MMSCUserRecord& rec) { return FieldText(rec.password, sizeof rec.password); }
std::string MMSCFullName(const MMSCUserRecord& rec) { return FieldText(rec.fullName, sizeof rec.fullName); }

MMSCUserRecord MakeMMSCRecord(const std::string& number, const std::string& alias, const std::string& password,
                              const std::string& fullName, uint32_t dayLimit, uint32_t monthLimit) {
  MMSCUserRecord rec{};
  CopyField(rec.phoneNumber, sizeof rec.phoneNumber, number);
  CopyField(rec.alias, sizeof rec.alias, alias);
  CopyField(rec.password, sizeof rec.password, password);
  CopyField(rec.fullName, sizeof rec.fullName, fullName);
  rec.limitPerDay = dayLimit;
  rec.limitPerMonth = monthLimit;
  return rec;
}

std::string MMSCAliasOwner(const std::string& alias) {
  char number[kMMSCAliasSize] = "";
  if (alias.empty() || !MMSCFindAlias(alias.c_str(), number)) return "";
  return number;
}

// The number is tried first, so a text that is one account's number and another's alias finds the
// former. Use rec only when the result is true.
bool FindMMSCAccount(const std::string& text, bool byAlias, MMSCUserRecord& rec) {
  if (text.empty()) return false;
  if (MMSCFindUserRecord(text.c_str(), &rec)) return true;
  if (!byAlias) return false;
  std::string owner = MMSCAliasOwner(text);
  return !owner.empty() && MMSCFindUserRecord(owner.c_str(), &rec);
}

// Example: number 100 becomes 200 and alias "ann" stays. The alias moves from 100 to 200, record
// 200 is added and read back, then record 100 and its folder go. If storing fails, "ann" moves
// back to 100, whose record was not touched.
MMSCSaveOutcome SaveMMSCAccount(const MMSCUserRecord& rec, const MMSCUserRecord* old) {
  MMSCSaveOutcome out;
  // Number and alias come from the record, after any cutting to field size, so the alias index
  // gets the same texts as the store.
  std::string number = MMSCNumber(rec);
  std::string alias = MMSCAlias(rec);
  std::string oldNumber = old ? MMSCNumber(*old) : "";
  std::string oldAlias = old ? MMSCAlias(*old) : "";
  // A change of case alone does not count, which keeps the cleanup below from removing the account
  // just saved.
  bool numberChanged = old && !SameText(oldNumber, number);
  bool moved = false;
  if (!alias.empty()) {
    int taken = 0;
    // The index still gives the alias to the old number here, so it is handed over from there
    // rather than added as a free one.
    if (old && SameText(alias, oldAlias) && numberChanged) {
      taken = MMSCMoveAlias(alias.c_str(), oldNumber.c_str(), number.c_str());
      moved = true;
    } else {
      taken = MMSCAddAlias(alias.c_str(), number.c_str());
    }
    if (!taken) {
      out.result = MMSCSaveResult::kAliasTaken;
      out.aliasOwner = MMSCAliasOwner(alias);
      return out;
    }
  }
  MMSCUserRecord check{};
  // The read-back shows that the record can be found under its number before anything old is
  // removed. Its contents are not compared.
  if (!MMSCAddUser(&rec) || !MMSCFindUserRecord(number.c_str(), &check)) {
    UndoAlias(alias, number, old, moved);
    out.result = MMSCSaveResult::kStoreFailed;
    return out;
  }
  if (numberChanged) {
    MMSCDeleteUser(oldNumber.c_str());
    DeleteMMSCAccountFolder(oldNumber);
  }
  // This also covers an alias that was emptied in the new record. The owner is asked again because
  // the index may give the old alias to another account, which must keep it.
  if (!oldAlias.empty() && !SameText(oldAlias, alias) && SameText(MMSCAliasOwner(oldAlias), oldNumber))
    MMSCDeleteAlias(oldAlias.c_str());
  return out;
}

MMSCDeleteResult DeleteMMSCAccount(const std::string& number) {
  // The record is read before the delete because it is the source of the alias to remove
  // afterwards.
  MMSCUserRecord rec{};
  if (!FindMMSCAccount(number, false, rec)) return MMSCDeleteResult::kNotFound;
  if (!MMSCDeleteUser(number.c_str())) return MMSCDeleteResult::kStoreFailed;
  std::string alias = MMSCAlias(rec);
  if (!alias.empty() && SameText(MMSCAliasOwner(alias), number)) MMSCDeleteAlias(alias.c_str());
  DeleteMMSCAccountFolder(number);
  return MMSCDeleteResult::kDeleted;
}

bool DeleteMMSCAccountFolder(const std::string& number) {
  if (!IsAccountFolderName(number)) return false;
  // This call creates missing levels, so an account that had no folder gets one here before it is
  // resolved and deleted. The target is the number's own level; the two padded levels above it can
  // be shared with other numbers.
  std::string folder = GetMMSCUserDirectory(number);
  if (folder.empty()) return false;
  // Both sides resolved: a link or ".." in the number or the settings
  // cannot take the delete outside the users folder.
  char base[PATH_MAX];
  if (!realpath(GetMMSCUsersDirectory().c_str(), base)) return false;
  std::string inside = ResolveInside(base, folder);
  if (inside.empty()) return false;
  DeleteDirectoryTree(inside);
  return true;
}

MMSCAccountListing ReadMMSCAccounts() {
  MMSCAccountListing list;
  MMSCUserRecord rec{};
  // Dravon's store is read only when Tobrin's function is not bound. If it is bound but the open
  // fails, the listing comes back with opened false and no second attempt.
  if (LoadTobrinDLL() && Tobrin.sqlMMSCOpenUserDB) {
    void* handle = Tobrin.sqlMMSCOpenUserDB();
    if (!handle) return list;
    list.opened = true;
    // Records are fetched by index from 0 until one fails. An empty list with opened true
    // therefore differs from a store that could not be opened.
    for (int i = 0; Tobrin.sqlMMSCGetUserRecord(handle, i, &rec); ++i) list.records.push_back(rec);
    Tobrin.sqlMMSCCloseUserDB(handle);
    return list;
  }
  MMSCUserHandle handle = nullptr;
  if (!MMSCOpenUserFile(&handle, kDravonGenericRead)) return list;
  list.opened = true;
  for (int i = 0; MMSCGetUserRecord(handle, i, &rec); ++i) list.records.push_back(rec);
  MMSCCloseUserFile(handle);
  return list;
}

}  // namespace core
