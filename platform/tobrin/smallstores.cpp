// The small Tobrin stores in the private data folder: SAR references, short
// URLs, e-mail conversation tracking and the MMS id stores (see tobrin.h).
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/tobrin/sqlstore.h"
#include "platform/tobrin/tobrin.h"

namespace tobrin {
namespace {

// A store kept open for the life of the process, reopened when it fails.
struct Store {
  Store(const char* file, const char* sql) : fileName(file), schema(sql) {}
  const char* fileName;
  const char* schema;
  sqlite3* db = nullptr;
  std::string path;
  time_t lastCleanUp = 0;
};

Store g_sar{"SARIDS.DB",
            "CREATE TABLE IF NOT EXISTS sar(account TEXT NOT NULL COLLATE NOCASE, recipient TEXT NOT NULL, "
            "ref INTEGER NOT NULL, count INTEGER NOT NULL, number INTEGER NOT NULL, newref INTEGER NOT NULL, "
            "created INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS sar_key ON sar(account, recipient, ref, count);"
            "CREATE INDEX IF NOT EXISTS sar_created ON sar(created)"};
Store g_shortUrl{"SHORTURL.DB",
                 "CREATE TABLE IF NOT EXISTS shorturl(code TEXT PRIMARY KEY, path TEXT NOT NULL, "
                 "created INTEGER NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS shorturl_created ON shorturl(created)"};
Store g_email{"EMAILTRACK.DB",
              "CREATE TABLE IF NOT EXISTS emailtrack(sender TEXT NOT NULL COLLATE NOCASE, "
              "recipient TEXT NOT NULL COLLATE NOCASE, email TEXT NOT NULL, subject TEXT NOT NULL, "
              "created INTEGER NOT NULL, PRIMARY KEY(sender, recipient));"
              "CREATE INDEX IF NOT EXISTS emailtrack_created ON emailtrack(created)"};
// Where a local MMS came from (its sender and the route or account), and the
// local id of a message that a route's peer knows by its own id.
Store g_mmsIds{"MMSIDS.DB",
               "CREATE TABLE IF NOT EXISTS mmslocal(id TEXT PRIMARY KEY, address TEXT NOT NULL, "
               "route TEXT NOT NULL, created INTEGER NOT NULL);"
               "CREATE INDEX IF NOT EXISTS mmslocal_created ON mmslocal(created);"
               "CREATE TABLE IF NOT EXISTS mmsremote(remote TEXT PRIMARY KEY, local TEXT NOT NULL, "
               "created INTEGER NOT NULL);"
               "CREATE INDEX IF NOT EXISTS mmsremote_created ON mmsremote(created)"};

// Segments of one message arrive within this time of each other.
constexpr time_t kSarGroupSeconds = 24 * 3600;
constexpr time_t kSarKeepSeconds = 2 * 24 * 3600;
constexpr time_t kEMailKeepSeconds = 90 * 24 * 3600;
// Reports of an MMS come within its expiry (days, a few weeks at most).
constexpr time_t kMMSIdKeepSeconds = static_cast<time_t>(kMMSIdKeepDays) * 24 * 3600;
constexpr size_t kMaxCodeLength = 20;

// The store's database for the current private data folder. Caller holds
// StoreLock().
sqlite3* Open(Store& s) {
  std::string path = PrivateDataDir() + s.fileName;
  if (s.db && path != s.path) CloseStore(s.db);  // the data folder moved (tests)
  if (!s.db) {
    s.db = OpenStore(path, s.schema, true);
    s.path = path;
  }
  return s.db;
}

// Runs the clean-up statements at most once an hour.
void HourlyCleanUp(Store& s, std::initializer_list<const char*> sqls, time_t keepSeconds) {
  time_t now = Now();
  if (now - s.lastCleanUp < 3600) return;
  s.lastCleanUp = now;
  for (const char* sql : sqls) {
    Statement del(s.db, sql);
    del.Bind(1, static_cast<long long>(now - keepSeconds)).Step();
  }
}

void MMSIdCleanUp() {
  HourlyCleanUp(g_mmsIds, {"DELETE FROM mmslocal WHERE created<?1", "DELETE FROM mmsremote WHERE created<?1"},
                kMMSIdKeepSeconds);
}

}  // namespace

void CloseSmallStoresLocked() {
  for (Store* s : {&g_sar, &g_shortUrl, &g_email, &g_mmsIds}) CloseStore(s->db);
}

}  // namespace tobrin

using namespace tobrin;

extern "C" {

int sqlSARIDGet(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned* outReference) {
  if (outReference) *outReference = 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_sar);
  if (!db) return 0;
  Statement q(db,
              "SELECT newref FROM sar WHERE account=?1 AND recipient=?2 AND ref=?3 AND count=?4 "
              "AND created>=?5 ORDER BY created DESC, rowid DESC LIMIT 1");
  q.Bind(1, account).Bind(2, recipient).Bind(3, static_cast<long long>(reference));
  q.Bind(4, static_cast<long long>(count)).Bind(5, static_cast<long long>(Now() - kSarGroupSeconds));
  if (q.Step() != SQLITE_ROW) return 0;
  long long group = q.Int(0);
  // A group that already has this segment number belongs to an earlier
  // message that reused the client's reference.
  Statement dup(db,
                "SELECT 1 FROM sar WHERE account=?1 AND recipient=?2 AND ref=?3 AND count=?4 "
                "AND newref=?5 AND number=?6");
  dup.Bind(1, account).Bind(2, recipient).Bind(3, static_cast<long long>(reference));
  dup.Bind(4, static_cast<long long>(count)).Bind(5, group).Bind(6, static_cast<long long>(number));
  if (dup.Step() == SQLITE_ROW) return 0;
  if (outReference) *outReference = static_cast<unsigned>(group);
  return 1;
}

int sqlSARIDAdd(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned newReference) {
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_sar);
  if (!db) return 0;
  HourlyCleanUp(g_sar, {"DELETE FROM sar WHERE created<?1"}, kSarKeepSeconds);
  Statement ins(db,
                "INSERT INTO sar(account, recipient, ref, count, number, newref, created) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ins.Bind(1, account).Bind(2, recipient).Bind(3, static_cast<long long>(reference));
  ins.Bind(4, static_cast<long long>(count)).Bind(5, static_cast<long long>(number));
  ins.Bind(6, static_cast<long long>(newReference)).Bind(7, static_cast<long long>(Now()));
  return ins.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlShortURLAdd(const char* code, const char* path) {
  std::string c = OrEmpty(code), p = OrEmpty(path);
  if (c.empty() || c.size() > kMaxCodeLength || p.empty() || p.size() >= kSqlShortURLPathSize) return 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_shortUrl);
  if (!db) return 0;
  Statement ins(db, "INSERT INTO shorturl(code, path, created) VALUES(?1, ?2, ?3)");
  ins.Bind(1, c.c_str()).Bind(2, p.c_str()).Bind(3, static_cast<long long>(Now()));
  return ins.Step() == SQLITE_DONE ? 1 : 0;  // a code in use is refused
}

int sqlShortURLGet(const char* code, char* pathOut) {
  CopyOut(pathOut, kSqlShortURLPathSize, "");
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_shortUrl);
  if (!db) return 0;
  Statement q(db, "SELECT path FROM shorturl WHERE code=?1");
  if (q.Bind(1, code).Step() != SQLITE_ROW) return 0;
  CopyOut(pathOut, kSqlShortURLPathSize, q.Text(0));
  return 1;
}

int sqlShortURLCleanUp(void) {
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_shortUrl);
  if (!db) return 0;
  Statement del(db, "DELETE FROM shorturl WHERE created<?1");
  del.Bind(1, static_cast<long long>(Now() - static_cast<time_t>(kShortURLKeepDays) * 86400));
  return del.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlSMSEMailTrackAdd(const char* sender, const char* recipient, const char* email, const char* subject) {
  if (!email || !*email) return 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_email);
  if (!db) return 0;
  HourlyCleanUp(g_email, {"DELETE FROM emailtrack WHERE created<?1"}, kEMailKeepSeconds);
  Statement ins(db,
                "INSERT OR REPLACE INTO emailtrack(sender, recipient, email, subject, created) "
                "VALUES(?1, ?2, ?3, ?4, ?5)");
  ins.Bind(1, sender).Bind(2, recipient).Bind(3, email).Bind(4, subject);
  ins.Bind(5, static_cast<long long>(Now()));
  return ins.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlSMSEMailTrackGet(const char* sender, const char* recipient, char* emailOut, char* subjectOut,
                        time_t* storedTime) {
  CopyOut(emailOut, kSqlTextSize, "");
  CopyOut(subjectOut, kSqlTextSize, "");
  if (storedTime) *storedTime = 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_email);
  if (!db) return 0;
  Statement q(db, "SELECT email, subject, created FROM emailtrack WHERE sender=?1 AND recipient=?2");
  if (q.Bind(1, sender).Bind(2, recipient).Step() != SQLITE_ROW) return 0;
  CopyOut(emailOut, kSqlTextSize, q.Text(0));
  CopyOut(subjectOut, kSqlTextSize, q.Text(1));
  if (storedTime) *storedTime = static_cast<time_t>(q.Int(2));
  return 1;
}

// An id that would not fit the callers' buffers could never be asked for
// whole; it is refused rather than stored under a name nobody finds.
int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* route) {
  std::string id = OrEmpty(messageId);
  if (id.empty() || id.size() >= kSqlTextSize) return 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_mmsIds);
  if (!db) return 0;
  MMSIdCleanUp();
  Statement ins(db, "INSERT OR REPLACE INTO mmslocal(id, address, route, created) VALUES(?1, ?2, ?3, ?4)");
  ins.Bind(1, id.c_str()).Bind(2, sender).Bind(3, route).Bind(4, static_cast<long long>(Now()));
  return ins.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlMMSLocalIDGet(const char* messageId, char* addressOut, char* routeOut) {
  CopyOut(addressOut, kSqlTextSize, "");
  CopyOut(routeOut, kSqlTextSize, "");
  if (!messageId || !*messageId) return 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_mmsIds);
  if (!db) return 0;
  Statement q(db, "SELECT address, route FROM mmslocal WHERE id=?1");
  if (q.Bind(1, messageId).Step() != SQLITE_ROW) return 0;
  CopyOut(addressOut, kSqlTextSize, q.Text(0));
  CopyOut(routeOut, kSqlTextSize, q.Text(1));
  return 1;
}

int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId) {
  std::string remote = OrEmpty(remoteId), local = OrEmpty(localId);
  if (remote.empty() || local.empty() || remote.size() >= kSqlTextSize || local.size() >= kSqlTextSize) return 0;
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_mmsIds);
  if (!db) return 0;
  MMSIdCleanUp();
  Statement ins(db, "INSERT OR REPLACE INTO mmsremote(remote, local, created) VALUES(?1, ?2, ?3)");
  ins.Bind(1, remote.c_str()).Bind(2, local.c_str()).Bind(3, static_cast<long long>(Now()));
  return ins.Step() == SQLITE_DONE ? 1 : 0;
}

// The buffer holds the remote id on entry and, when it is known, the local
// id on return (else it is left as it was).
int sqlMMSRemoteIDGet(char* idInOut) {
  if (!idInOut || !*idInOut) return 0;
  std::string remote(idInOut, strnlen(idInOut, kSqlTextSize - 1));
  StoreGuard hold(StoreLock());
  sqlite3* db = Open(g_mmsIds);
  if (!db) return 0;
  Statement q(db, "SELECT local FROM mmsremote WHERE remote=?1");
  if (q.Bind(1, remote.c_str()).Step() != SQLITE_ROW) return 0;
  CopyOut(idInOut, kSqlTextSize, q.Text(0));
  return 1;
}

}  // extern "C"
