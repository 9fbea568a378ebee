// Quillet: settings, folders and stores shared by both programs.
//
// INI access has Windows profile semantics (see ini.h): case-insensitive
// sections and keys, first match wins, values trimmed, copies cut to the
// buffer size (always NUL-terminated). The Get functions return the number
// of characters copied.
//
// SMSIniGetFilename and MMSCIniGetFilename give the registered path, or
// <ProgramData>KORVEL.INI / MMSC.INI when none was registered (the other
// entry points read that file then too); the text is the calling thread's
// and good until its next call. A null section lists the section
// names, a null key the keys of the section (GetPrivateProfileString); a
// write with a null key deletes the section, with a null value the key.
//
// Folder getters fill a buffer of at least MAX_PATH characters with a path
// ending in '/': program data = $VANTREL_HOME/, private data = PRIVATE/,
// logs and debug logs = LOGS/ (mmsc's log and debug-log folders are the
// same LOGS/; the two programs' log files have different names), program
// folder = the executable's folder ($VANTREL_PROGRAM_DIR when set). They
// create the data folders (0770) when missing.
//
// The SMS user store is a SQLite database, <PrivateData>SMSUSERS.DB, one row
// per account keyed by the lower-cased user name, holding the whole
// 522-byte SMSAccountRecord. Index order is the order of names ignoring
// case. GENERIC_READ opens read-only (a missing store does not open);
// GENERIC_READ|GENERIC_WRITE opens read-write and makes the store (0660)
// when missing. A file that is not a user store does not open. Handles
// are for one thread at a time; concurrent writers (threads or programs)
// wait for each other. A read-only open reuses the calling thread's kept
// connection while the store's file is unchanged, so opening for a lookup
// is cheap; writable opens are connections of their own.
// Every successful SMSAddUser and SMSDeleteUser bumps the store's change
// generation (SMSUserStoreGeneration), which every process using the same
// private data folder sees at once: a copy of a record read under one
// generation is current for as long as the generation stays the same. A
// program that changes the store by other means calls
// SMSBumpUserStoreGeneration after its change.
// The record is packed: copy a number field (uint32_t{rec.dailyLimit})
// before binding it to a reference, as in gtest's EXPECT_EQ.
#pragma once
#include <cstddef>
#include <cstdint>

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// ---- INI files
void SMSIniSetFilename(const char* path);
void MMSCIniSetFilename(const char* path);
const char* SMSIniGetFilename();
const char* MMSCIniGetFilename();

int SMSIniGetProfileString(const char* section, const char* key, const char* def, char* buf, int size);
int MMSCIniGetProfileString(const char* section, const char* key, const char* def, char* buf, int size);
// Reads KORVEL.INI (the [SharedVolume] section lives there).
int SharedVolumeIniGetProfileString(const char* section, const char* key, const char* def, char* buf,
                                    int size);
// Whole section as "key=value\0key=value\0\0" (GetPrivateProfileSection).
int SMSIniGetProfileSection(const char* section, char* buf, int size);
int MMSCIniGetProfileSection(const char* section, char* buf, int size);
// Section names as "name\0name\0\0".
int SMSIniGetSectionNames(char* buf, int size);
int MMSCIniGetSectionNames(char* buf, int size);
// Writes (or with value null deletes) a key; returns 1 on success.
int SMSIniWriteProfileString(const char* section, const char* key, const char* value);
int MMSCIniWriteProfileString(const char* section, const char* key, const char* value);

// ---- Folders (each ends in '/')
void GetProgramDataDirectory(char* buf);
void GetPrivateDataDirectory(char* buf);
void GetLogDirectory(char* buf);
void GetDebugLogDirectory(char* buf);
void GetMMSCLogDirectory(char* buf);
void GetMMSCDebugLogDirectory(char* buf);
void GetRealProgramDirectory(char* buf);

// ---- SMS user store
#pragma pack(push, 1)
struct SMSAccountRecord {
  char userName[51];          // 0
  char password[152];         // 51
  uint8_t webLoginDisabled;   // 203
  uint8_t smppLoginEnabled;   // 204: 1 = may bind to the SMPP server
  uint8_t smtpLoginEnabled;   // 205
  uint32_t dailyLimit;        // 206 (0 = not set)
  uint32_t monthlyLimit;      // 210 (0 = not set)
  uint8_t reserved2[11];      // 214
  char restrictIP[51];        // 225
  char forcedSender[21];      // 276: comma list; the first entry replaces other senders
  uint8_t reserved4[112];     // 297
  char throttleSpeed[10];     // 409: "m/s/n" SMPP submissions m per s seconds, n connections
  uint8_t webOptions;         // 419: 0, 176 All, 177 TextOnly, 178 SMSMMS, 179 SMSWAPMM, 180 SMS+MMS+WAPMM
  char adminFlag;             // 420: 'j' when the account may administer
  uint8_t receiveFlag;        // 421
  uint8_t reserved3[100];     // 422
};
#pragma pack(pop)
static_assert(sizeof(SMSAccountRecord) == 522, "SMSAccountRecord is 522 bytes");

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif

using SMSUserHandle = void*;
// Non-zero when opened.
int SMSOpenUserFile(SMSUserHandle* handle, unsigned access);
// Record at index in name order; 0 past the last.
int SMSGetUserRecord(SMSUserHandle handle, int index, SMSAccountRecord* rec);
// By name, ignoring case; 0 when absent.
int SMSFindUserRecord(SMSUserHandle handle, const char* userName, SMSAccountRecord* rec);
// Adds or replaces the account named in rec (the name cut to 50
// characters); non-zero on success, 0 on a read-only handle or empty name.
int SMSAddUser(SMSUserHandle handle, const SMSAccountRecord* rec);
// Non-zero when an account was removed.
int SMSDeleteUser(SMSUserHandle handle, const char* userName);
int SMSGetRecordCount(SMSUserHandle handle);
void SMSCloseUserFile(SMSUserHandle handle);
// The change generation of the store; read it before the lookup whose
// result is kept. Without a readable counter file every call gives a new
// value, so no kept copy is ever taken for current.
uint64_t SMSUserStoreGeneration();
void SMSBumpUserStoreGeneration();

// ---- MMS notification store: <PrivateData>MMSNOTIFY.DB (SQLite), the
// content locations each connection has queued; entries older than 30
// days are dropped by the next add. Exist: 1 when recorded. Add: 1 when
// stored. Any thread; each call opens the store for itself.
int MMSNotificationExist(const char* connection, const char* location);
int MMSNotificationAdd(const char* connection, const char* location);

// ---- GSM text conversion (alphabets of 3GPP TS 23.038, gsm_alphabet.h)
// Text of a GSM 7-bit message as UTF-8: hexData holds the packed septets
// that follow a user data header of udh (hexadecimal, may be empty or
// null), so the fill bits after the header are skipped. National language
// shift elements in the header (0x24 single, 0x25 locking) select those
// tables; a language without such a table reads with the default ones.
// Greek capitals and the euro sign come out as their UTF-8 characters,
// undefined codes as '-'. The output is cut to outSize - 1 bytes (never
// inside a character) and always NUL-terminated. Returns its length.
int GSM7ToUTF8String(const char* udh, const char* hexData, char* out, int outSize);
// Writes text with the national language tables of table (1-13) as
// unpacked GSM codes, one per byte: *size is the buffer size on entry and
// the number of codes on return (followed by a 0 when there is room).
// Returns 0 when the text cannot be written that way (a character in
// neither table, more codes than the buffer holds, no such table), else
// 0x01 (the locking shift table is needed), 0x02 (the single shift table)
// or both. Of the ways that fit, the one needing the fewest bits of user
// data, shift elements included, is chosen; Spanish has no locking table.
int UTF8ToShiftTableString(int table, const char* text, unsigned char* septets, int* size);
