// sqlstore: shared SQLite helpers of Tobrin (see sqlstore.h).
#include "platform/tobrin/sqlstore.h"

#include <cstring>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace tobrin {

StoreMutex& StoreLock() {
  // A function-local static is built on first use, even when two threads arrive together. The
  // mutex is not recursive, so code that already holds it must not call a function that locks it
  // again.
  static StoreMutex lock;
  return lock;
}

sqlite3* OpenStore(const std::string& path, const char* schema, bool create) {
  if (create) {
    // Keeps the slash: "a/b.DB" gives "a/". With no slash rfind returns npos, npos + 1 wraps to 0,
    // and the empty result skips the folder step.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    if (!dir.empty() && !osf::IsDirectory(dir)) osf::MakeDirs(dir);
  }
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must serialise its use
  // through StoreLock(). Without the create flag a missing file is an error, not a new empty
  // database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite normally hands back a handle even when the open fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  if (!Exec(db, "PRAGMA journal_mode=WAL") || !Exec(db, "PRAGMA synchronous=NORMAL") ||
      (schema && !Exec(db, schema))) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Takes the pointer by reference so that the caller's copy becomes null and a later use reopens
// the store. Statements on db must be destroyed first, because sqlite3_close refuses while one is
// still open.
void CloseStore(sqlite3*& db) {
  if (db) sqlite3_close(db);
  db = nullptr;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Statement::Statement(sqlite3* db, const char* sql) {
  // A null db or SQL that fails to compile leaves stmt_ null. Bind then does nothing and Step
  // returns SQLITE_MISUSE, so a caller needs to test only the result of Step.
  if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, const char* text) {
  // Indexes count from 1, as in ?1. SQLITE_TRANSIENT makes SQLite copy the text at once, so the
  // caller's string may go away before Step.
  if (stmt_) sqlite3_bind_text(stmt_, index, OrEmpty(text), -1, SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int index, long long value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

// Valid only after Step has returned SQLITE_ROW; columns count from 0, unlike the Bind indexes. An
// SQL NULL comes back as an empty string.
std::string Statement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

long long Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

void CopyOut(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  // One byte is kept for the NUL: size 252 passes at most 251 bytes of text. The test for size 0
  // above keeps size - 1 from wrapping.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

std::string PrivateDataDir() {
  char buf[4096] = {0};
  GetPrivateDataDirectory(buf);
  // The stores append a bare file name to this result, so it has to end in a slash.
  return osf::WithSlash(buf);
}

time_t Now() { return WallClockSeconds(); }

}  // namespace tobrin
