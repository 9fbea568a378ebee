// index_file: Dravon's indexed files on SQLite (see dravon.h).
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS IndexRecords ("
    " Key TEXT PRIMARY KEY NOT NULL,"
    " Value TEXT NOT NULL)";
const char kCheckTable[] = "SELECT count(*) FROM IndexRecords WHERE 0";
const char kInsert[] = "INSERT OR REPLACE INTO IndexRecords (Key, Value) VALUES (?1, ?2)";
const char kFind[] = "SELECT Value FROM IndexRecords WHERE Key = ?1";

sqlite3* Db(const IndexFileHandle* handle) { return static_cast<sqlite3*>(handle->db); }

struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (!db || sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  ~Statement() { sqlite3_finalize(st); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int i, const char* text, size_t n) {
    sqlite3_bind_text(st, i, text, static_cast<int>(n), SQLITE_TRANSIENT);
  }
};

// The length of the NUL-terminated text in a 256-byte half of a record;
// npos when it has no NUL there.
size_t HalfLength(const uint8_t* half) {
  const void* nul = memchr(half, 0, kIndexKeySize + 1);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - half) : std::string::npos;
}

int OpenDb(const std::string& file, int flags, IndexFileHandle* handle) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  handle->db = db;
  return 1;
}

}  // namespace

IndexFileHandle::~IndexFileHandle() { IndexFileClose(this); }

std::string IndexFileName(const std::string& path) { return path + ".DB"; }

int IndexFileCreate(const char* path, unsigned recordSize, unsigned keySize, IndexFileHandle* handle) {
  if (!path || !handle || recordSize != kIndexRecordSize || keySize != kIndexKeySize) return 0;
  IndexFileClose(handle);
  std::string file = IndexFileName(path);
  if (osf::FileExists(file)) return 0;  // never made again over an existing (perhaps damaged) index
  if (!OpenDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, handle)) return 0;
  if (sqlite3_exec(Db(handle), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    IndexFileClose(handle);
    return 0;
  }
  return 1;
}

int IndexFileOpen(const char* path, IndexFileHandle* handle, unsigned access) {
  if (!path || !handle) return 0;
  IndexFileClose(handle);
  std::string file = IndexFileName(path);
  if (!osf::FileExists(file)) return 0;  // SQLite would make an empty one
  int flags = (access & kDravonGenericWrite) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (!OpenDb(file, flags, handle)) return 0;
  // A file that is not an index (or is damaged) does not open.
  Statement check(Db(handle), kCheckTable);
  if (!check.st || sqlite3_step(check.st) != SQLITE_ROW) {
    IndexFileClose(handle);
    return 0;
  }
  return 1;
}

int IndexFileInsertRecord(IndexFileHandle* handle, const void* record) {
  if (!handle || !handle->db || !record) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  size_t keyLength = HalfLength(bytes);
  size_t valueLength = HalfLength(bytes + kIndexValueOffset);
  if (keyLength == 0 || keyLength == std::string::npos || valueLength == std::string::npos) return 0;
  Statement insert(Db(handle), kInsert);
  if (!insert.st) return 0;
  insert.Bind(1, reinterpret_cast<const char*>(bytes), keyLength);
  insert.Bind(2, reinterpret_cast<const char*>(bytes + kIndexValueOffset), valueLength);
  return sqlite3_step(insert.st) == SQLITE_DONE ? 1 : 0;
}

int IndexFileFindRecord(IndexFileHandle* handle, const char* key, void* record) {
  if (!handle || !handle->db || !key || !record) return 0;
  size_t keyLength = strnlen(key, kIndexKeySize + 1);
  if (keyLength == 0 || keyLength > kIndexKeySize) return 0;
  std::string wanted(key, keyLength);  // key may lie in record
  Statement find(Db(handle), kFind);
  if (!find.st) return 0;
  find.Bind(1, wanted.data(), wanted.size());
  if (sqlite3_step(find.st) != SQLITE_ROW) return 0;
  const unsigned char* value = sqlite3_column_text(find.st, 0);
  size_t valueLength = static_cast<size_t>(sqlite3_column_bytes(find.st, 0));
  if (!value || valueLength > kIndexKeySize) return 0;
  uint8_t* out = static_cast<uint8_t*>(record);
  memset(out, 0, kIndexRecordSize);
  memcpy(out, wanted.data(), wanted.size());
  memcpy(out + kIndexValueOffset, value, valueLength);
  return 1;
}

void IndexFileClose(IndexFileHandle* handle) {
  if (!handle || !handle->db) return;
  sqlite3_close(Db(handle));
  handle->db = nullptr;
}
