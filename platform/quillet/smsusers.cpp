// SMS user store: SQLite database <PrivateData>SMSUSERS.DB.
//
// One row per account: the lower-cased user name (the key, which also gives
// the index order), the name as written and the whole 522-byte record. A
// handle is one SQLite connection; several threads and programs may each
// hold their own, and a busy timeout lets them take turns. Statements are
// bound, never pasted together from names. A file that is not a database
// (or a row that does not hold a whole record) makes the open or the read
// fail; nothing here ever trusts the file's contents.
//
// Read-only opens are the hot path (every login that misses the account
// cache): each thread keeps one read connection with its lookup statement
// prepared, and hands it out again while the file is unchanged (device,
// inode, size and write time); a statement never stays active between
// calls, so the kept connection holds no lock on the store.
//
// Every successful write bumps the change generation: a 64-bit counter in
// <PrivateData>SMSUSERS.GEN, mapped shared by every process that uses the
// store, so a reader learns of a change made by any program without a
// system call.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/quillet/quillet.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
// Readers see the store's pages through one shared mapping rather than
// each filling a page cache of its own: every request thread keeps a
// reader, and with thousands of accounts each would otherwise copy most
// of the file into its own heap, a page fault per page.
constexpr const char* kReaderPragmas = "PRAGMA mmap_size=268435456";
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
  // A thread's kept read connection: the file it was opened on, whether a
  // caller holds it now, and its prepared lookup.
  bool kept = false;
  std::atomic<bool> inUse{false};
  std::string path;
  osf::FileStamp stamp;
  sqlite3_stmt* find = nullptr;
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
  sqlite3_finalize(s->find);
  sqlite3_close_v2(s->db);
  delete s;
}

struct StoreCloser {
  void operator()(UserStore* s) const { CloseStore(s); }
};
thread_local std::unique_ptr<UserStore, StoreCloser> t_reader;

// Opens the store at path; null when it is no user store.
UserStore* OpenStore(const std::string& path, bool writable) {
  auto* s = new UserStore;
  s->writable = writable;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  if (sqlite3_open_v2(path.c_str(), &s->db, flags, nullptr) != SQLITE_OK) {
    CloseStore(s);
    return nullptr;
  }
  sqlite3_busy_timeout(s->db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(s->db, 1);
  if (!writable) Exec(s->db, kReaderPragmas);  // without it, reads go through the page cache as before
  // The first real read tells a database from any other file.
  bool ok = writable ? Exec(s->db, kCreateTable) : true;
  if (ok) {
    Statement st(s->db, "SELECT count(*) FROM SMSUsers");
    ok = st.Ok() && st.Step() == SQLITE_ROW;
  }
  if (!ok) {
    CloseStore(s);
    return nullptr;
  }
  return s;
}

// A read connection for this thread: the kept one while it is free and the
// file is unchanged since it was opened (same device, inode, size and write
// time), else a fresh one, which checks again that the file is a user
// store (kept when the slot is free).
UserStore* OpenReader(const std::string& path) {
  osf::FileStamp stamp;
  if (!osf::StampFile(path, stamp)) return nullptr;
  UserStore* kept = t_reader.get();
  if (kept && !kept->inUse) {
    if (kept->path == path && kept->stamp == stamp) {
      kept->inUse = true;
      kept->lastIndex = -1;
      return kept;
    }
    t_reader.reset();
    kept = nullptr;
  }
  UserStore* s = OpenStore(path, false);
  if (s == nullptr || kept != nullptr) return s;  // the slot is busy: an ordinary handle
  s->kept = true;
  s->inUse = true;
  s->path = path;
  s->stamp = stamp;
  t_reader.reset(s);
  return s;
}

// ---- change generation

std::string GenerationPath() { return DataHome() + "PRIVATE/SMSUSERS.GEN"; }

struct GenerationMap {
  std::string path;
  std::atomic<uint64_t>* value = nullptr;
  bool writable = false;
  uint64_t serial = 0;  // this process's count of mappings made
};

// Maps the counter file of path (made when missing). Mappings are never
// undone: another thread may still read through one.
GenerationMap* MapGeneration(const std::string& path) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<GenerationMap>> made;
  static GenerationMap* current = nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (current && current->path == path) return current;
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);  // makes the folder
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  struct stat st;
  bool sized = ::fstat(fd, &st) == 0 &&
               (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) ||
                (writable && ::ftruncate(fd, sizeof(uint64_t)) == 0));
  void* p = sized ? ::mmap(nullptr, sizeof(uint64_t), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  if (p == MAP_FAILED) return nullptr;
  made.push_back(std::make_unique<GenerationMap>());
  GenerationMap* m = made.back().get();
  m->path = path;
  m->value = static_cast<std::atomic<uint64_t>*>(p);
  m->writable = writable;
  m->serial = made.size();
  current = m;
  return m;
}

GenerationMap* Generation() {
  thread_local GenerationMap* mine = nullptr;
  std::string path = GenerationPath();
  if (mine == nullptr || mine->path != path) mine = MapGeneration(path);
  return mine;
}

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the shared counter needs lock-free atomics");

}  // namespace

uint64_t SMSUserStoreGeneration() {
  GenerationMap* m = Generation();
  // The mapping's serial in the top bits: counters of two data folders
  // (tests switch folders) never give the same generation.
  if (m) return (m->serial << 48) + m->value->load(std::memory_order_acquire);
  // No counter to watch: a value that never repeats, so no copy is trusted.
  static std::atomic<uint64_t> unseen{1ull << 63};
  return unseen.fetch_add(1);
}

void SMSBumpUserStoreGeneration() {
  GenerationMap* m = Generation();
  if (m && m->writable) m->value->fetch_add(1, std::memory_order_acq_rel);
}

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
  UserStore* s = writable ? OpenStore(path, true) : OpenReader(path);
  if (s == nullptr) return 0;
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
  if (!s->find && sqlite3_prepare_v3(s->db, "SELECT Record FROM SMSUsers WHERE NameKey = ?1", -1,
                                     SQLITE_PREPARE_PERSISTENT, &s->find, nullptr) != SQLITE_OK) {
    s->find = nullptr;
    return 0;
  }
  std::string key = KeyOf(userName);
  int found = 0;
  if (sqlite3_bind_text(s->find, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) == SQLITE_OK &&
      sqlite3_step(s->find) == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(s->find, 0);
    if (blob && sqlite3_column_bytes(s->find, 0) == static_cast<int>(sizeof(*rec))) {
      memcpy(rec, blob, sizeof(*rec));
      rec->userName[kNameMax] = '\0';
      found = 1;
    }
  }
  // Never left active: an active statement would hold a read lock.
  sqlite3_reset(s->find);
  sqlite3_clear_bindings(s->find);
  return found;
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
  if (st.Step() != SQLITE_DONE) return 0;
  SMSBumpUserStoreGeneration();
  return 1;
}

int SMSDeleteUser(SMSUserHandle handle, const char* userName) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr || userName == nullptr || !s->writable) return 0;
  Statement st(s->db, "DELETE FROM SMSUsers WHERE NameKey = ?1");
  if (!st.Ok() || !st.BindText(1, KeyOf(userName))) return 0;
  s->lastIndex = -1;
  if (st.Step() != SQLITE_DONE || sqlite3_changes(s->db) == 0) return 0;
  SMSBumpUserStoreGeneration();
  return 1;
}

int SMSGetRecordCount(SMSUserHandle handle) {
  auto* s = static_cast<UserStore*>(handle);
  if (s == nullptr) return 0;
  Statement st(s->db, "SELECT count(*) FROM SMSUsers");
  if (!st.Ok() || st.Step() != SQLITE_ROW) return 0;
  return sqlite3_column_int(st.get(), 0);
}

void SMSCloseUserFile(SMSUserHandle handle) {
  auto* s = static_cast<UserStore*>(handle);
  if (s != nullptr && s->kept) {
    s->inUse = false;  // its thread keeps it open for the next open
    return;
  }
  CloseStore(s);
}
