// Code page conversions through iconv: Windows-1252 both ways, the Arabic
// code page with its digits, a double-byte code page, cuts at character
// boundaries and the debug line of an unknown code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/util/code_page.h"
#include "tests/core_text/text_fixture.h"

namespace {

// The text in a buffer of size bytes (which must hold it), converted in place.
std::string ToLocal(const std::string& text, unsigned codePage, size_t size = 256) {
  EXPECT_LT(text.size(), size);
  std::string buffer(size, 'x');
  std::memcpy(buffer.data(), text.c_str(), std::min(text.size() + 1, size));
  core::UTF8ToLocalString(buffer.data(), size, codePage);
  return buffer.c_str();
}

std::string FromLocal(const std::string& text, unsigned codePage, size_t size = 256) {
  EXPECT_LT(text.size(), size);
  std::string buffer(size, 'x');
  std::memcpy(buffer.data(), text.c_str(), std::min(text.size() + 1, size));
  core::LocalStringToUTF8(buffer.data(), size, codePage);
  return buffer.c_str();
}

TEST(CodePages, ConvertBothWays) {
  struct Case {
    unsigned codePage;
    const char* utf8;
    const char* local;
  } cases[] = {
      {1252, "\xE2\x82\xACuro caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "\x80uro caf\xE9 \x93q\x94"},
      {0, "caf\xC3\xA9", "caf\xE9"},                                          // the system code page
      {1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {20866, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {28592, "\xC4\x85\xC4\x99", "\xB1\xEA"},
      {932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
      {65001, "\xE6\x97\xA5 ok", "\xE6\x97\xA5 ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLocal(c.utf8, c.codePage), c.local) << c.codePage;
    EXPECT_EQ(FromLocal(c.local, c.codePage), c.utf8) << c.codePage;
  }
}

TEST(CodePages, ArabicIndicDigitsBecomeASCIIForCodePage1256) {
  // ٠١٢ سلام
  const std::string text = "\xD9\xA0\xD9\xA1\xD9\xA2 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
  EXPECT_EQ(ToLocal(text, 1256), "012 \xD3\xE1\xC7\xE3");
  EXPECT_EQ(ToLocal("\xD9\xA9", 1252), "?") << "only for the Arabic code page";
}

TEST(CodePages, MissingCharactersAndCuts) {
  char text[32] = "smile \xE2\x98\xBA caf\xC3\xA9";
  core::UTF8ToWin1252(text, sizeof text);
  EXPECT_STREQ(text, "smile ? caf\xE9");
  // Cut within size - 1 bytes at a character boundary, keeping the
  // return to the initial shift state of a stateful code page.
  EXPECT_EQ(ToLocal("\xE6\x97\xA5\xE6\x9C\xAC", 50220, 16), "\x1B$BF|K\\\x1B(B");
  EXPECT_EQ(ToLocal("\xE6\x97\xA5\xE6\x9C\xAC", 50220, 9), "\x1B$BF|\x1B(B");
  EXPECT_EQ(ToLocal("\xE6\x97\xA5\xE6\x9C\xAC", 50220, 8), "");
  // The default character is written in the right shift state.
  EXPECT_EQ(ToLocal("\xE6\x97\xA5\xE2\x98\xBA", 50220), "\x1B$BF|\x1B(B?");
  // Back to UTF-8 within size - 7 bytes; bytes Windows-1252 leaves
  // undefined become '?'.
  char back[16] = "\x80 \x81 ok";
  core::Win1252ToUTF8(back, sizeof back);
  EXPECT_STREQ(back, "\xE2\x82\xAC ? ok");
  EXPECT_EQ(FromLocal("abcdefghij", 1252, 12), "abcde");
}

using CodePageErrors = DebugLogTest;

TEST_F(CodePageErrors, UnknownCodePageLeavesTheTextAndSaysWhy) {
  EXPECT_EQ(ToLocal("caf\xC3\xA9", 59999), "caf\xC3\xA9");
  EXPECT_EQ(FromLocal("caf\xE9", 59999), "caf\xE9");
  EXPECT_NE(DebugLog().find("UTF8ToLocalString:  Error 22 from WideCharToMultiByte\r\n"), std::string::npos)
      << DebugLog();
}

TEST(CodePages, CharsetNames) {
  EXPECT_EQ(core::CodePageCharset(0), "CP1252");
  EXPECT_EQ(core::CodePageCharset(1256), "CP1256");
  EXPECT_EQ(core::CodePageCharset(28591), "ISO-8859-1");
  EXPECT_EQ(core::CodePageCharset(28605), "ISO-8859-15");
  EXPECT_EQ(core::CodePageCharset(65001), "UTF-8");
}

}  // namespace
