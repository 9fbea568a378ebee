// dravon: the MMS centre's store library as both programs link it.
//
// Contract:
//  - IsMMSCServiceInstalled: non-zero when the program "mmsc" lies in the
//    program folder (GetRealProgramDirectory) as an executable file.
//  - IsMMSCServiceActive: non-zero while a live process holds mmsc's
//    single-instance lock on its shared status area "/ORVO_MMSC_ShMem"
//    (SharedAreaIsHeld, with the instance suffix).
//  - Service-provider files: the inbound accounts are the folders
//    VASPIN/<account>/ that hold a VASP.INI, the outbound routes the folders
//    VASPOUT/<route>/ that hold one, both under the VASP configuration root
//    ([MMSC] VASPConfigDir of MMSC.INI with '/' added, default the program
//    data folder). Names are compared and sorted without regard to case;
//    names beginning with '.' are never listed.
//  - VASPOpenUserFile / VASPOutOpenUserFile list the folder once into the
//    caller's VASPUserFile (non-zero when the folder could be read; an
//    empty folder opens with no records). VASPGetUserRecord /
//    VASPOutGetUserRecord fill the 512-byte record of index 0, 1, ... in
//    name order and answer 0 past the last. The Close calls forget the
//    listing. A file record belongs to one thread at a time; the calls keep
//    no other state, so any thread may use its own. A folder whose name
//    does not fit the record's name field (50 characters) is not listed.
//  - VASPFindUserRecord(name, rec): the account of the folder VASPIN/<name>/
//    (name compared without regard to case; a name that could leave its
//    folder, or longer than 50 characters, names none) whose VASP.INI
//    exists. rec is filled from its [VASP] keys: Password (scrambled as
//    the other INI passwords, ini_password.h; held plain in the record),
//    AllowMM7, AllowSMTP, AllowHTTPPost, ForceSenderAddress (yes/no),
//    MessageLimitDay, MessageLimitMonth (decimal, 0 = no limit; anything
//    else counts 0), DefaultSenderAddress, AllowedIPAddresses; name gets
//    the folder's own spelling. A text too long for its field is cut,
//    except the password: an account whose password does not fit is not
//    found, so a cut password never lets a shorter one in. Non-zero when
//    found. Keys are read at each call (the INI module's cache).
//  - VASPWriteUserRecord(rec): writes those keys of rec's account into
//    VASPIN/<name>/VASP.INI (folders made when missing), the password
//    scrambled; other keys of the file stay. VASPDeleteUser(name) removes
//    the account's VASP.INI (its counter and quota files stay). Both
//    answer non-zero when done.
//  - Indexed files: one SQLite database per index path (IndexFileName),
//    records of 512 bytes: a key of at most 255 bytes NUL-terminated at 0
//    and a value of at most 255 bytes NUL-terminated at 256, kept as the
//    text columns Key and Value of the table IndexRecords. Keys compare
//    exactly. Inserting a key that is there already replaces its record.
//    A record whose key is empty or whose key or value has no NUL in its
//    256 bytes is refused (0), never cut. IndexFileOpen opens an existing
//    index (kDravonGenericRead for look-ups, with kDravonGenericWrite for
//    inserts) and never creates one; IndexFileCreate makes a new one
//    (record size 512, key size 255 only) and fails when the file exists.
//    A handle is one connection for one thread, closed by IndexFileClose
//    or its destructor. Writers of one index wait for each other.
//  - The MMSC user store (users.cpp) is the SQLite database
//    <PrivateData>MMSCUSERS.DB, one row per account keyed by its phone
//    number (compared without regard to case), holding the whole 512-byte
//    MMSCUserRecord. Index order is the order of the keys. Statements are
//    bound, never pasted together.
//  - MMSCMigrateUserDB brings the store to the current layout: it creates
//    the tables when missing and changes nothing else, so it may run any
//    number of times; 1 when the store is usable.
//  - MMSCGetUserCount: the number of accounts, 0 without a store.
//  - MMSCFindUserRecord(number, rec): non-zero when found. MMSCAddUser adds
//    or replaces the record of its number; MMSCDeleteUser removes one.
//    A number that is empty or longer than its field is never found or
//    stored.
//  - A user handle (MMSCOpenUserFile) is one connection for one thread; the
//    other calls open their own. Concurrent writers wait for each other.
//  - The alias index (table MMSCAliases of the same database) gives each
//    alias name one phone number. Aliases compare without regard to case;
//    an alias is 1 to 50 characters (longer or empty ones are never found
//    or stored). MMSCMigrateUserDB creates its table too.
//  - MMSCFindAlias(alias, numberOut): non-zero when the alias exists;
//    numberOut (51 bytes, may be null) gets its owner's number.
//  - MMSCAddAlias(alias, number): non-zero when the alias now names that
//    number: added, or already its own. An alias that names another number
//    is left alone and the call answers 0, so two accounts never share one
//    and an alias taken meanwhile is never lost.
//  - MMSCMoveAlias(alias, from, to): the alias names to afterwards (non-zero)
//    when it named from, named to already, or was free; an alias that
//    names a third number is left alone (0). One statement, so the alias
//    is never free in between.
//  - MMSCDeleteAlias(alias): non-zero when an alias was removed.
//  - MMSCDeleteAliasesOf(number): removes every alias naming the number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)
struct MMSCUserRecord {
  char phoneNumber[51];     // 0: the account's key
  char alias[51];           // 51
  char password[51];        // 102
  char fullName[101];       // 153
  uint32_t limitPerDay;     // 254 (0 = the defaults)
  uint32_t limitPerMonth;   // 258 (0 = the defaults)
  char imsi[21];            // 262: the phone's IMSI, when known
  uint8_t versionMarker;    // 283: kMMSVersionMarker when version is set
  uint8_t mmsVersion;       // 284: the MMS version the phone speaks (0x90-0x93)
  uint8_t reserved[227];    // 285
};
#pragma pack(pop)
static_assert(sizeof(MMSCUserRecord) == 512, "MMSCUserRecord is 512 bytes");
static_assert(offsetof(MMSCUserRecord, versionMarker) == 283 && offsetof(MMSCUserRecord, mmsVersion) == 284,
              "MMSCUserRecord layout");
// The octet at 283 that says the one after it holds the phone's MMS version.
constexpr uint8_t kMMSVersionMarker = 0xCE;

using MMSCUserHandle = void*;

constexpr unsigned kDravonGenericRead = 0x80000000u;

// One service-provider account (VASPFindUserRecord) or, from the folder
// listings, one account or route of which only the name is filled. Text
// fields are NUL-terminated; the limits are little-endian.
#pragma pack(push, 1)
struct VASPUserRecord {
  char name[51];              // 0
  char password[152];         // 51: as the account's logins compare it
  uint8_t allowMM7;           // 203
  uint8_t allowSMTP;          // 204
  uint8_t allowHTTPPost;      // 205
  uint8_t reserved206;        // 206
  uint32_t messageLimitDay;   // 207: 0 = no limit
  uint32_t messageLimitMonth; // 211: 0 = no limit
  uint8_t forceSender;        // 215
  char defaultSender[51];     // 216
  char allowedAddresses[245]; // 267 to the end
};
#pragma pack(pop)
static_assert(sizeof(VASPUserRecord) == 512, "VASPUserRecord is 512 bytes");
static_assert(offsetof(VASPUserRecord, allowedAddresses) == 267, "VASPUserRecord layout");

struct VASPUserFile {
  std::vector<std::string> names;
  bool open = false;
};

int IsMMSCServiceInstalled();
int IsMMSCServiceActive();

int VASPOpenUserFile(VASPUserFile& file, unsigned access);
int VASPGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record);
void VASPCloseUserFile(VASPUserFile& file);

int VASPOutOpenUserFile(VASPUserFile& file, unsigned access);
int VASPOutGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record);
void VASPOutCloseUserFile(VASPUserFile& file);

// Service-provider accounts (vasp_accounts.cpp).
int VASPFindUserRecord(const char* name, VASPUserRecord* record);
int VASPWriteUserRecord(const VASPUserRecord* record);
int VASPDeleteUser(const char* name);

// Indexed files (index_file.cpp).
inline constexpr unsigned kIndexRecordSize = 512;
inline constexpr unsigned kIndexKeySize = 255;
inline constexpr unsigned kIndexValueOffset = 256;
constexpr unsigned kDravonGenericWrite = 0x40000000u;
struct IndexFileHandle {
  IndexFileHandle() = default;
  ~IndexFileHandle();
  IndexFileHandle(const IndexFileHandle&) = delete;
  IndexFileHandle& operator=(const IndexFileHandle&) = delete;
  void* db = nullptr;  // the open database; Dravon's alone
};
int IndexFileCreate(const char* path, unsigned recordSize, unsigned keySize, IndexFileHandle* handle);
int IndexFileOpen(const char* path, IndexFileHandle* handle, unsigned access);
int IndexFileInsertRecord(IndexFileHandle* handle, const void* record);
int IndexFileFindRecord(IndexFileHandle* handle, const char* key, void* record);
void IndexFileClose(IndexFileHandle* handle);
// The file an index path names (path + ".DB").
std::string IndexFileName(const std::string& path);

int MMSCMigrateUserDB();
int MMSCGetUserCount();
int MMSCFindUserRecord(const char* number, MMSCUserRecord* rec);
// The same over the calling thread's own read connection and prepared
// statement, opened at the thread's first look-up and kept while the store
// is the same file: threads that look numbers up per message (the web server's
// connection threads) open the store once. Each look-up ends its read, so
// writers never wait for a kept connection.
int MMSCFindUserRecordOnThread(const char* number, MMSCUserRecord* rec);
int MMSCAddUser(const MMSCUserRecord* rec);
int MMSCDeleteUser(const char* number);
int MMSCOpenUserFile(MMSCUserHandle* handle, unsigned access);
int MMSCGetUserRecord(MMSCUserHandle handle, int index, MMSCUserRecord* rec);
void MMSCCloseUserFile(MMSCUserHandle handle);

// Alias index.
inline constexpr int kMMSCAliasSize = 51;
int MMSCFindAlias(const char* alias, char* numberOut);
int MMSCAddAlias(const char* alias, const char* number);
int MMSCMoveAlias(const char* alias, const char* from, const char* to);
int MMSCDeleteAlias(const char* alias);
int MMSCDeleteAliasesOf(const char* number);
