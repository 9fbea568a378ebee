// The MMSC user database of Tobrin: Dravon's store (one store for both
// programs and both ways in, so a bound Tobrin lists the same accounts the
// pages change). (The MMS id stores are in smallstores.cpp.)
#include <strings.h>

#include "platform/dravon/dravon.h"
#include "platform/tobrin/sqlstore.h"
#include "platform/tobrin/tobrin.h"

using tobrin::CopyOut;

extern "C" {

int sqlMMSCMigrateUserDB(void) { return MMSCMigrateUserDB(); }
int sqlMMSCFindUserRecord(const char* phoneNumber, void* record) {
  return MMSCFindUserRecord(phoneNumber, static_cast<MMSCUserRecord*>(record));
}
// The number goes through a local buffer that starts empty, then to the caller through CopyOut
// with a size of kSqlTextSize, which the caller's buffer must have room for.
int sqlMMSCFindAlias(const char* alias, char* phoneNumberOut) {
  char number[kMMSCAliasSize] = "";
  int found = MMSCFindAlias(alias, number);
  CopyOut(phoneNumberOut, kSqlTextSize, number);
  return found;
}
int sqlMMSCGetUserCount(void) { return MMSCGetUserCount(); }
void* sqlMMSCOpenUserDB(void) {
  MMSCUserHandle handle = nullptr;
  // Turns the store's success flag and out parameter into one result: the handle, or null when
  // opening failed. The caller gives it back through sqlMMSCCloseUserDB.
  return MMSCOpenUserFile(&handle, kDravonGenericRead) ? handle : nullptr;
}
int sqlMMSCGetUserRecord(void* handle, int index, void* record) {
  return MMSCGetUserRecord(handle, index, static_cast<MMSCUserRecord*>(record));
}
void sqlMMSCCloseUserDB(void* handle) {
  if (handle) MMSCCloseUserFile(handle);
}
int sqlMMSCDeleteUser(const char* phoneNumber) { return MMSCDeleteUser(phoneNumber); }
int sqlMMSCAddUser(const void* record) {
  const auto* rec = static_cast<const MMSCUserRecord*>(record);
  MMSCUserRecord existing{};
  // A number already in the store is refused with 0 and its record left alone;
  // sqlMMSCAddOrModifyUser skips this look-up.
  if (!rec || MMSCFindUserRecord(rec->phoneNumber, &existing)) return 0;
  return MMSCAddUser(rec);
}
int sqlMMSCAddOrModifyUser(const void* record) { return MMSCAddUser(static_cast<const MMSCUserRecord*>(record)); }
int sqlMMSCFindUserRecordNumber(const char* phoneNumber) {
  MMSCUserRecord rec{};
  MMSCUserHandle handle = nullptr;
  // Failure is -1 because 0 is a valid index, that of the first record.
  if (!phoneNumber || !MMSCOpenUserFile(&handle, kDravonGenericRead)) return -1;
  int found = -1;
  // Stops at the first match or at the first index that yields no record, and either way reaches
  // the close below.
  for (int i = 0; found < 0 && MMSCGetUserRecord(handle, i, &rec); ++i) {
    if (strncasecmp(rec.phoneNumber, phoneNumber, sizeof rec.phoneNumber) == 0) found = i;
  }
  MMSCCloseUserFile(handle);
  return found;
}

}  // extern "C"
