// tobrin_entries: the entry points of "Tobrin.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). tobrin.h declares
// them from this list, the binder (bind.h) looks them up by it, and the
// test stand-in exports it.
#pragma once

// Each X item takes five arguments: required or optional, result type, name, parameter list, and
// the same parameters as bare names. The parentheses round both lists keep their commas from
// splitting the item, and the names must follow the order of the parameters. Nothing separates the
// items, so the macro passed as X supplies any semicolon. Notes inside the list need the block
// form, as a line comment would swallow the continued lines after it. sqlSMSCMessageIdGet2 takes
// recipient before sender but sqlSMSCMessageIdAdd sender before recipient; the types match, so the
// compiler cannot catch a swap.
#define TOBRIN_ENTRY_POINTS(X)                                                                          \
  /* SMSC message ids */                                                                                \
  X(required, int, sqlSMSCMessageIdGet2,                                                                \
    (const char* connection, const char* smscMessageId, char* localMessageId, char* account,            \
     char* recipient, char* sender, time_t* storedTime),                                                \
    (connection, smscMessageId, localMessageId, account, recipient, sender, storedTime))                \
  X(required, int, sqlSMSCMessageIdAdd,                                                                 \
    (const char* connection, const char* smscMessageId, const char* localMessageId, const char* account, \
     const char* sender, const char* recipient),                                                        \
    (connection, smscMessageId, localMessageId, account, sender, recipient))                            \
  /* MMSC user database (records are the 512-byte MMSCUserRecord) */                                   \
  X(required, int, sqlMMSCMigrateUserDB, (void), ())                                                    \
  X(required, int, sqlMMSCFindUserRecord, (const char* phoneNumber, void* record), (phoneNumber, record)) \
  X(required, int, sqlMMSCFindAlias, (const char* alias, char* phoneNumberOut), (alias, phoneNumberOut)) \
  X(required, int, sqlMMSCGetUserCount, (void), ())                                                     \
  X(required, int, sqlMMSCGetUserRecord, (void* handle, int index, void* record), (handle, index, record)) \
  X(required, int, sqlMMSCDeleteUser, (const char* phoneNumber), (phoneNumber))                         \
  X(required, int, sqlMMSCAddUser, (const void* record), (record))                                      \
  X(required, int, sqlMMSCAddOrModifyUser, (const void* record), (record))                              \
  /* the index, -1 when absent */                                                                       \
  X(required, int, sqlMMSCFindUserRecordNumber, (const char* phoneNumber), (phoneNumber))               \
  X(required, void*, sqlMMSCOpenUserDB, (void), ())                                                     \
  X(required, void, sqlMMSCCloseUserDB, (void* handle), (handle))                                       \
  /* MMS ids (address and route outputs of kSqlTextSize bytes) */                                       \
  X(required, int, sqlMMSLocalIDGet, (const char* messageId, char* addressOut, char* routeOut),         \
    (messageId, addressOut, routeOut))                                                                  \
  X(required, int, sqlMMSLocalIDAdd, (const char* messageId, const char* sender, const char* route),    \
    (messageId, sender, route))                                                                         \
  /* idInOut: kSqlTextSize bytes */                                                                     \
  X(required, int, sqlMMSRemoteIDGet, (char* idInOut), (idInOut))                                       \
  X(required, int, sqlMMSRemoteIDAdd, (const char* remoteId, const char* localId), (remoteId, localId)) \
  /* SMSC message ids: quick look-up, closing, and a batch of adds for one */                          \
  /* connection in one transaction (AddBegin ... AddEnd; Yield commits */                              \
  /* what the batch holds so far and goes on) */                                                        \
  X(optional, int, sqlSMSCMessageIdGetQuick,                                                            \
    (const char* connection, const char* smscMessageId, char* localMessageId),                          \
    (connection, smscMessageId, localMessageId))                                                        \
  X(optional, void, sqlSMSCMessageIdCloseAll, (void), ())                                               \
  X(optional, int, sqlSMSCMessageIdAddBegin, (const char* connection), (connection))                    \
  X(optional, int, sqlSMSCMessageIdAddEnd, (const char* connection), (connection))                      \
  X(optional, int, sqlSMSCMessageIdYield, (const char* connection), (connection))                       \
  /* short URLs (path output of kSqlShortURLPathSize bytes) */                                          \
  X(optional, int, sqlShortURLAdd, (const char* code, const char* path), (code, path))                  \
  X(optional, int, sqlShortURLGet, (const char* code, char* pathOut), (code, pathOut))                  \
  X(optional, int, sqlShortURLCleanUp, (void), ())                                                      \
  /* integrity */                                                                                       \
  X(optional, int, sqlTestDatabaseOK, (const char* path), (path))                                       \
  /* SAR references */                                                                                  \
  X(optional, int, sqlSARIDGet,                                                                         \
    (const char* account, const char* recipient, unsigned reference, unsigned count, unsigned number,    \
     unsigned* outReference),                                                                           \
    (account, recipient, reference, count, number, outReference))                                       \
  X(optional, int, sqlSARIDAdd,                                                                         \
    (const char* account, const char* recipient, unsigned reference, unsigned count, unsigned number,    \
     unsigned newReference),                                                                            \
    (account, recipient, reference, count, number, newReference))                                       \
  /* e-mail tracking (address and subject outputs of kSqlTextSize bytes) */                             \
  X(optional, int, sqlSMSEMailTrackGet,                                                                 \
    (const char* sender, const char* recipient, char* emailOut, char* subjectOut, time_t* storedTime),  \
    (sender, recipient, emailOut, subjectOut, storedTime))                                              \
  X(optional, int, sqlSMSEMailTrackAdd,                                                                 \
    (const char* sender, const char* recipient, const char* email, const char* subject),                \
    (sender, recipient, email, subject))
