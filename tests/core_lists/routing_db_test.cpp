// The hash table and the routing database built on it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gateway/routing/hash_table.h"
#include "gateway/routing/routing_db.h"

namespace {

// The offset of 100000 keeps the number at six digits for i from 0 to 899999, so keys have one
// length and differ only in digits: i = 7 gives Q/20240301-100007.req.
std::string QueueKey(int i) { return "Q/20240301-" + std::to_string(100000 + i) + ".req"; }

// Pairs a hash that depends on case with an equality that ignores it, the pairing the lookups by
// other spellings below rely on. The caller owns the table and must destroy it; the result is null
// when the minimum is too large.
gw::HashTable* NewTable(uint32_t minimum) {
  return gw::HashTableCreate(minimum, gw::HashStringKey, gw::EqualStringKeysNoCase);
}

// The routing database is one per process, reached through free functions without a handle. Making
// it before each test and freeing it afterwards keeps entries and bucket counts from carrying
// over.
class RoutingDbTest : public ::testing::Test {
 protected:
  void SetUp() override { gw::RoutingDbInit(); }
  void TearDown() override { gw::RoutingDbFree(); }
};

}  // namespace

TEST(HashTable, CreateSizes) {
  struct Case {
    uint32_t minimum, size, limit;
  };
  // The size is the first prime above the minimum, never equal to it: 52 gives 53, but 53 gives
  // 97. The limit is the size times 0.65, rounded up: 53 x 0.65 = 34.45 gives 35, and 6151 x 0.65
  // = 3998.15 gives 3999.
  const Case cases[] = {{0, 53, 35}, {52, 53, 35}, {53, 97, 64}, {3079, 6151, 3999}, {3078, 3079, 2002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    gw::HashTable* t = NewTable(c.minimum);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.size);
    EXPECT_EQ(t->loadLimit, c.limit);
    EXPECT_EQ(gw::HashTableCount(t), 0u);
    gw::HashTableDestroy(t, true);
  }
  // One more than 2^30 is refused with null rather than rounded to a smaller table.
  EXPECT_EQ(NewTable(0x40000001u), nullptr);
}

// Reference values from an independent implementation of the key hash and
// the mixing steps.
TEST(HashTable, HashValues) {
  gw::HashTable* t = NewTable(0);
  struct Case {
    const char* key;
    uint32_t raw, mixed;
  };
  const Case cases[] = {{"", 0, 0},
                        {"a", 0x61, 0xb953496a},
                        {"ABC", 0x20440042, 0x7ea997b0},
                        {"Q/20240101-000001.req", 0x0b57641e, 0xc0ecdbce}};
  for (const Case& c : cases) {
    EXPECT_EQ(gw::HashStringKey(c.key), c.raw) << c.key;
    EXPECT_EQ(gw::HashTableHash(t, c.key), c.mixed) << c.key;
  }
  // The bucket is the plain remainder of the mixed hash, so a changed mixing step moves entries
  // even where the raw hash stays the same.
  EXPECT_EQ(gw::HashBucketIndex(53, 0xc0ecdbce), 0xc0ecdbceu % 53);
  gw::HashTableDestroy(t, true);
}

// Growth walks the prime list one step each time the count passes
// ceil(size x 0.65); every entry is found afterwards.
TEST(HashTable, GrowsThroughPrimesAndKeepsEntries) {
  gw::HashTable* t = NewTable(0);
  ASSERT_NE(t, nullptr);
  const int n = 20000;
  std::vector<uint32_t> sizes = {t->size};
  for (int i = 0; i < n; ++i) {
    uint32_t limitBefore = t->loadLimit;
    std::string key = QueueKey(i);
    // Key and value are heap copies because the table keeps the pointers and frees them itself;
    // the local key string dies with each pass of the loop.
    ASSERT_TRUE(gw::HashTableInsert(t, strdup(key.c_str()), strdup(std::to_string(i).c_str())));
    if (t->size != sizes.back()) {
      // Growth comes with the insert that passes the limit, not the one that reaches it: a table
      // of 53 with limit 35 grows on its 36th entry.
      EXPECT_EQ(gw::HashTableCount(t), limitBefore + 1) << "grew at the wrong count";
      sizes.push_back(t->size);
    }
  }
  ASSERT_EQ(sizes.size(), 11u);
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], gw::kHashTablePrimes[i]);
  EXPECT_EQ(gw::HashTableCount(t), static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* v = gw::HashTableSearch(t, QueueKey(i).c_str());
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(std::string(v), std::to_string(i));
  }
  // Keys compare without case only when they also hash alike.
  EXPECT_EQ(gw::HashTableSearch(t, "q/20240301-100000.REQ"), nullptr);
  // Remove hands the value back to the caller, so the test frees it. Taking out the even numbers
  // leaves 10000 entries, and their odd neighbours must still be found.
  for (int i = 0; i < n; i += 2) free(gw::HashTableRemove(t, QueueKey(i).c_str()));
  EXPECT_EQ(gw::HashTableCount(t), static_cast<uint32_t>(n / 2));
  EXPECT_EQ(gw::HashTableSearch(t, QueueKey(0).c_str()), nullptr);
  EXPECT_NE(gw::HashTableSearch(t, QueueKey(1).c_str()), nullptr);
  EXPECT_EQ(gw::HashTableRemove(t, QueueKey(0).c_str()), nullptr);
  gw::HashTableDestroy(t, true);
}

TEST_F(RoutingDbTest, AddLookupRemoveAndDuplicates) {
  EXPECT_EQ(gw::RoutingDbBucketCount(), 6151u);
  EXPECT_TRUE(gw::RoutingDbAdd("Q/a.req", "*=SMPP - host:2775"));
  // A second add for a key is refused and leaves the first value in place, as the lookup below
  // confirms.
  EXPECT_FALSE(gw::RoutingDbAdd("Q/a.req", "COM1\tCOM2"));
  // The platform's case-insensitive equality never sees the other
  // spelling: its hash differs.
  EXPECT_TRUE(gw::RoutingDbAdd("Q/A.REQ", "COM3"));
  std::string value;
  EXPECT_TRUE(gw::RoutingDbLookup("Q/a.req", &value));
  EXPECT_EQ(value, "*=SMPP - host:2775");
  EXPECT_TRUE(gw::RoutingDbLookup("Q/A.REQ", &value));
  EXPECT_EQ(value, "COM3");
  EXPECT_FALSE(gw::RoutingDbLookup("Q/b.req", &value));
  // A miss empties the output string, so the value of the lookup before it cannot be mistaken for
  // a result.
  EXPECT_EQ(value, "");
  EXPECT_EQ(gw::RoutingDbCount(), 2u);

  EXPECT_FALSE(gw::RoutingDbRemove("Q/b.req"));
  EXPECT_EQ(gw::RoutingDbCount(), 2u);
  EXPECT_TRUE(gw::RoutingDbRemove("Q/a.req"));
  // The output may be null when only the presence of a key matters.
  EXPECT_FALSE(gw::RoutingDbLookup("Q/a.req", nullptr));
  EXPECT_TRUE(gw::RoutingDbAdd("Q/a.req", "COM1\tCOM2"));
  EXPECT_TRUE(gw::RoutingDbLookup("Q/a.req", &value));
  EXPECT_EQ(value, "COM1\tCOM2");
}

// The limit for 6151 buckets is 3999, so the 4000th entry moves the table to 12289. That size has
// limit 7988 (12289 x 0.65 = 7987.85), so the 7989th entry moves it to 24593, where 9000 entries
// fit.
TEST_F(RoutingDbTest, GrowsAt4000thEntryAndResetEmpties) {
  for (int i = 0; i < 3999; ++i) ASSERT_TRUE(gw::RoutingDbAdd(QueueKey(i).c_str(), "*=COM1"));
  EXPECT_EQ(gw::RoutingDbBucketCount(), 6151u);
  ASSERT_TRUE(gw::RoutingDbAdd(QueueKey(3999).c_str(), "*=COM1"));
  EXPECT_EQ(gw::RoutingDbBucketCount(), 12289u);
  for (int i = 4000; i < 9000; ++i) ASSERT_TRUE(gw::RoutingDbAdd(QueueKey(i).c_str(), QueueKey(i).c_str()));
  EXPECT_EQ(gw::RoutingDbBucketCount(), 24593u);
  EXPECT_EQ(gw::RoutingDbCount(), 9000u);
  std::string value;
  for (int i = 0; i < 9000; ++i) {
    ASSERT_TRUE(gw::RoutingDbLookup(QueueKey(i).c_str(), &value)) << i;
    EXPECT_EQ(value, i < 4000 ? "*=COM1" : QueueKey(i));
  }

  gw::RoutingDbReset();
  EXPECT_EQ(gw::RoutingDbCount(), 0u);
  EXPECT_EQ(gw::RoutingDbBucketCount(), 6151u);
  for (int i = 0; i < 9000; i += 97) EXPECT_FALSE(gw::RoutingDbLookup(QueueKey(i).c_str(), nullptr));
  // An add for a key used before the reset succeeds only if the old entry is gone, since
  // duplicates are refused.
  EXPECT_TRUE(gw::RoutingDbAdd(QueueKey(0).c_str(), "COM2"));
}

TEST_F(RoutingDbTest, CallsWithoutTableAreHarmless) {
  gw::RoutingDbFree();
  EXPECT_FALSE(gw::RoutingDbAdd("Q/a.req", "COM1"));
  EXPECT_FALSE(gw::RoutingDbLookup("Q/a.req", nullptr));
  EXPECT_FALSE(gw::RoutingDbRemove("Q/a.req"));
  EXPECT_EQ(gw::RoutingDbCount(), 0u);
  EXPECT_FALSE(gw::RoutingDbAdd(nullptr, "COM1"));
  gw::RoutingDbReset();  // a reset makes a fresh table again
  EXPECT_TRUE(gw::RoutingDbAdd("Q/a.req", "COM1"));
}

// Sender threads add, look up and remove while main resets: every value
// read is the one added for that key, and nothing is used after free.
TEST_F(RoutingDbTest, ConcurrentUseDuringResets) {
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      std::string value;
      for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 500; ++i) {
          // With t from 0 to 5, i * 7 + t gives each thread its own remainder modulo 7, so no two
          // threads share a key and the expected value is certain. The 3000 possible keys stay
          // below the limit of 3999, so the table does not grow here.
          std::string key = QueueKey(i * 7 + t);
          std::string want = "*=" + key;
          gw::RoutingDbAdd(key.c_str(), want.c_str());
          // A miss is no error, because a reset may fall between the add and the lookup. Only a
          // value belonging to another key, or a damaged one, counts as bad.
          if (gw::RoutingDbLookup(key.c_str(), &value) && value != want) ++bad;
          if (i % 3 == 0) gw::RoutingDbRemove(key.c_str());
        }
      }
    });
  }
  std::thread resetter([&] {
    while (!done) {
      gw::RoutingDbReset();
      std::this_thread::yield();
    }
  });
  for (std::thread& w : workers) w.join();
  // Set only after the workers have joined, so that resets go on for as long as they run.
  done = true;
  resetter.join();
  EXPECT_EQ(bad.load(), 0);
}
