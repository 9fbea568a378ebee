// sms_accounts: account store, routing entry, credit and folder (see
// sms_accounts.h).
#include "gateway/admin/sms_accounts.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/account_values.h"
#include "core/credit.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "gateway/settings/account_store.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

namespace {

// Wraps what belongs to an SMS account: its record in the user file, its inbound routing entry,
// its credit and its folder. SMSUserStore owns the file handle, and its other methods fail or give
// 0 until Open has succeeded. The remaining functions work by account name and need no open store.
// Folder operations go through one lookup that ignores case and check that the path lies inside
// the users folder before they delete or rename.
constexpr char kRoutingSection[] = "Inbound SMS Routing";

// Reaches a field by its byte offset in the record, as the full name is addressed. Offset plus
// width must stay within the record.
char* Field(SMSAccountRecord& rec, size_t offset) { return reinterpret_cast<char*>(&rec) + offset; }
const char* Field(const SMSAccountRecord& rec, size_t offset) { return reinterpret_cast<const char*>(&rec) + offset; }

std::string UsersFolder() { return GetUserDirectory(""); }

// weakly_canonical resolves links and ".." but allows the last parts not to exist, which the
// target of a move needs. Trailing slashes go so that IsFolderInside can compare prefixes; a
// failure gives an empty string, which it rejects.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return "";
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The account's existing folder (found without regard to case), or empty.
std::string ExistingFolder(const std::string& name) {
  std::string found = osf::FindFileNoCase(UsersFolder(), SafeFolderName(name));
  return found.empty() || !osf::IsDirectory(found) ? "" : found;
}

}  // namespace

std::string SMSAccountName(const SMSAccountRecord& rec) { return FieldText(rec.userName, sizeof rec.userName); }
// Getter and setter must use the same width, or a long password would be read back differently
// from how it was written.
std::string SMSAccountPassword(const SMSAccountRecord& rec) { return FieldText(rec.password, kSMSPasswordWidth); }
std::string SMSAccountFullName(const SMSAccountRecord& rec) {
  return FieldText(Field(rec, kSMSFullNameOffset), kSMSFullNameWidth);
}
void SetSMSAccountName(SMSAccountRecord& rec, std::string_view name) { CopyField(rec.userName, sizeof rec.userName, name); }
void SetSMSAccountPassword(SMSAccountRecord& rec, std::string_view password) {
  CopyField(rec.password, kSMSPasswordWidth, password);
}
void SetSMSAccountFullName(SMSAccountRecord& rec, std::string_view fullName) {
  CopyField(Field(rec, kSMSFullNameOffset), kSMSFullNameWidth, fullName);
}

SMSUserStore::~SMSUserStore() {
  if (handle_) SMSCloseUserFile(handle_);
}

bool SMSUserStore::Open(bool write) {
  // A store that is already open keeps its first access mode: Open(true) after Open(false) returns
  // true without gaining write access.
  if (handle_) return true;
  if (!SMSOpenUserFile(&handle_, write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ)) handle_ = nullptr;
  return handle_ != nullptr;
}

bool SMSUserStore::Find(const std::string& name, SMSAccountRecord& rec) {
  return handle_ && !name.empty() && SMSFindUserRecord(handle_, name.c_str(), &rec) != 0;
}

bool SMSUserStore::Add(const SMSAccountRecord& rec) { return handle_ && WriteSMSAccount(handle_, rec); }

bool SMSUserStore::Delete(const std::string& name) {
  return handle_ && !name.empty() && DeleteSMSAccount(handle_, name.c_str());
}

int SMSUserStore::Count() { return handle_ ? SMSGetRecordCount(handle_) : 0; }

bool SMSUserStore::Get(int index, SMSAccountRecord& rec) {
  return handle_ && SMSGetUserRecord(handle_, index, &rec) != 0;
}

std::string GetInboundRouting(const std::string& name) {
  if (name.empty()) return "";
  // Room for 32768 characters, the limit ReadProvisionParams passes for RecipientAddresses, plus
  // the terminating NUL.
  std::string value(32769, '\0');
  int n = SMSIniGetProfileString(kRoutingSection, name.c_str(), "", value.data(), static_cast<int>(value.size()));
  value.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return value;
}

// Returns false and writes nothing if the name cannot be a key or the value cannot be stored.
// Empty recipients become a null value, which removes the entry.
bool SetInboundRouting(const std::string& name, const std::string& recipients) {
  if (name.empty() || !IsIniKeySafe(name) || !IsIniValueSafe(recipients)) return false;
  return SMSIniWriteProfileString(kRoutingSection, name.c_str(), recipients.empty() ? nullptr : recipients.c_str()) != 0;
}

void SetUserCreditEnabled(const std::string& name, bool on) {
  // The comparison with 0 turns the int into a bool, so any non-zero result equals true. An
  // account already in the wanted state is left alone.
  if (name.empty() || (IsUserCreditEnabled(name.c_str()) != 0) == on) return;
  if (on) {
    EnableUserCredit(name.c_str());
  } else {
    DisableUserCredit(name.c_str());
  }
}

int64_t AddUserCredits(const std::string& name, int64_t amount) {
  SetUserCreditEnabled(name, true);
  // Adding is a debit of the negative amount: with a balance of 200, adding 500 charges -500 and
  // gives 700. Credit is enabled first so that there is a balance to change.
  return ChargeUserCredit(name.c_str(), nullptr, -amount, kCreditDebit);
}

int64_t GetUserCreditBalance(const std::string& name) { return ChargeUserCredit(name.c_str(), nullptr, 0, kCreditCheck); }

std::string FindSMSAccountFolder(const std::string& name) {
  if (!IsAccountFolderName(name)) return "";
  std::string folder = ExistingFolder(name);
  return folder.empty() ? "" : folder + "/";
}

// With base /data/users, /data/users/bob is inside. /data/users2 is not, because the character
// after the prefix is no slash, and neither is the base itself, so the users folder can never be
// the one deleted.
bool IsFolderInside(const std::string& path, const std::string& base) {
  std::string p = Resolved(path);
  std::string b = Resolved(base);
  return !p.empty() && !b.empty() && p.size() > b.size() + 1 && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

bool DeleteSMSAccountFolder(const std::string& name) {
  if (!IsAccountFolderName(name)) return false;
  std::string folder = ExistingFolder(name);
  if (folder.empty()) return true;
  // Paths are compared after links are resolved, so an account folder that is a link leading out
  // of the users folder is refused.
  if (!IsFolderInside(folder, UsersFolder())) return false;
  DeleteDirectoryTree(folder);
  return true;
}

bool MoveSMSAccountFolder(const std::string& oldName, const std::string& newName) {
  if (!IsAccountFolderName(oldName) || !IsAccountFolderName(newName)) return false;
  std::string from = ExistingFolder(oldName);
  if (from.empty()) return true;
  std::string users = UsersFolder();
  // Plain concatenation: users has to end in a separator.
  std::string to = users + SafeFolderName(newName);
  if (!IsFolderInside(from, users) || !IsFolderInside(to, users)) return false;
  std::string leftover = ExistingFolder(newName);
  // When only the case changes, "bob" to "Bob", the lookup finds the account's own folder. Without
  // the second test it would be deleted as a leftover before the rename. A real leftover has to go
  // first, since rename does not replace a directory that has content.
  if (!leftover.empty() && leftover != from) {
    if (!IsFolderInside(leftover, users)) return false;
    DeleteDirectoryTree(leftover);
  }
  return from == to || std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace gw
