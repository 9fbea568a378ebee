// SMS user store: SQLite database <PrivateData>SMSUSERS.DB.
//
// One row per account: the lower-cased user name (the key, which also gives
// the index order), the name as written and the whole 522-byte record. A
// handle is one SQLite connection; several threads and programs may each
// hold their own, and a busy timeout lets them take turns. Statements are
// prepared per call and bound, never pasted together from names. A file
// that is not a database (or a row that does not hold a whole record) makes
// the open or the read fail; nothing here ever trusts the file's contents.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kNameMax = sizeof(SMSAccountRecord::userName) - 1;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS SMSUsers ("
    " NameKey TEXT PRIMARY KEY NOT NULL,"
    " UserName TEXT NOT NULL,"
    " Record BLOB NOT NULL)";

struct UserStore {
  sqlite3* db = nullptr;
  bool writable = false;
  // The last record read by index, so a walk 0, 1, 2 ... seeks by key
  // instead of counting from the start each time.
  int lastIndex = -1;
  std::string lastKey;
};

// A prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  bool BindText(int i, const std::string& s) {
    return sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(int i, int v) { return sqlite3_bind_int(stmt_, i, v) == SQLITE_OK; }
  bool BindBlob(int i, const void* p, int n) {
    return sqlite3_bind_blob(stmt_, i, p, n, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int Step() { return sqlite3_step(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string StorePath() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return std::string(dir) + "SMSUSERS.DB";
}

std::string NameOf(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }

std::string KeyOf(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name;
}

// Copies the Record column of the current row; false unless it is whole.
bool ReadRecord(Statement& st, int col, SMSAccountRecord* rec) {
  const void* blob = sqlite3_column_blob(st.get(), col);
  if (blob == nullptr || sqlite3_column_bytes(st.get(), col) != static_cast<int>(sizeof(*rec))) return false;
  memcpy(rec, blob, sizeof(*rec));
  rec->userName[kNameMax] = '\0';
  return true;
}

bool Exec(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  if (!st.Ok()) return false;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

void CloseStore(UserStore* s) {
  if (s == nullptr) return;
  sqlite3_close_v2(s->db);
  delete s;
}

}  // namespace

int SMSOpenUserFile(SMSUserHandle* handle, unsigned access) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  std::string path = StorePath();
  bool writable = (access & GENERIC_WRITE) != 0;
  if (writable && !osf::FileExists(path)) {
    // Made here first so the database gets the programs' file mode (0660);
    // SQLite then gives its journal the same mode.
    osf::File f;
    osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, f);
  }
  auto* s = new UserStore;
  s->writable = writable;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  if (sqlite3_open_v2(path.c_str(), &s->db, flags, nullptr) != SQLITE_OK) {
    CloseStore(s);
    return 0;
  }
  sqlite3_busy_timeout(s->db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(s->db, 1);
  // The first real read tells a database from any other file.
  bool ok = writable ? Exec(s->db, kCreateTable) : true;
  if (ok) {
    Statement st(s->db, "SELECT count(*) FROM SMSUsers");
    ok = st.Ok() && st.Step() == SQLITE_ROW;
  }
  if (!ok) {
    CloseStore(s);
    return 0;
  }
  *handle = s;
  return 1;
}

int SMSGetUserRecord(SMSUserHandle handle, int index, SMSAccountRecord* rec) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr || rec == nullptr || index < 0) return 0;
  bool next = index == s->lastIndex + 1 && s->lastIndex >= 0;
  Statement st(s->db, next
                          ? "SELECT NameKey, Record FROM SMSUsers WHERE NameKey > ?1 ORDER BY NameKey LIMIT 1"
                          : "SELECT NameKey, Record FROM SMSUsers ORDER BY NameKey LIMIT 1 OFFSET ?1");
  if (!st.Ok()) return 0;
  if (!(next ? st.BindText(1, s->lastKey) : st.BindInt(1, index))) return 0;
  if (st.Step() != SQLITE_ROW || !ReadRecord(st, 1, rec)) {
    s->lastIndex = -1;
    return 0;
  }
  const unsigned char* key = sqlite3_column_text(st.get(), 0);
  s->lastIndex = key ? index : -1;
  s->lastKey = key ? reinterpret_cast<const char*>(key) : "";
  return 1;
}

int SMSFindUserRecord(SMSUserHandle handle, const char* userName, SMSAccountRecord* rec) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr || userName == nullptr || rec == nullptr) return 0;
  Statement st(s->db, "SELECT Record FROM SMSUsers WHERE NameKey = ?1");
  if (!st.Ok() || !st.BindText(1, KeyOf(userName))) return 0;
  return st.Step() == SQLITE_ROW && ReadRecord(st, 0, rec) ? 1 : 0;
}

int SMSAddUser(SMSUserHandle handle, const SMSAccountRecord* rec) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr || rec == nullptr || !s->writable) return 0;
  SMSAccountRecord copy = *rec;
  copy.userName[kNameMax] = '\0';
  std::string name = NameOf(copy.userName, kNameMax);
  if (name.empty()) return 0;
  Statement st(s->db,
               "INSERT INTO SMSUsers (NameKey, UserName, Record) VALUES (?1, ?2, ?3)"
               " ON CONFLICT(NameKey) DO UPDATE SET UserName = excluded.UserName, Record = excluded.Record");
  if (!st.Ok() || !st.BindText(1, KeyOf(name)) || !st.BindText(2, name) ||
      !st.BindBlob(3, &copy, static_cast<int>(sizeof(copy))))
    return 0;
  s->lastIndex = -1;
  return st.Step() == SQLITE_DONE ? 1 : 0;
}

int SMSDeleteUser(SMSUserHandle handle, const char* userName) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr || userName == nullptr || !s->writable) return 0;
  Statement st(s->db, "DELETE FROM SMSUsers WHERE NameKey = ?1");
  if (!st.Ok() || !st.BindText(1, KeyOf(userName))) return 0;
  s->lastIndex = -1;
  return st.Step() == SQLITE_DONE && sqlite3_changes(s->db) > 0 ? 1 : 0;
}

int SMSGetRecordCount(SMSUserHandle handle) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr) return 0;
  Statement st(s->db, "SELECT count(*) FROM SMSUsers");
  if (!st.Ok() || st.Step() != SQLITE_ROW) return 0;
  return sqlite3_column_int(st.get(), 0);
}

void SMSCloseUserFile(SMSUserHandle handle) { CloseStore(static_cast<UserStore*>(handle)); }
