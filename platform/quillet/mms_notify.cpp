// The MMS notification store of Quillet: which content locations a
// connection has already queued, so that a notification sent twice is
// fetched once. A SQLite database, <PrivateData>MMSNOTIFY.DB, one row per
// (connection, location) with the time it was added; rows older than 30
// days are dropped when a new one is added.
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "platform/quillet/quillet.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr long kKeepSeconds = 30L * 24 * 3600;

class Store {
 public:
  Store() {
    char dir[MAX_PATH];
    GetPrivateDataDirectory(dir);
    std::string path = std::string(dir) + "MMSNOTIFY.DB";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS Notifications (Connection TEXT NOT NULL, Location TEXT NOT NULL,"
                     " Added INTEGER NOT NULL, PRIMARY KEY (Connection, Location))",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Store() { sqlite3_close(db_); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs sql with the two texts (and the time) bound; the step's result.
  int Run(const char* sql, const char* connection, const char* location, bool withTime, bool& row) {
    row = false;
    if (!db_) return SQLITE_ERROR;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    sqlite3_bind_text(st, 1, connection ? connection : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, location ? location : "", -1, SQLITE_TRANSIENT);
    if (withTime) sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(time(nullptr)));
    int rc = sqlite3_step(st);
    row = rc == SQLITE_ROW;
    sqlite3_finalize(st);
    return rc;
  }
  void DropOld() {
    if (!db_) return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "DELETE FROM Notifications WHERE Added < ?1", -1, &st, nullptr) != SQLITE_OK) return;
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(time(nullptr) - kKeepSeconds));
    sqlite3_step(st);
    sqlite3_finalize(st);
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

int MMSNotificationExist(const char* connection, const char* location) {
  Store store;
  bool row = false;
  store.Run("SELECT 1 FROM Notifications WHERE Connection = ?1 AND Location = ?2", connection, location, false, row);
  return row ? 1 : 0;
}

int MMSNotificationAdd(const char* connection, const char* location) {
  Store store;
  store.DropOld();
  bool row = false;
  int rc = store.Run("INSERT OR REPLACE INTO Notifications (Connection, Location, Added) VALUES (?1, ?2, ?3)",
                     connection, location, true, row);
  return rc == SQLITE_DONE ? 1 : 0;
}
