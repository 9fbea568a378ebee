// routing_db: the routing database, queued message file name -> routes.
//
// Contract:
//  - Keys are queue file names relative to the outbound queue folder, used
//    exactly as stored (the hash is case-sensitive, equality is not, so
//    two spellings of one name are two keys that never meet). Values are
//    the route cache's texts: "*=" and one route name, or route names
//    separated by TAB.
//  - RoutingDbAdd never replaces an existing value: it returns false for a
//    key already present (or when memory fails) and true when it inserted.
//  - RoutingDbLookup copies the value out under the lock, so no caller
//    holds a pointer into the table; a concurrent remove or reset cannot
//    pull a value out from under a reader.
//  - One reader-writer lock guards the table: look-ups and counts share
//    it, so the senders' look-ups run side by side; Add (look-up-then-
//    insert, atomic against other adds and a reset), Remove, RemoveAll,
//    Reset and Free hold it alone. Keys are hashed and copied before it is
//    taken; a waiter tries it for a few microseconds before it sleeps.
//  - RoutingDbTryLookup is RoutingDbLookup for one who need not wait: it
//    answers kBusy, without waiting, when a writer holds the table past
//    the few microseconds of spinning (a request thread preempted while it
//    adds, or a table growing).
//  - RoutingDbInit before any user runs (6151 buckets); RoutingDbReset
//    empties it to a fresh 6151-bucket table whenever the routing
//    configuration changed; RoutingDbFree after every user has ended.
//    Before Init and after Free every call is a harmless no-op.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gw {

inline constexpr uint32_t kRoutingDbMinimum = 3079;

void RoutingDbInit();
bool RoutingDbAdd(const char* key, const char* value);
// True when key is present; its value is copied to *value when given.
bool RoutingDbLookup(const char* key, std::string* value);
enum class RoutingDbTry { kFound, kAbsent, kBusy };
RoutingDbTry RoutingDbTryLookup(const char* key, std::string* value);
// Runs fn while the table is held alone (tests).
void RoutingDbWhileHeldForTests(const std::function<void()>& fn);
bool RoutingDbRemove(const char* key);
// RoutingDbRemove for each key, under one hold of the lock.
void RoutingDbRemoveAll(const std::vector<std::string>& keys);
void RoutingDbReset();
uint32_t RoutingDbCount();
void RoutingDbFree();

// The current bucket count (0 without a table), for the queue page's
// diagnostics and for tests.
uint32_t RoutingDbBucketCount();

}  // namespace gw
