// StringList and ByteBuffer.
#include <gtest/gtest.h>

#include <string>

#include "core/util/string_list.h"

namespace {

// A null pointer is a valid empty list, so callers need no creation step: the first StringListAdd
// makes the block. Index 0 of a null list gives a null pointer, unlike index 0 of a cleared list.
TEST(StringList, EmptyPointerReadsAsEmptyList) {
  core::StringList* list = nullptr;
  EXPECT_EQ(core::StringListCount(list), 0u);
  EXPECT_EQ(core::StringListGet(list, 0), nullptr);
  EXPECT_FALSE(core::StringListContainsWord(list, "x"));
  core::StringListFree(list);  // freeing nothing is harmless
}

// A short first string gets the minimum of 2048 bytes; one of 1800 characters gets 1800 + 256 =
// 2056.
TEST(StringList, FirstCapacityFollowsTheFirstString) {
  core::StringList* small = nullptr;
  core::StringListAdd(small, "0123456789");
  EXPECT_EQ(small->capacity, 2048u);
  core::StringList* big = nullptr;
  core::StringListAdd(big, std::string(1800, 'x').c_str());
  EXPECT_EQ(big->capacity, 2056u);
  core::StringListFree(small);
  core::StringListFree(big);
  // StringListFree also sets the caller's pointer to null, so the variable reads as an empty list
  // again.
  EXPECT_EQ(big, nullptr);
}

// The list remembers where the last read ended, so the order of the indexes matters here: 5 moves
// the cursor forward, 3 lies behind it, and 7 and 10 go forward again.
TEST(StringList, IndexedReadsWithAndAgainstTheCursor) {
  core::StringList* list = nullptr;
  for (int i = 0; i < 10; ++i) core::StringListAdd(list, ("s" + std::to_string(i)).c_str());
  core::StringListAdd(list, "");  // the empty string is an entry too
  ASSERT_EQ(core::StringListCount(list), 11u);
  EXPECT_STREQ(core::StringListGet(list, 5), "s5");
  EXPECT_STREQ(core::StringListGet(list, 3), "s3");  // behind the cursor: from the start
  EXPECT_STREQ(core::StringListGet(list, 7), "s7");
  EXPECT_STREQ(core::StringListGet(list, 10), "");
  EXPECT_STREQ(core::StringListGet(list, 11), "");  // index == count: the closing empty string
  EXPECT_EQ(core::StringListGet(list, 12), nullptr);
  core::StringListFree(list);
}

// The strings come to about 59,000 characters, so the block of 2048 has to grow repeatedly.
// StringListAdd may move it, which is why it takes the pointer by reference.
TEST(StringList, GrowsAcrossManyAddsAndKeepsEveryString) {
  core::StringList* list = nullptr;
  for (int i = 0; i < 5000; ++i) core::StringListAdd(list, ("+4477009" + std::to_string(i)).c_str());
  ASSERT_NE(list, nullptr);
  // One byte beyond the used ones must stay free for the closing empty string.
  EXPECT_LE(list->used + 1, list->capacity);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(core::StringListGet(list, i), "+4477009" + std::to_string(i));
  core::StringListFree(list);
}

// The second argument is the largest capacity worth keeping: a block up to that size is emptied in
// place, a larger one is freed and the pointer set to null.
TEST(StringList, ClearEmptiesAndKeepsOnlyASmallBlock) {
  core::StringList* list = nullptr;
  core::StringListClear(list, 4096);  // nothing to clear
  EXPECT_EQ(list, nullptr);
  // The second round fills the kept block again, so entry 1 must be the new "second" and not a
  // leftover of the first round.
  for (int round = 0; round < 2; ++round) {
    core::StringListAdd(list, "first");
    core::StringListAdd(list, "second");
    EXPECT_STREQ(core::StringListGet(list, 1), "second");
    core::StringList* block = list;
    core::StringListClear(list, 4096);
    ASSERT_EQ(list, block);
    EXPECT_EQ(core::StringListCount(list), 0u);
    EXPECT_FALSE(core::StringListContainsWord(list, "first"));
  }
  core::StringListAdd(list, "3");  // the cursor was left at entry 1 of the old strings
  core::StringListAdd(list, "4");
  ASSERT_EQ(core::StringListCount(list), 2u);
  // A cursor surviving the clear would point into the old, longer strings and miss this entry.
  EXPECT_STREQ(core::StringListGet(list, 1), "4");
  core::StringListClear(list, 4096);
  EXPECT_STREQ(core::StringListGet(list, 0), "");
  // The block has the minimum capacity of 2048, which is under 4096 but over 100.
  core::StringListClear(list, 100);  // larger than kept: freed
  EXPECT_EQ(list, nullptr);
}

// Both sides are cut at the first blank before comparing, so "+4477 other" finds "+4477 john",
// while a shorter or longer number such as "+447" or "+44777" does not match.
TEST(StringList, ContainsWordComparesWholeFirstWords) {
  core::StringList* list = nullptr;
  core::StringListAdd(list, "+4477 john");
  core::StringListAdd(list, "+4478");
  EXPECT_TRUE(core::StringListContainsWord(list, "+4477 other"));
  EXPECT_TRUE(core::StringListContainsWord(list, "+4478"));
  EXPECT_FALSE(core::StringListContainsWord(list, "+447"));
  EXPECT_FALSE(core::StringListContainsWord(list, "+44777"));
  core::StringListFree(list);
}

// Appending nothing still creates the buffer, with 4096 bytes and a terminator, so Data() can be
// read as a C string from then on.
TEST(ByteBuffer, CreationCapacitiesAndTerminator) {
  core::ByteBuffer* empty = nullptr;
  core::ByteBufferAppend(empty, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->capacity, 4096u);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->Data()[0], '\0');

  core::ByteBuffer* big = nullptr;
  std::string bytes(5000, 'a');
  bytes[10] = '\0';
  core::ByteBufferAppend(big, bytes.data(), bytes.size());
  // As with the string list, the capacity is the first data's size plus 256 when that exceeds the
  // minimum: 5000 + 256.
  EXPECT_EQ(big->capacity, 5256u);
  EXPECT_EQ(big->length, 5000u);  // NULs inside count
  EXPECT_EQ(std::string(big->Data(), big->length), bytes);
  EXPECT_EQ(big->Data()[5000], '\0');
  core::ByteBufferFree(empty);
  core::ByteBufferFree(big);
}

TEST(ByteBuffer, ManyAppendsStayIntactAndTerminated) {
  core::ByteBuffer* buf = nullptr;
  std::string expect;
  // The pieces add up to 228,890 bytes, so the first block of 4096 is outgrown many times.
  for (int i = 0; i < 20000; ++i) {
    std::string piece = "line " + std::to_string(i) + "\r\n";
    core::ByteBufferAppendString(buf, piece.c_str());
    expect += piece;
  }
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(buf->Data(), buf->length), expect);
  EXPECT_EQ(buf->Data()[buf->length], '\0');
  // The terminator is not part of length but needs its own byte within capacity.
  EXPECT_LE(buf->length + 1, buf->capacity);
  core::ByteBufferFree(buf);
}

}  // namespace
