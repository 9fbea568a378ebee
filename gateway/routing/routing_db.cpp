// routing_db: the routing database (see routing_db.h).
#include "gateway/routing/routing_db.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "gateway/routing/hash_table.h"
#include "platform/base/spin_lock.h"

namespace gw {

namespace {

// Readers (look-ups, counts) share it; anything that changes the table or
// replaces it holds it alone. Every hold is a look-up or an insert, and
// every request thread adds: waiters spin a little before they sleep.
std::shared_mutex g_tableLock;
HashTable* g_table = nullptr;  // guarded by g_tableLock

HashTable* CreateRoutingTable() { return HashTableCreate(kRoutingDbMinimum, HashStringKey, EqualStringKeysNoCase); }

// The table's hash of key, worked out before the lock is taken.
uint32_t KeyHash(const char* key) { return HashMix(HashStringKey(key)); }

// Puts next in place of the table and frees the old one.
void ReplaceTable(HashTable* next) {
  HashTable* old;
  {
    platform::SpinningLock<std::shared_mutex> hold(g_tableLock);
    old = g_table;
    g_table = next;
  }
  HashTableDestroy(old, true);
}

}  // namespace

void RoutingDbInit() {
  HashTable* fresh = CreateRoutingTable();
  {
    platform::SpinningLock<std::shared_mutex> hold(g_tableLock);
    if (!g_table) std::swap(g_table, fresh);
  }
  HashTableDestroy(fresh, true);
}

bool RoutingDbAdd(const char* key, const char* value) {
  if (!key || !value) return false;
  char* keyCopy = strdup(key);
  char* valueCopy = strdup(value);
  bool inserted = false;
  if (keyCopy && valueCopy) {
    uint32_t hash = KeyHash(key);
    platform::SpinningLock<std::shared_mutex> hold(g_tableLock);
    inserted = g_table && !HashTableSearchHashed(g_table, key, hash) &&
               HashTableInsertHashed(g_table, keyCopy, valueCopy, hash);
  }
  if (!inserted) {
    free(keyCopy);
    free(valueCopy);
  }
  return inserted;
}

namespace {

// Under the lock, shared: whether key is present, its value copied out.
bool CopyOutLocked(const char* key, uint32_t hash, std::string* value) {
  const char* found = HashTableSearchHashed(g_table, key, hash);
  if (value) value->assign(found ? found : "");
  return found != nullptr;
}

}  // namespace

bool RoutingDbLookup(const char* key, std::string* value) {
  if (!key) return false;
  uint32_t hash = KeyHash(key);
  platform::SpinningSharedLock<std::shared_mutex> hold(g_tableLock);
  return CopyOutLocked(key, hash, value);
}

RoutingDbTry RoutingDbTryLookup(const char* key, std::string* value) {
  if (!key) return RoutingDbTry::kAbsent;
  uint32_t hash = KeyHash(key);
  if (!platform::TrySpinning([] { return g_tableLock.try_lock_shared(); })) return RoutingDbTry::kBusy;
  std::shared_lock<std::shared_mutex> hold(g_tableLock, std::adopt_lock);
  return CopyOutLocked(key, hash, value) ? RoutingDbTry::kFound : RoutingDbTry::kAbsent;
}

void RoutingDbWhileHeldForTests(const std::function<void()>& fn) {
  std::lock_guard<std::shared_mutex> hold(g_tableLock);
  fn();
}

bool RoutingDbRemove(const char* key) {
  if (!key) return false;
  uint32_t hash = KeyHash(key);
  char* value;
  {
    platform::SpinningLock<std::shared_mutex> hold(g_tableLock);
    value = HashTableRemoveHashed(g_table, key, hash);
  }
  free(value);
  return value != nullptr;
}

void RoutingDbRemoveAll(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::vector<uint32_t> hashes;
  hashes.reserve(keys.size());
  for (const std::string& key : keys) hashes.push_back(KeyHash(key.c_str()));
  std::vector<char*> values;
  values.reserve(keys.size());
  {
    platform::SpinningLock<std::shared_mutex> hold(g_tableLock);
    for (size_t i = 0; i < keys.size(); ++i)
      values.push_back(HashTableRemoveHashed(g_table, keys[i].c_str(), hashes[i]));
  }
  for (char* value : values) free(value);
}

// Readers hold copies, not pointers into the table, so the old table can
// go at once: no grace pause is needed.
void RoutingDbReset() {
  // Without a fresh table the database stays empty rather than stale: adds
  // fail and the route cache decides afresh.
  ReplaceTable(CreateRoutingTable());
}

uint32_t RoutingDbCount() {
  platform::SpinningSharedLock<std::shared_mutex> hold(g_tableLock);
  return HashTableCount(g_table);
}

uint32_t RoutingDbBucketCount() {
  platform::SpinningSharedLock<std::shared_mutex> hold(g_tableLock);
  return g_table ? g_table->size : 0;
}

void RoutingDbFree() { ReplaceTable(nullptr); }

}  // namespace gw
