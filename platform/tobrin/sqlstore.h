// sqlstore: what the Tobrin stores share: opening a SQLite database with the
// store's settings, statements with RAII, copying results out, folders.
//
// Contract: OpenStore opens (creating when asked, with its folder) a
// database in WAL mode with synchronous=NORMAL (no flush to the platter
// per message; a crash of the program loses nothing committed), a 5 s busy
// time-out for other processes, and runs the schema text. Every store
// serialises its calls with StoreLock().
// Callers hold it with StoreGuard. Null texts count as empty.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>

namespace tobrin {

using StoreMutex = std::timed_mutex;
StoreMutex& StoreLock();
using StoreGuard = std::lock_guard<StoreMutex>;

// Null on failure.
sqlite3* OpenStore(const std::string& path, const char* schema, bool create);
void CloseStore(sqlite3*& db);
// Runs SQL without results; true on success.
bool Exec(sqlite3* db, const char* sql);

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, const char* text);
  Statement& Bind(int index, long long value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  std::string Text(int column) const;
  long long Int(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Copies text into out (size bytes), cut and NUL-terminated; null out skipped.
void CopyOut(char* out, size_t size, const std::string& text);
const char* OrEmpty(const char* text);
std::string PrivateDataDir();
time_t Now();
// Closes the stores of the private data folder (they reopen on next use).
// Caller holds StoreLock().
void CloseSmallStoresLocked();

}  // namespace tobrin
