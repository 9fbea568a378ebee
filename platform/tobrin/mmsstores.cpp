// The MMSC user database of Tobrin. It answers "not found" and stores
// nothing: the MMS service centre keeps its users in Dravon. (The MMS id
// stores are in smallstores.cpp.)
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

}  // extern "C"
