// sms_accounts: what the SMS account pages and /PROVISION do to an account
// besides its record: the record's text fields, the store handle, the
// [Inbound SMS Routing] entry, the credit file and the account's folder.
//
// Contract:
//  - SMSUserStore opens Quillet's SMS user store for one operation and
//    closes it on scope exit (read or read-write, as asked); Open is false
//    when the store cannot be opened. Each call opens its own handle, so
//    any thread may use its own store.
//  - The record's text fields are cut to their width minus one; the full
//    name (offset 102, 101 bytes) lies inside the record's wide password
//    field, the password itself is 51 bytes.
//  - SetInboundRouting writes <name>=<recipients> in [Inbound SMS Routing]
//    of KORVEL.INI, removes the entry when recipients is empty, and refuses
//    (false, nothing written) a name or value that IsIniKeySafe /
//    IsIniValueSafe refuse.
//  - SetUserCreditEnabled creates or deletes the account's credit file when
//    it differs from the wish. AddUserCredits turns credit accounting on
//    when it is off and adds the amount (thousandths); the new balance.
//  - The account's folder is GetUserDirectory(name). Deleting or moving it
//    is refused (false) for a name that is not IsAccountFolderName, and for
//    a folder that resolves (symbolic links followed) outside the users
//    folder. MoveSMSAccountFolder renames the folder found without regard
//    to case; a leftover folder of the new name (no account owns it) is
//    removed first. A missing old folder is not an error.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/quillet/quillet.h"

namespace gw {

inline constexpr size_t kSMSPasswordWidth = 51;
inline constexpr size_t kSMSFullNameOffset = 102;
inline constexpr size_t kSMSFullNameWidth = 101;

std::string SMSAccountName(const SMSAccountRecord& rec);
std::string SMSAccountPassword(const SMSAccountRecord& rec);
std::string SMSAccountFullName(const SMSAccountRecord& rec);
void SetSMSAccountName(SMSAccountRecord& rec, std::string_view name);
void SetSMSAccountPassword(SMSAccountRecord& rec, std::string_view password);
void SetSMSAccountFullName(SMSAccountRecord& rec, std::string_view fullName);

class SMSUserStore {
 public:
  SMSUserStore() = default;
  ~SMSUserStore();
  SMSUserStore(const SMSUserStore&) = delete;
  SMSUserStore& operator=(const SMSUserStore&) = delete;

  bool Open(bool write);
  bool Find(const std::string& name, SMSAccountRecord& rec);
  bool Add(const SMSAccountRecord& rec);
  bool Delete(const std::string& name);
  int Count();
  bool Get(int index, SMSAccountRecord& rec);

 private:
  SMSUserHandle handle_ = nullptr;
};

std::string GetInboundRouting(const std::string& name);
bool SetInboundRouting(const std::string& name, const std::string& recipients);
void SetUserCreditEnabled(const std::string& name, bool on);
int64_t AddUserCredits(const std::string& name, int64_t amount);
int64_t GetUserCreditBalance(const std::string& name);

// The account's folder as it exists (found without regard to case), with
// '/' at its end; empty when there is none or the name is no folder name.
std::string FindSMSAccountFolder(const std::string& name);
// True when path (a folder) resolves inside base.
bool IsFolderInside(const std::string& path, const std::string& base);
bool DeleteSMSAccountFolder(const std::string& name);
bool MoveSMSAccountFolder(const std::string& oldName, const std::string& newName);

}  // namespace gw
