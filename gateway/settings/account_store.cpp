// account_store: account writes with their receive flag file (see
// account_store.h).
#include "gateway/settings/account_store.h"

#include <cstring>
#include <string>

#include "core/debug_log.h"
#include "core/queue_paths.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

// False comes back only when the flag file could not be opened or created. A null or empty name
// counts as success and returns before any path is built from it.
bool SetReceiveFlagFile(const char* userName, bool receive) {
  if (!userName || !*userName) return true;
  std::string dir = GetUserDirectory(userName);
  std::string flag = dir + "RECV.FLG";
  if (!receive) {
    if (osf::FileExists(flag)) osf::RemoveFile(flag);
    return true;
  }
  if (osf::FileExists(flag)) return true;
  // The account's folder has to exist before the flag file can be created in it.
  osf::MakeDirs(dir);
  osf::File f;
  if (osf::OpenFile(flag, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, f) != 0) {
    WriteDebugLogF("account_store", "Unable to create %s", flag.c_str());
    return false;
  }
  return true;
}

bool WriteSMSAccount(SMSUserHandle handle, const SMSAccountRecord& rec) {
  if (!SMSAddUser(handle, &rec)) return false;
  // One byte longer than the field and zeroed, so a userName that fills its whole field without a
  // NUL still ends in one after the copy.
  char name[sizeof rec.userName + 1] = "";
  memcpy(name, rec.userName, sizeof rec.userName);
  SetReceiveFlagFile(name, rec.receiveFlag != 0);
  return true;
}

bool DeleteSMSAccount(SMSUserHandle handle, const char* userName) {
  if (!SMSDeleteUser(handle, userName)) return false;
  SetReceiveFlagFile(userName, false);
  return true;
}

}  // namespace gw
