// hash_table: a chained hash table with text keys.
//
// Contract:
//  - The bucket count is always one of the 26 primes of kHashTablePrimes
//    (53 .. 1610612741). HashTableCreate picks the first prime greater than
//    minimum; none for a minimum above 0x40000000 or when memory fails.
//  - The table grows to the next prime when an insert takes the count above
//    ceil(size x 0.65); a failed growth keeps the old size (the table then
//    simply runs above its load limit). It never shrinks.
//  - Keys and values are heap texts from malloc (strdup). An inserted key
//    belongs to the table; values stay the caller's and are freed by the
//    table only by HashTableDestroy(table, true).
//  - HashTableInsert does not look for an equal key: callers that need
//    unique keys search first. Search and remove compare the stored mixed
//    hash before calling the equality callback.
//  - No locking here: the owner serialises access.
#pragma once
#include <cstddef>
#include <cstdint>

namespace gw {

using HashKeyFunction = uint32_t (*)(const char* key);
using HashEqualFunction = bool (*)(const char* a, const char* b);

struct HashTableNode {
  char* key;
  char* value;
  uint32_t hash;  // mixed hash of key, so growth needs no rehash
  HashTableNode* next;
};

struct HashTable {
  HashTableNode** buckets;
  uint32_t size;
  uint32_t count;
  uint32_t loadLimit;
  uint32_t primeIndex;
  HashKeyFunction hashKey;
  HashEqualFunction equalKeys;
};

inline constexpr uint32_t kHashTablePrimes[26] = {
    53,        97,        193,       389,       769,       1543,       3079,       6151,      12289,
    24593,     49157,     98317,     196613,    393241,    786433,     1572869,    3145739,   6291469,
    12582917,  25165843,  50331653,  100663319, 201326611, 402653189, 805306457, 1610612741};
inline constexpr uint32_t kHashTableMaxMinimum = 0x40000000u;

HashTable* HashTableCreate(uint32_t minimum, HashKeyFunction hashKey, HashEqualFunction equalKeys);
bool HashTableInsert(HashTable* table, char* key, char* value);
// The value of the first matching entry, null when absent.
char* HashTableSearch(HashTable* table, const char* key);
// Unlinks the first matching entry, frees its key and returns its value
// (now the caller's); null when absent.
char* HashTableRemove(HashTable* table, const char* key);
uint32_t HashTableCount(const HashTable* table);
void HashTableDestroy(HashTable* table, bool freeValues);
uint32_t HashBucketIndex(uint32_t size, uint32_t hash);
// The key callback's value, mixed.
uint32_t HashTableHash(const HashTable* table, const char* key);
// The mixing step alone: HashTableHash(t, key) == HashMix(t->hashKey(key)).
uint32_t HashMix(uint32_t raw);
// The same operations with the key's mixed hash worked out beforehand
// (HashTableHash), so that an owner can hash outside its lock.
bool HashTableInsertHashed(HashTable* table, char* key, char* value, uint32_t hash);
char* HashTableSearchHashed(HashTable* table, const char* key, uint32_t hash);
char* HashTableRemoveHashed(HashTable* table, const char* key, uint32_t hash);

// Case-sensitive: h = h * 65599 + byte.
uint32_t HashStringKey(const char* key);
// Equal without regard to ASCII letter case.
bool EqualStringKeysNoCase(const char* a, const char* b);

}  // namespace gw
