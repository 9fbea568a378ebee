// SMSC message-id store of Tobrin: one database per connection and day in
// the message-id tracking folder (see tobrin.h).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/sqlstore.h"
#include "platform/tobrin/tobrin.h"

namespace tobrin {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS msgid(smscid TEXT PRIMARY KEY, localid TEXT NOT NULL, "
    "account TEXT NOT NULL, sender TEXT NOT NULL, recipient TEXT NOT NULL, stored INTEGER NOT NULL)";
constexpr uint64_t kFolderCacheMs = 60000;

// An open day database; dev/ino tell whether the path still names the file
// we opened (the integrity check renames a damaged one away).
struct DayDb {
  sqlite3* db = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  bool inBatch = false;
  sqlite3_stmt* insert = nullptr;  // prepared on first use
};

constexpr const char* kInsertSql =
    "INSERT OR REPLACE INTO msgid(smscid, localid, account, sender, recipient, stored) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";

// The day database the last add of a connection went to: its folder
// lookup is trusted for a second; that the path still names the open file
// is checked at every add outside a batch.
struct LastAdd {
  std::string connection;
  std::string today;
  std::string path;
  uint64_t checkedAtMs = 0;
};
constexpr uint64_t kLastAddTrustMs = 1000;
LastAdd g_lastAdd;

std::map<std::string, DayDb> g_open;                 // by path
std::map<std::string, std::string> g_batches;        // connection key -> path in a batch
std::string g_trackingDir;
uint64_t g_trackingReadAt = 0;
bool g_trackingKnown = false;

std::string LowerKey(const char* text) {
  std::string s = OrEmpty(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A connection name made safe as one folder name.
std::string FolderName(const char* connection) {
  std::string s = OrEmpty(connection);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|')
      c = '-';
  if (s.empty() || s == "." || s == "..") s = "_" + s;
  return s;
}

std::string TrackingDir() {
  uint64_t now = MonotonicMs();
  if (!g_trackingKnown || now - g_trackingReadAt > kFolderCacheMs) {
    char buf[MAX_PATH + 1] = {0};
    SMSIniGetProfileString("KORVEL", "MessageIDTrackingDir", "", buf, sizeof buf);
    std::string dir = buf;
    if (dir.empty()) {
      char data[4096] = {0};
      GetProgramDataDirectory(data);
      std::string base = osf::WithSlash(data);
      dir = osf::FindFileNoCase(base, "SMPPData");
      if (dir.empty()) dir = base + "SMPPData";
    }
    g_trackingDir = osf::WithSlash(dir);
    g_trackingReadAt = now;
    g_trackingKnown = true;
  }
  return g_trackingDir;
}

std::string ConnectionDir(const char* connection, bool create) {
  std::string base = TrackingDir();
  std::string name = FolderName(connection);
  std::string dir = osf::FindFileNoCase(base, name);
  if (dir.empty()) {
    dir = base + name;
    if (create) osf::MakeDirs(dir);
  }
  return osf::WithSlash(dir);
}

std::string TodayName() {
  SystemTime t;
  GetLocalSystemTime(t);
  char name[32];
  std::snprintf(name, sizeof name, "%04u%02u%02u.DB", t.year, t.month, t.day);
  return name;
}

void CloseDay(std::map<std::string, DayDb>::iterator it) {
  if (it->second.inBatch) Exec(it->second.db, "COMMIT");
  sqlite3_finalize(it->second.insert);
  sqlite3_close(it->second.db);
  if (g_lastAdd.path == it->first) g_lastAdd = LastAdd{};
  g_open.erase(it);
}

// The open database at path, opening it (creating it when asked). Null when
// it cannot be had.
sqlite3* DayDatabase(const std::string& path, bool create) {
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  auto it = g_open.find(path);
  if (it != g_open.end()) {
    if (exists && st.st_dev == it->second.dev && st.st_ino == it->second.ino) return it->second.db;
    CloseDay(it);  // renamed or deleted under us
  }
  if (!exists && !create) return nullptr;
  sqlite3* db = OpenStore(path, kSchema, create);
  if (!db) return nullptr;
  if (::stat(path.c_str(), &st) != 0) {
    sqlite3_close(db);
    return nullptr;
  }
  DayDb d;
  d.db = db;
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  g_open[path] = d;
  return db;
}

// The connection's day databases, newest first.
std::vector<std::string> DayFiles(const char* connection) {
  std::string dir = ConnectionDir(connection, false);
  std::vector<std::string> names = osf::ListFolderNoCase(dir, "*.DB");
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a > b; });
  std::vector<std::string> paths;
  for (auto& n : names) paths.push_back(dir + n);
  return paths;
}

struct Found {
  std::string localId, account, sender, recipient;
  long long stored = 0;
};

bool Lookup(const char* connection, const char* smscId, size_t maxDays, Found& f) {
  if (!smscId || !*smscId) return false;
  std::vector<std::string> files = DayFiles(connection);
  if (files.size() > maxDays) files.resize(maxDays);
  for (auto& path : files) {
    sqlite3* db = DayDatabase(path, false);
    if (!db) continue;
    Statement q(db, "SELECT localid, account, sender, recipient, stored FROM msgid WHERE smscid=?1");
    if (q.Bind(1, smscId).Step() == SQLITE_ROW) {
      f.localId = q.Text(0);
      f.account = q.Text(1);
      f.sender = q.Text(2);
      f.recipient = q.Text(3);
      f.stored = q.Int(4);
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace tobrin

using namespace tobrin;

extern "C" {

int sqlSMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                        const char* account, const char* sender, const char* recipient) {
  if (!smscMessageId || !*smscMessageId) return 0;
  StoreGuard hold(StoreLock());
  std::string today = TodayName();
  uint64_t now = MonotonicMs();
  DayDb* day = nullptr;
  if (g_lastAdd.connection == OrEmpty(connection) && g_lastAdd.today == today &&
      now - g_lastAdd.checkedAtMs < kLastAddTrustMs) {
    auto it = g_open.find(g_lastAdd.path);
    struct stat st;
    // Within a batch the transaction holds the file the batch began on
    // (looked at then): its adds go there whatever the path names now.
    if (it != g_open.end() &&
        (it->second.inBatch || (::stat(g_lastAdd.path.c_str(), &st) == 0 && st.st_dev == it->second.dev &&
                                st.st_ino == it->second.ino)))
      day = &it->second;
  }
  if (!day) {
    std::string path = ConnectionDir(connection, true) + today;
    if (!DayDatabase(path, true)) return 0;
    day = &g_open[path];
    g_lastAdd = LastAdd{OrEmpty(connection), today, path, now};
  }
  if (!day->insert && sqlite3_prepare_v2(day->db, kInsertSql, -1, &day->insert, nullptr) != SQLITE_OK) {
    sqlite3_finalize(day->insert);
    day->insert = nullptr;
    return 0;
  }
  sqlite3_stmt* ins = day->insert;
  sqlite3_reset(ins);
  sqlite3_clear_bindings(ins);
  const char* texts[5] = {smscMessageId, localMessageId, account, sender, recipient};
  for (int i = 0; i < 5; ++i) sqlite3_bind_text(ins, i + 1, OrEmpty(texts[i]), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(ins, 6, static_cast<sqlite3_int64>(Now()));
  int rc = sqlite3_step(ins);
  sqlite3_reset(ins);
  return rc == SQLITE_DONE ? 1 : 0;
}

int sqlSMSCMessageIdGet2(const char* connection, const char* smscMessageId, char* localMessageId,
                         char* account, char* recipient, char* sender, time_t* storedTime) {
  CopyOut(localMessageId, kSqlIdSize, "");
  CopyOut(account, kSqlTextSize, "");
  CopyOut(recipient, kSqlTextSize, "");
  CopyOut(sender, kSqlTextSize, "");
  if (storedTime) *storedTime = 0;
  StoreGuard hold(StoreLock());
  Found f;
  if (!Lookup(connection, smscMessageId, static_cast<size_t>(-1), f)) return 0;
  CopyOut(localMessageId, kSqlIdSize, f.localId);
  CopyOut(account, kSqlTextSize, f.account);
  CopyOut(recipient, kSqlTextSize, f.recipient);
  CopyOut(sender, kSqlTextSize, f.sender);
  if (storedTime) *storedTime = static_cast<time_t>(f.stored);
  return 1;
}

int sqlSMSCMessageIdGetQuick(const char* connection, const char* smscMessageId, char* localMessageId) {
  CopyOut(localMessageId, kSqlIdSize, "");
  StoreGuard hold(StoreLock());
  Found f;
  if (!Lookup(connection, smscMessageId, 2, f)) return 0;  // today and the day before
  CopyOut(localMessageId, kSqlIdSize, f.localId);
  return 1;
}

void sqlSMSCMessageIdCloseAll(void) {
  // Also called on the way out of a crash, possibly from a thread that holds
  // the lock: then leave the stores to the process exit (what each add
  // committed is safe in the write-ahead log).
  std::unique_lock<StoreMutex> hold(StoreLock(), std::defer_lock);
  if (!hold.try_lock_for(std::chrono::seconds(2))) return;
  while (!g_open.empty()) CloseDay(g_open.begin());
  CloseSmallStoresLocked();
  g_batches.clear();
  g_trackingKnown = false;
}

int sqlSMSCMessageIdAddBegin(const char* connection) {
  StoreGuard hold(StoreLock());
  std::string key = LowerKey(connection);
  if (g_batches.count(key)) return 1;
  std::string path = ConnectionDir(connection, true) + TodayName();
  sqlite3* db = DayDatabase(path, true);
  if (!db) return 0;
  DayDb& d = g_open[path];
  if (!d.inBatch) {
    if (!Exec(db, "BEGIN")) return 0;
    d.inBatch = true;
  }
  g_batches[key] = path;
  return 1;
}

int sqlSMSCMessageIdAddEnd(const char* connection) {
  StoreGuard hold(StoreLock());
  auto b = g_batches.find(LowerKey(connection));
  if (b == g_batches.end()) return 1;
  std::string path = b->second;
  g_batches.erase(b);
  for (auto& other : g_batches)
    if (other.second == path) return 1;  // another batch still uses the transaction
  auto it = g_open.find(path);
  if (it == g_open.end() || !it->second.inBatch) return 1;
  it->second.inBatch = false;
  return Exec(it->second.db, "COMMIT") ? 1 : 0;
}

int sqlSMSCMessageIdYield(const char* connection) {
  StoreGuard hold(StoreLock());
  auto b = g_batches.find(LowerKey(connection));
  if (b == g_batches.end()) return 1;
  auto it = g_open.find(b->second);
  if (it == g_open.end() || !it->second.inBatch) return 1;
  bool ok = Exec(it->second.db, "COMMIT");
  it->second.inBatch = Exec(it->second.db, "BEGIN");
  return ok ? 1 : 0;
}

int sqlTestDatabaseOK(const char* path) {
  if (!path || !*path) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_busy_timeout(db, 5000);
  int result = 0;
  {
    Statement check(db, "PRAGMA integrity_check(1)");
    int rc = check.Ok() ? check.Step() : sqlite3_errcode(db);
    if (rc == SQLITE_ROW)
      result = check.Text(0) == "ok" ? 1 : 0;
    else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
      result = 1;  // in use and unreadable for now: not a reason to call it damaged
  }
  sqlite3_close(db);
  return result;
}

}  // extern "C"
