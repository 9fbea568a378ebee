// Truth values, numbers and CR/LF escapes as every INI reader sees them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/util/values.h"

TEST(IniValues, TruthValues) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"Yes", 1}, {"yes", 1}, {"Y", 1},   {"y", 1},      {"1", 1},      {"10", 1},      {"Yup", 1},
      {"TRUE", 1}, {"true", 1}, {"True", 1}, {"On", 1},   {"on", 1},     {"ON", 1},      {"No", 0},
      {"no", 0},  {"0", 0},   {"", 0},    {"false", 0}, {"Off", 0},    {"TRUEX", 0},   {"Onn", 0},
      {" Yes", 0}, {"2", 0},
  };
  // "Yup" and "10" pass on their first character, while true and on must match as whole words in
  // any letter case, so "TRUEX" and "Onn" give 0. A leading blank is not skipped, which makes "
  // Yes" false.
  for (const Case& c : cases) EXPECT_EQ(core::IsTrueValue(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(core::IsTrueValue(nullptr), 0);
}

TEST(IniValues, Numbers) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"", 0},           {"abc", 0},        {"42", 42},       {"+12x", 12},     {"-3", -3},
      {"007", 7},        {"  25", 25},      {"12 34", 12},    {"-", 0},         {"1e3", 1},
      {"2147483647", INT32_MAX},            {"99999999999999999999", INT32_MAX},
      {"-99999999999999999999", INT32_MIN}, {"0x10", 0},
  };
  // Reading skips leading blanks, takes an optional sign and then decimal digits up to the first
  // other character: "12 34" gives 12, and "0x10" stops at the x with 0. Values beyond 32 bits are
  // held at the nearest limit instead of wrapping.
  for (const Case& c : cases) EXPECT_EQ(core::ParseIniNumber(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(core::ParseIniNumber(nullptr), 0);
}

TEST(IniValues, UnescapeCRLF) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\r\\nb", "a\r\nb"},
      {"\\n\\n", "\n\n"},
      {"end\\", "end\\"},
      {"\\t stays", "\\t stays"},
      {"\\\\r", "\\\r"},
      {"X-Header: 1\\r\\nY: 2\\r\\n", "X-Header: 1\r\nY: 2\r\n"},
  };
  for (const Case& c : cases) {
    // The call takes a writable buffer, and a string literal must not be modified, so each case
    // works on its own copy.
    std::string buf = c.text;
    EXPECT_EQ(std::string(core::UnescapeCRLF(buf.data())), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(core::UnescapeCRLF(nullptr), nullptr);
}
