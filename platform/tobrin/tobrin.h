// Tobrin: the SQL back end of both programs, on SQLite, built as the shared
// object "Tobrin.DLL" in the program folder and bound at run time (see
// gateway/core/libbind.h). These are the exported C entry points.
//
// Contract:
//  - Text outputs are NUL-terminated and cut to the sizes below; a null
//    output pointer is skipped. Results are non-zero on success / found.
//  - SMSC message-id store: one SQLite database per connection and day,
//    <tracking>/<connection>/yyyymmdd.DB, where <tracking> is [KORVEL]
//    MessageIDTrackingDir of KORVEL.INI or <ProgramData>/SMPPData/. An id
//    is stored in today's database and looked up in every day's database
//    of the connection, newest first, so it survives a restart and lasts
//    until the data retention deletes the day. Connection names compare
//    without regard to case; ids exactly.
//  - SAR ids (<PrivateData>/SARIDS.DB): the reference given to the
//    segments of one client message, keyed by account, recipient, client
//    reference and segment count. A group that already holds the asked
//    segment number belongs to an earlier message and is not returned.
//  - Short URLs (<PrivateData>/SHORTURL.DB): code -> request path; clean-up
//    drops links older than kShortURLKeepDays.
//  - E-mail tracking (<PrivateData>/EMAILTRACK.DB): (sender, recipient) ->
//    e-mail address, subject and the time it was recorded (latest wins).
//  - sqlTestDatabaseOK(path): 1 when the file opens as a SQLite database
//    and passes the integrity check, also while another connection writes
//    it; 0 when it is damaged, not a database or cannot be opened.
//  - The MMSC user database and the MMS id stores answer "not found" (0,
//    null handle, empty outputs) and store nothing.
//  - sqlSMSCMessageIdCloseAll closes every open store (they reopen on use).
//  - Every entry point may be called from any thread of any process.
#pragma once
#include <cstddef>
#include <ctime>

inline constexpr size_t kSqlIdSize = 100;          // own message ids
inline constexpr size_t kSqlTextSize = 252;        // accounts, addresses, subjects
inline constexpr size_t kSqlShortURLPathSize = 2048;
inline constexpr int kShortURLKeepDays = 90;

extern "C" {
// ---- SMSC message ids (required: Get2, Add)
int sqlSMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                        const char* account, const char* sender, const char* recipient);
int sqlSMSCMessageIdGet2(const char* connection, const char* smscMessageId, char* localMessageId,
                         char* account, char* recipient, char* sender, time_t* storedTime);
int sqlSMSCMessageIdGetQuick(const char* connection, const char* smscMessageId, char* localMessageId);
void sqlSMSCMessageIdCloseAll(void);
// A batch of adds for one connection in one transaction (AddBegin ... AddEnd);
// Yield commits what the batch holds so far and goes on.
int sqlSMSCMessageIdAddBegin(const char* connection);
int sqlSMSCMessageIdAddEnd(const char* connection);
int sqlSMSCMessageIdYield(const char* connection);

// ---- integrity
int sqlTestDatabaseOK(const char* path);

// ---- SAR references
int sqlSARIDGet(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned* outReference);
int sqlSARIDAdd(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned newReference);

// ---- short URLs (path output of kSqlShortURLPathSize bytes)
int sqlShortURLAdd(const char* code, const char* path);
int sqlShortURLGet(const char* code, char* pathOut);
int sqlShortURLCleanUp(void);

// ---- e-mail tracking (address and subject outputs of kSqlTextSize bytes)
int sqlSMSEMailTrackAdd(const char* sender, const char* recipient, const char* email, const char* subject);
int sqlSMSEMailTrackGet(const char* sender, const char* recipient, char* emailOut, char* subjectOut,
                        time_t* storedTime);

// ---- MMSC user database (records are the 512-byte MMSCUserRecord)
int sqlMMSCMigrateUserDB(void);
int sqlMMSCFindUserRecord(const char* phoneNumber, void* record);
int sqlMMSCFindAlias(const char* alias, char* phoneNumberOut);
int sqlMMSCGetUserCount(void);
void* sqlMMSCOpenUserDB(void);
int sqlMMSCGetUserRecord(void* handle, int index, void* record);
void sqlMMSCCloseUserDB(void* handle);
int sqlMMSCDeleteUser(const char* phoneNumber);
int sqlMMSCAddUser(const void* record);
int sqlMMSCAddOrModifyUser(const void* record);
int sqlMMSCFindUserRecordNumber(const char* phoneNumber);  // index, -1 when absent

// ---- MMS ids (address and route outputs of kSqlTextSize bytes)
int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* route);
int sqlMMSLocalIDGet(const char* messageId, char* addressOut, char* routeOut);
int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId);
int sqlMMSRemoteIDGet(char* idInOut);  // kSqlTextSize bytes
}

// Function pointer types for the binder, taken from the declarations above.
using sqlSMSCMessageIdAdd_t = decltype(&sqlSMSCMessageIdAdd);
using sqlSMSCMessageIdGet2_t = decltype(&sqlSMSCMessageIdGet2);
using sqlSMSCMessageIdGetQuick_t = decltype(&sqlSMSCMessageIdGetQuick);
using sqlSMSCMessageIdCloseAll_t = decltype(&sqlSMSCMessageIdCloseAll);
using sqlSMSCMessageIdAddBegin_t = decltype(&sqlSMSCMessageIdAddBegin);
using sqlSMSCMessageIdAddEnd_t = decltype(&sqlSMSCMessageIdAddEnd);
using sqlSMSCMessageIdYield_t = decltype(&sqlSMSCMessageIdYield);
using sqlTestDatabaseOK_t = decltype(&sqlTestDatabaseOK);
using sqlSARIDGet_t = decltype(&sqlSARIDGet);
using sqlSARIDAdd_t = decltype(&sqlSARIDAdd);
using sqlShortURLAdd_t = decltype(&sqlShortURLAdd);
using sqlShortURLGet_t = decltype(&sqlShortURLGet);
using sqlShortURLCleanUp_t = decltype(&sqlShortURLCleanUp);
using sqlSMSEMailTrackAdd_t = decltype(&sqlSMSEMailTrackAdd);
using sqlSMSEMailTrackGet_t = decltype(&sqlSMSEMailTrackGet);
using sqlMMSCMigrateUserDB_t = decltype(&sqlMMSCMigrateUserDB);
using sqlMMSCFindUserRecord_t = decltype(&sqlMMSCFindUserRecord);
using sqlMMSCFindAlias_t = decltype(&sqlMMSCFindAlias);
using sqlMMSCGetUserCount_t = decltype(&sqlMMSCGetUserCount);
using sqlMMSCOpenUserDB_t = decltype(&sqlMMSCOpenUserDB);
using sqlMMSCGetUserRecord_t = decltype(&sqlMMSCGetUserRecord);
using sqlMMSCCloseUserDB_t = decltype(&sqlMMSCCloseUserDB);
using sqlMMSCDeleteUser_t = decltype(&sqlMMSCDeleteUser);
using sqlMMSCAddUser_t = decltype(&sqlMMSCAddUser);
using sqlMMSCAddOrModifyUser_t = decltype(&sqlMMSCAddOrModifyUser);
using sqlMMSCFindUserRecordNumber_t = decltype(&sqlMMSCFindUserRecordNumber);
using sqlMMSLocalIDAdd_t = decltype(&sqlMMSLocalIDAdd);
using sqlMMSLocalIDGet_t = decltype(&sqlMMSLocalIDGet);
using sqlMMSRemoteIDAdd_t = decltype(&sqlMMSRemoteIDAdd);
using sqlMMSRemoteIDGet_t = decltype(&sqlMMSRemoteIDGet);
