// StringList and ByteBuffer.
#include <gtest/gtest.h>

#include <string>

#include "core/util/string_list.h"

namespace {

TEST(StringList, EmptyPointerReadsAsEmptyList) {
  gw::StringList* list = nullptr;
  EXPECT_EQ(gw::StringListCount(list), 0u);
  EXPECT_EQ(gw::StringListGet(list, 0), nullptr);
  EXPECT_FALSE(gw::StringListContainsWord(list, "x"));
  gw::StringListFree(list);  // freeing nothing is harmless
}

TEST(StringList, FirstCapacityFollowsTheFirstString) {
  gw::StringList* small = nullptr;
  gw::StringListAdd(small, "0123456789");
  EXPECT_EQ(small->capacity, 2048u);
  gw::StringList* big = nullptr;
  gw::StringListAdd(big, std::string(1800, 'x').c_str());
  EXPECT_EQ(big->capacity, 2056u);
  gw::StringListFree(small);
  gw::StringListFree(big);
  EXPECT_EQ(big, nullptr);
}

TEST(StringList, IndexedReadsWithAndAgainstTheCursor) {
  gw::StringList* list = nullptr;
  for (int i = 0; i < 10; ++i) gw::StringListAdd(list, ("s" + std::to_string(i)).c_str());
  gw::StringListAdd(list, "");  // the empty string is an entry too
  ASSERT_EQ(gw::StringListCount(list), 11u);
  EXPECT_STREQ(gw::StringListGet(list, 5), "s5");
  EXPECT_STREQ(gw::StringListGet(list, 3), "s3");  // behind the cursor: from the start
  EXPECT_STREQ(gw::StringListGet(list, 7), "s7");
  EXPECT_STREQ(gw::StringListGet(list, 10), "");
  EXPECT_STREQ(gw::StringListGet(list, 11), "");  // index == count: the closing empty string
  EXPECT_EQ(gw::StringListGet(list, 12), nullptr);
  gw::StringListFree(list);
}

TEST(StringList, GrowsAcrossManyAddsAndKeepsEveryString) {
  gw::StringList* list = nullptr;
  for (int i = 0; i < 5000; ++i) gw::StringListAdd(list, ("+4477009" + std::to_string(i)).c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_LE(list->used + 1, list->capacity);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(gw::StringListGet(list, i), "+4477009" + std::to_string(i));
  gw::StringListFree(list);
}

TEST(StringList, ClearEmptiesAndKeepsOnlyASmallBlock) {
  gw::StringList* list = nullptr;
  gw::StringListClear(list, 4096);  // nothing to clear
  EXPECT_EQ(list, nullptr);
  for (int round = 0; round < 2; ++round) {
    gw::StringListAdd(list, "first");
    gw::StringListAdd(list, "second");
    EXPECT_STREQ(gw::StringListGet(list, 1), "second");
    gw::StringList* block = list;
    gw::StringListClear(list, 4096);
    ASSERT_EQ(list, block);
    EXPECT_EQ(gw::StringListCount(list), 0u);
    EXPECT_FALSE(gw::StringListContainsWord(list, "first"));
  }
  gw::StringListAdd(list, "3");  // the cursor was left at entry 1 of the old strings
  gw::StringListAdd(list, "4");
  ASSERT_EQ(gw::StringListCount(list), 2u);
  EXPECT_STREQ(gw::StringListGet(list, 1), "4");
  gw::StringListClear(list, 4096);
  EXPECT_STREQ(gw::StringListGet(list, 0), "");
  gw::StringListClear(list, 100);  // larger than kept: freed
  EXPECT_EQ(list, nullptr);
}

TEST(StringList, ContainsWordComparesWholeFirstWords) {
  gw::StringList* list = nullptr;
  gw::StringListAdd(list, "+4477 john");
  gw::StringListAdd(list, "+4478");
  EXPECT_TRUE(gw::StringListContainsWord(list, "+4477 other"));
  EXPECT_TRUE(gw::StringListContainsWord(list, "+4478"));
  EXPECT_FALSE(gw::StringListContainsWord(list, "+447"));
  EXPECT_FALSE(gw::StringListContainsWord(list, "+44777"));
  gw::StringListFree(list);
}

TEST(ByteBuffer, CreationCapacitiesAndTerminator) {
  gw::ByteBuffer* empty = nullptr;
  gw::ByteBufferAppend(empty, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->capacity, 4096u);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->Data()[0], '\0');

  gw::ByteBuffer* big = nullptr;
  std::string bytes(5000, 'a');
  bytes[10] = '\0';
  gw::ByteBufferAppend(big, bytes.data(), bytes.size());
  EXPECT_EQ(big->capacity, 5256u);
  EXPECT_EQ(big->length, 5000u);  // NULs inside count
  EXPECT_EQ(std::string(big->Data(), big->length), bytes);
  EXPECT_EQ(big->Data()[5000], '\0');
  gw::ByteBufferFree(empty);
  gw::ByteBufferFree(big);
}

TEST(ByteBuffer, ManyAppendsStayIntactAndTerminated) {
  gw::ByteBuffer* buf = nullptr;
  std::string expect;
  for (int i = 0; i < 20000; ++i) {
    std::string piece = "line " + std::to_string(i) + "\r\n";
    gw::ByteBufferAppendString(buf, piece.c_str());
    expect += piece;
  }
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(buf->Data(), buf->length), expect);
  EXPECT_EQ(buf->Data()[buf->length], '\0');
  EXPECT_LE(buf->length + 1, buf->capacity);
  gw::ByteBufferFree(buf);
}

}  // namespace
