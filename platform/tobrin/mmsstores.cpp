// The MMSC user database and the MMS id stores of Tobrin. They answer
// "not found" and store nothing: the MMS service centre keeps its users in
// Dravon and tracks ids without Tobrin until it needs these.
#include "platform/tobrin/sqlstore.h"
#include "platform/tobrin/tobrin.h"

using tobrin::CopyOut;

extern "C" {

int sqlMMSCMigrateUserDB(void) { return 0; }
int sqlMMSCFindUserRecord(const char*, void*) { return 0; }
int sqlMMSCFindAlias(const char*, char* phoneNumberOut) {
  CopyOut(phoneNumberOut, kSqlTextSize, "");
  return 0;
}
int sqlMMSCGetUserCount(void) { return 0; }
void* sqlMMSCOpenUserDB(void) { return nullptr; }
int sqlMMSCGetUserRecord(void*, int, void*) { return 0; }
void sqlMMSCCloseUserDB(void*) {}
int sqlMMSCDeleteUser(const char*) { return 0; }
int sqlMMSCAddUser(const void*) { return 0; }
int sqlMMSCAddOrModifyUser(const void*) { return 0; }
int sqlMMSCFindUserRecordNumber(const char*) { return -1; }

int sqlMMSLocalIDAdd(const char*, const char*, const char*) { return 0; }
int sqlMMSLocalIDGet(const char*, char* addressOut, char* routeOut) {
  CopyOut(addressOut, kSqlTextSize, "");
  CopyOut(routeOut, kSqlTextSize, "");
  return 0;
}
int sqlMMSRemoteIDAdd(const char*, const char*) { return 0; }
int sqlMMSRemoteIDGet(char*) { return 0; }

}  // extern "C"
