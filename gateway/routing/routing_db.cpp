// routing_db: the routing database (see routing_db.h).
#include "gateway/routing/routing_db.h"

#include <cstdlib>
#include <cstring>

#include "gateway/routing/hash_table.h"
#include "platform/base/events.h"

namespace gw {

namespace {

CriticalSection g_outerLock;
CriticalSection g_innerLock;
HashTable* g_table = nullptr;  // guarded by g_innerLock

HashTable* CreateRoutingTable() { return HashTableCreate(kRoutingDbMinimum, HashStringKey, EqualStringKeysNoCase); }

// Puts next in place of the table (under both locks) and frees the old one.
void ReplaceTable(HashTable* next) {
  HashTable* old;
  {
    CSLock outer(g_outerLock);
    CSLock inner(g_innerLock);
    old = g_table;
    g_table = next;
  }
  HashTableDestroy(old, true);
}

}  // namespace

void RoutingDbInit() {
  CSLock outer(g_outerLock);
  CSLock inner(g_innerLock);
  if (!g_table) g_table = CreateRoutingTable();
}

bool RoutingDbAdd(const char* key, const char* value) {
  if (!key || !value) return false;
  char* keyCopy = strdup(key);
  char* valueCopy = strdup(value);
  bool inserted = false;
  if (keyCopy && valueCopy) {
    CSLock outer(g_outerLock);
    if (!RoutingDbLookup(key, nullptr)) {
      CSLock inner(g_innerLock);
      inserted = g_table && HashTableInsert(g_table, keyCopy, valueCopy);
    }
  }
  if (!inserted) {
    free(keyCopy);
    free(valueCopy);
  }
  return inserted;
}

bool RoutingDbLookup(const char* key, std::string* value) {
  if (!key) return false;
  CSLock inner(g_innerLock);
  const char* found = HashTableSearch(g_table, key);
  if (value) value->assign(found ? found : "");
  return found != nullptr;
}

bool RoutingDbRemove(const char* key) {
  if (!key) return false;
  char* value;
  {
    CSLock inner(g_innerLock);
    value = HashTableRemove(g_table, key);
  }
  free(value);
  return value != nullptr;
}

// Readers hold copies, not pointers into the table, so the old table can
// go at once: no grace pause is needed.
void RoutingDbReset() {
  // Without a fresh table the database stays empty rather than stale: adds
  // fail and the route cache decides afresh.
  ReplaceTable(CreateRoutingTable());
}

uint32_t RoutingDbCount() {
  CSLock inner(g_innerLock);
  return HashTableCount(g_table);
}

uint32_t RoutingDbBucketCount() {
  CSLock inner(g_innerLock);
  return g_table ? g_table->size : 0;
}

void RoutingDbFree() { ReplaceTable(nullptr); }

}  // namespace gw
