// Dravon users: the MMSC user store on SQLite (see dravon.h).
#include "platform/dravon/dravon.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kNumberMax = sizeof(MMSCUserRecord::phoneNumber) - 1;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS MMSCUsers ("
    " NumberKey TEXT PRIMARY KEY NOT NULL,"
    " Record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS MMSCAliases ("
    " AliasKey TEXT PRIMARY KEY NOT NULL,"
    " Alias TEXT NOT NULL,"
    " PhoneNumber TEXT NOT NULL)";

std::string StoreFolder() { return DataHome() + "PRIVATE/"; }
std::string StorePath() { return StoreFolder() + "MMSCUSERS.DB"; }

// The key of a number; empty when the number cannot be one.
std::string KeyOf(const char* number) {
  if (!number) return "";
  size_t n = strnlen(number, kNumberMax + 1);
  if (n == 0 || n > kNumberMax) return "";
  std::string key(number, n);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// One connection, closed on scope exit. Writable opens create the folder's
// database; read opens of a missing store fail.
struct Store {
  sqlite3* db = nullptr;
  // The last record read by index, so a walk 0, 1, 2 ... seeks by key
  // instead of counting past every earlier row.
  int lastIndex = -1;
  std::string lastKey;
  explicit Store(bool writable) {
    int flags = writable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    // A writer makes the private folder of a data folder still new.
    if (writable && !osf::IsDirectory(StoreFolder())) osf::MakeDirs(StoreFolder());
    if (sqlite3_open_v2(StorePath().c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (writable && sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~Store() { sqlite3_close(db); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (!db || sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  ~Statement() { sqlite3_finalize(st); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int i, const std::string& text) {
    sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
};

// Copies a whole record out of column col; false for a row that does not
// hold one.
bool ReadRecord(sqlite3_stmt* st, int col, MMSCUserRecord* rec) {
  const void* blob = sqlite3_column_blob(st, col);
  if (!blob || sqlite3_column_bytes(st, col) != static_cast<int>(sizeof *rec)) return false;
  std::memcpy(rec, blob, sizeof *rec);
  rec->phoneNumber[kNumberMax] = '\0';
  return true;
}

}  // namespace

int MMSCMigrateUserDB() {
  Store s(true);
  return s.db ? 1 : 0;
}

int MMSCGetUserCount() {
  Store s(false);
  Statement q(s.db, "SELECT COUNT(*) FROM MMSCUsers");
  if (!q.st || sqlite3_step(q.st) != SQLITE_ROW) return 0;
  return sqlite3_column_int(q.st, 0);
}

namespace {

int FindUserIn(sqlite3* db, const char* number, MMSCUserRecord* rec) {
  std::string key = KeyOf(number);
  if (key.empty() || !rec || !db) return 0;
  Statement q(db, "SELECT Record FROM MMSCUsers WHERE NumberKey = ?1");
  if (!q.st) return 0;
  sqlite3_bind_text(q.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  return sqlite3_step(q.st) == SQLITE_ROW && ReadRecord(q.st, 0, rec) ? 1 : 0;
}

}  // namespace

int MMSCFindUserRecord(const char* number, MMSCUserRecord* rec) {
  if (KeyOf(number).empty() || !rec) return 0;
  Store s(false);
  return FindUserIn(s.db, number, rec);
}


namespace {

// The calling thread's read connection and its prepared look-up, kept while
// the store is the same file (path, device and inode): a store replaced
// under the same name is opened afresh.
struct ThreadConnection {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::unique_ptr<Store> store;
  sqlite3_stmt* find = nullptr;
  ThreadConnection() = default;
  ThreadConnection(const ThreadConnection&) = delete;
  ThreadConnection& operator=(const ThreadConnection&) = delete;
  ~ThreadConnection() { Reset(); }
  void Reset() {
    sqlite3_finalize(find);
    find = nullptr;
    store.reset();
  }
  bool Open(const std::string& storePath, const struct stat& st) {
    if (store && find && path == storePath && device == st.st_dev && inode == st.st_ino) return true;
    Reset();
    store = std::make_unique<Store>(false);
    if (!store->db ||
        sqlite3_prepare_v2(store->db, "SELECT Record FROM MMSCUsers WHERE NumberKey = ?1", -1, &find, nullptr) !=
            SQLITE_OK) {
      Reset();
      return false;
    }
    path = storePath;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
  }
};

}  // namespace

int MMSCFindUserRecordOnThread(const char* number, MMSCUserRecord* rec) {
  std::string key = KeyOf(number);
  if (key.empty() || !rec) return 0;
  thread_local ThreadConnection conn;
  std::string path = StorePath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    conn.Reset();
    return 0;
  }
  if (!conn.Open(path, st)) return 0;
  sqlite3_bind_text(conn.find, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  int found = sqlite3_step(conn.find) == SQLITE_ROW && ReadRecord(conn.find, 0, rec) ? 1 : 0;
  // Ends the read: a writer never waits for a kept connection.
  sqlite3_reset(conn.find);
  return found;
}

int MMSCAddUser(const MMSCUserRecord* rec) {
  if (!rec) return 0;
  std::string key = KeyOf(rec->phoneNumber);
  if (key.empty()) return 0;
  Store s(true);
  Statement q(s.db, "INSERT OR REPLACE INTO MMSCUsers (NumberKey, Record) VALUES (?1, ?2)");
  if (!q.st) return 0;
  sqlite3_bind_text(q.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(q.st, 2, rec, sizeof *rec, SQLITE_TRANSIENT);
  return sqlite3_step(q.st) == SQLITE_DONE ? 1 : 0;
}

int MMSCDeleteUser(const char* number) {
  std::string key = KeyOf(number);
  if (key.empty()) return 0;
  Store s(true);
  Statement q(s.db, "DELETE FROM MMSCUsers WHERE NumberKey = ?1");
  if (!q.st) return 0;
  sqlite3_bind_text(q.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  return sqlite3_step(q.st) == SQLITE_DONE && sqlite3_changes(s.db) > 0 ? 1 : 0;
}

int MMSCOpenUserFile(MMSCUserHandle* handle, unsigned access) {
  if (!handle) return 0;
  auto* s = new Store((access & 0x40000000u) != 0);
  if (!s->db) {
    delete s;
    *handle = nullptr;
    return 0;
  }
  *handle = s;
  return 1;
}

int MMSCGetUserRecord(MMSCUserHandle handle, int index, MMSCUserRecord* rec) {
  auto* s = static_cast<Store*>(handle);
  if (!s || index < 0 || !rec) return 0;
  bool next = s->lastIndex >= 0 && index == s->lastIndex + 1;
  Statement q(s->db, next ? "SELECT NumberKey, Record FROM MMSCUsers WHERE NumberKey > ?1 ORDER BY NumberKey LIMIT 1"
                          : "SELECT NumberKey, Record FROM MMSCUsers ORDER BY NumberKey LIMIT 1 OFFSET ?1");
  if (!q.st) return 0;
  if (next) {
    q.Bind(1, s->lastKey);
  } else {
    sqlite3_bind_int(q.st, 1, index);
  }
  if (sqlite3_step(q.st) != SQLITE_ROW || !ReadRecord(q.st, 1, rec)) {
    s->lastIndex = -1;
    return 0;
  }
  const unsigned char* key = sqlite3_column_text(q.st, 0);
  s->lastKey = key ? reinterpret_cast<const char*>(key) : "";
  s->lastIndex = index;
  return 1;
}

void MMSCCloseUserFile(MMSCUserHandle handle) { delete static_cast<Store*>(handle); }

// ---- alias index

namespace {

// The text as written, cut to a field.
std::string AliasText(const char* alias) { return std::string(alias, strnlen(alias, kNumberMax)); }

void CopyNumber(sqlite3_stmt* st, int col, char* out) {
  if (!out) return;
  const unsigned char* text = sqlite3_column_text(st, col);
  size_t n = text ? strnlen(reinterpret_cast<const char*>(text), kNumberMax) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int MMSCFindAlias(const char* alias, char* numberOut) {
  if (numberOut) numberOut[0] = '\0';
  std::string key = KeyOf(alias);
  if (key.empty()) return 0;
  Store s(false);
  Statement q(s.db, "SELECT PhoneNumber FROM MMSCAliases WHERE AliasKey = ?1");
  if (!q.st) return 0;
  q.Bind(1, key);
  if (sqlite3_step(q.st) != SQLITE_ROW) return 0;
  CopyNumber(q.st, 0, numberOut);
  return 1;
}

int MMSCAddAlias(const char* alias, const char* number) {
  std::string key = KeyOf(alias);
  std::string owner = KeyOf(number);
  if (key.empty() || owner.empty()) return 0;
  Store s(true);
  Statement add(s.db, "INSERT OR IGNORE INTO MMSCAliases (AliasKey, Alias, PhoneNumber) VALUES (?1, ?2, ?3)");
  if (!add.st) return 0;
  add.Bind(1, key);
  add.Bind(2, AliasText(alias));
  add.Bind(3, AliasText(number));
  if (sqlite3_step(add.st) != SQLITE_DONE) return 0;
  if (sqlite3_changes(s.db) > 0) return 1;
  // It was there already: fine only when it names this number.
  Statement q(s.db, "SELECT PhoneNumber FROM MMSCAliases WHERE AliasKey = ?1");
  if (!q.st) return 0;
  q.Bind(1, key);
  if (sqlite3_step(q.st) != SQLITE_ROW) return 0;
  return KeyOf(reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0))) == owner ? 1 : 0;
}

int MMSCMoveAlias(const char* alias, const char* from, const char* to) {
  std::string key = KeyOf(alias);
  if (key.empty() || KeyOf(from).empty() || KeyOf(to).empty()) return 0;
  {
    Store s(true);
    Statement q(s.db, "UPDATE MMSCAliases SET PhoneNumber = ?2 WHERE AliasKey = ?1 AND PhoneNumber = ?3 COLLATE NOCASE");
    if (!q.st) return 0;
    q.Bind(1, key);
    q.Bind(2, AliasText(to));
    q.Bind(3, AliasText(from));
    if (sqlite3_step(q.st) != SQLITE_DONE) return 0;
    if (sqlite3_changes(s.db) > 0) return 1;
  }
  return MMSCAddAlias(alias, to);
}

int MMSCDeleteAlias(const char* alias) {
  std::string key = KeyOf(alias);
  if (key.empty()) return 0;
  Store s(true);
  Statement q(s.db, "DELETE FROM MMSCAliases WHERE AliasKey = ?1");
  if (!q.st) return 0;
  q.Bind(1, key);
  return sqlite3_step(q.st) == SQLITE_DONE && sqlite3_changes(s.db) > 0 ? 1 : 0;
}

int MMSCDeleteAliasesOf(const char* number) {
  if (!number || !*number) return 0;
  Store s(true);
  Statement q(s.db, "DELETE FROM MMSCAliases WHERE PhoneNumber = ?1 COLLATE NOCASE");
  if (!q.st) return 0;
  q.Bind(1, AliasText(number));
  return sqlite3_step(q.st) == SQLITE_DONE && sqlite3_changes(s.db) > 0 ? 1 : 0;
}
