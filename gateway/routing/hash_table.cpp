// hash_table: chained hash table with text keys (see hash_table.h).
#include "gateway/routing/hash_table.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace gw {

namespace {

// Maps text keys to values through an array of singly linked chains whose length comes from a list
// of primes. A key is hashed, mixed and reduced to a bucket; insertion, lookup and removal then
// work on that one chain. Each node keeps its mixed hash, so Expand can move nodes without hashing
// keys again. The table owns the keys it accepted and frees them with free(). No locks are taken
// here, so threads sharing a table must serialise their calls.
constexpr uint32_t kPrimeCount = sizeof kHashTablePrimes / sizeof kHashTablePrimes[0];

// bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateRight(uint32_t h, unsigned bits) { return (h >> bits) | (h << (32 - bits)); }

// ceil(size x 0.65)
uint32_t LoadLimit(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} * 65 + 99) / 100); }

// Moves every node into a fresh bucket array of the next prime; when that
// array cannot be had, grows the old one in place and relinks the nodes
// that now belong elsewhere. On failure the table keeps its size.
void Expand(HashTable* table) {
  // At the last prime the table stops growing; inserts still succeed, and the chains just get
  // longer.
  if (table->primeIndex + 1 >= kPrimeCount) return;
  uint32_t newSize = kHashTablePrimes[table->primeIndex + 1];
  auto** fresh = static_cast<HashTableNode**>(calloc(newSize, sizeof(HashTableNode*)));
  if (fresh) {
    for (uint32_t i = 0; i < table->size; ++i) {
      HashTableNode* node = table->buckets[i];
      while (node) {
        HashTableNode* next = node->next;
        uint32_t index = HashBucketIndex(newSize, node->hash);
        node->next = fresh[index];
        fresh[index] = node;
        node = next;
      }
    }
    free(table->buckets);
    table->buckets = fresh;
  } else {
    auto** grown = static_cast<HashTableNode**>(realloc(table->buckets, sizeof(HashTableNode*) * newSize));
    if (!grown) return;
    // realloc leaves the added slots undefined, and the relinking below takes their contents as
    // chain heads.
    memset(grown + table->size, 0, sizeof(HashTableNode*) * (newSize - table->size));
    table->buckets = grown;
    for (uint32_t i = 0; i < table->size; ++i) {
      HashTableNode** link = &grown[i];
      while (*link) {
        HashTableNode* node = *link;
        uint32_t index = HashBucketIndex(newSize, node->hash);
        // A node moved to a later old bucket is met again there and stays. Growing from 5 to 11
        // buckets, hash 8 goes from bucket 3 to bucket 8, while hash 14 goes from bucket 4 to
        // bucket 3, already passed.
        if (index == i) {
          link = &node->next;
          continue;
        }
        *link = node->next;
        node->next = grown[index];
        grown[index] = node;
      }
    }
  }
  // Changed last, because the loops above need the old size as their bound.
  table->size = newSize;
  table->primeIndex += 1;
  table->loadLimit = LoadLimit(newSize);
}

// The link that points at the first node matching key, or null.
HashTableNode** FindLink(HashTable* table, const char* key, uint32_t hash) {
  // Working with the link rather than the node lets removal unlink a chain's first node and a
  // later one in the same way.
  HashTableNode** link = &table->buckets[HashBucketIndex(table->size, hash)];
  for (; *link; link = &(*link)->next) {
    // Comparing the stored hashes first spares most calls of equalKeys.
    if ((*link)->hash == hash && table->equalKeys(key, (*link)->key)) return link;
  }
  return nullptr;
}

}  // namespace

// Wraps modulo 2^32. "ab" gives 97 * 65599 + 98 = 6363201, and an empty key gives 0.
uint32_t HashStringKey(const char* key) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h = h * 65599u + *p;
  return h;
}

// Needs a hash function that ignores case as well: HashStringKey gives 65 for "A" and 97 for "a",
// so FindLink would reject the pair before asking here.
bool EqualStringKeysNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

uint32_t HashBucketIndex(uint32_t size, uint32_t hash) { return hash % size; }

uint32_t HashTableHash(const HashTable* table, const char* key) { return HashMix(table->hashKey(key)); }

uint32_t HashMix(uint32_t h) {
  h += ~(h << 9);
  h ^= RotateRight(h, 14);
  h += h << 4;
  h ^= RotateRight(h, 10);
  return h;
}

// Takes the first listed prime above minimum; a minimum equal to a prime moves on to the next. It
// counts buckets, not entries, so growth can begin at about 65% of that size.
HashTable* HashTableCreate(uint32_t minimum, HashKeyFunction hashKey, HashEqualFunction equalKeys) {
  if (minimum > kHashTableMaxMinimum || !hashKey || !equalKeys) return nullptr;
  uint32_t index = 0;
  while (index < kPrimeCount && kHashTablePrimes[index] <= minimum) ++index;
  if (index == kPrimeCount) return nullptr;
  auto* table = static_cast<HashTable*>(calloc(1, sizeof(HashTable)));
  if (!table) return nullptr;
  table->size = kHashTablePrimes[index];
  table->buckets = static_cast<HashTableNode**>(calloc(table->size, sizeof(HashTableNode*)));
  if (!table->buckets) {
    free(table);
    return nullptr;
  }
  table->primeIndex = index;
  table->loadLimit = LoadLimit(table->size);
  table->hashKey = hashKey;
  table->equalKeys = equalKeys;
  return table;
}

bool HashTableInsert(HashTable* table, char* key, char* value) {
  return table && key && HashTableInsertHashed(table, key, value, HashTableHash(table, key));
}

// hash must be what HashTableHash gives for this key, or later lookups by key miss the node. Equal
// keys are not checked for: both stay, and which one is found first can change when Expand relinks
// the chains. On false the key still belongs to the caller.
bool HashTableInsertHashed(HashTable* table, char* key, char* value, uint32_t hash) {
  if (!table || !key) return false;
  // Growing comes before the bucket is chosen, since the index depends on the size. If Expand
  // fails, the count stays above the limit and the next insert tries again.
  if (++table->count > table->loadLimit) Expand(table);
  // Every field is set below (malloc, unlike calloc, is served from the
  // thread's cache).
  auto* node = static_cast<HashTableNode*>(malloc(sizeof(HashTableNode)));
  if (!node) {
    --table->count;
    return false;
  }
  node->key = key;
  node->value = value;
  node->hash = hash;
  uint32_t index = HashBucketIndex(table->size, node->hash);
  node->next = table->buckets[index];
  table->buckets[index] = node;
  return true;
}

char* HashTableSearch(HashTable* table, const char* key) {
  return table && key ? HashTableSearchHashed(table, key, HashTableHash(table, key)) : nullptr;
}

// A stored null value looks the same as a missing key.
char* HashTableSearchHashed(HashTable* table, const char* key, uint32_t hash) {
  if (!table || !key) return nullptr;
  HashTableNode** link = FindLink(table, key, hash);
  return link ? (*link)->value : nullptr;
}

char* HashTableRemove(HashTable* table, const char* key) {
  return table && key ? HashTableRemoveHashed(table, key, HashTableHash(table, key)) : nullptr;
}

char* HashTableRemoveHashed(HashTable* table, const char* key, uint32_t hash) {
  if (!table || !key) return nullptr;
  HashTableNode** link = FindLink(table, key, hash);
  if (!link) return nullptr;
  HashTableNode* node = *link;
  *link = node->next;
  char* value = node->value;
  // The key is freed, so it must come from malloc; the value passes to the caller.
  free(node->key);
  free(node);
  --table->count;
  return value;
}

uint32_t HashTableCount(const HashTable* table) { return table ? table->count : 0; }

void HashTableDestroy(HashTable* table, bool freeValues) {
  if (!table) return;
  for (uint32_t i = 0; i < table->size; ++i) {
    HashTableNode* node = table->buckets[i];
    while (node) {
      // Read before the node is freed, as the link lies inside it.
      HashTableNode* next = node->next;
      if (freeValues) free(node->value);
      free(node->key);
      free(node);
      node = next;
    }
  }
  free(table->buckets);
  free(table);
}

}  // namespace gw
