// Quillet's GSM entry points with the national language shift tables:
// UTF8ToShiftTableString (fits exactly when every character is in the
// chosen tables) and GSM7ToUTF8String (reads the shift elements of the
// header), and the shape of the tables themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "platform/gsm7/gsm_alphabet.h"
#include "platform/quillet/quillet.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Shifted {
  int result = 0;
  Bytes codes;
};

Shifted ToShiftTable(int table, const std::string& text, int capacity = 8191) {
  std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + 1, 0xEE);
  int size = capacity;
  Shifted out;
  out.result = UTF8ToShiftTableString(table, text.c_str(), buffer.data(), &size);
  out.codes.assign(buffer.begin(), buffer.begin() + size);
  if (out.result == 0) {
    EXPECT_EQ(size, 0);
  }
  return out;
}

// The header ApplyShiftTables builds: single shift element, then locking.
std::string ShiftHeader(int result, int table) {
  std::string elements;
  char element[8];
  if (result & 0x02) {
    std::snprintf(element, sizeof element, "2401%02X", table);
    elements += element;
  }
  if (result & 0x01) {
    std::snprintf(element, sizeof element, "2501%02X", table);
    elements += element;
  }
  char length[4];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(elements.size() / 2));
  return length + elements;
}

std::string Decode(const std::string& udh, const Bytes& codes, int outSize = 20000) {
  std::string hex;
  core::PackSeptetsToHex(codes.data(), codes.size(), hex, udh.size() / 2);
  std::vector<char> out(static_cast<size_t>(outSize), 'x');
  const int n = GSM7ToUTF8String(udh.c_str(), hex.c_str(), out.data(), outSize);
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  return std::string(out.data(), static_cast<size_t>(n));
}

// Every character a table writes (controls other than CR and LF aside).
std::string TextOfTable(const char16_t* table) {
  std::string text;
  for (int code = 0; code < 128; ++code) {
    const char16_t ch = table[code];
    if (ch >= 0x20 || ch == u'\r' || ch == u'\n') AppendUTF8Char(text, ch);
  }
  return text;
}

TEST(ShiftTables, FitExactlyWhenEveryCharacterHasACode) {
  struct Case {
    int table;
    const char* text;
    int result;
    Bytes codes;
  } cases[] = {
      // Turkish: the locking table holds every letter.
      {1, "\xC5\x9E" "i\xC5\x9F" "li'de \xC3\xA7" "ay", 0x01,
       {0x1C, 'i', 0x1D, 'l', 'i', '\'', 'd', 'e', ' ', 0x60, 'a', 'y'}},
      // ... but not è, which only the default alphabet has: single shift.
      {1, "\xC4\x9E \xC3\xA8", 0x02, {0x1B, 0x47, ' ', 0x04}},
      // Spanish has a single shift table only.
      {2, "\xC2\xBF" "C\xC3\xB3mo est\xC3\xA1?", 0x02,
       {0x60, 'C', 0x1B, 0x6F, 'm', 'o', ' ', 'e', 's', 't', 0x1B, 0x61, '?'}},
      {2, "\xC5\x9F", 0, {}},
      // Portuguese: ç and ã are cheaper in the locking table.
      {3, "Informa\xC3\xA7\xC3\xA3o", 0x01, {'I', 'n', 'f', 'o', 'r', 'm', 'a', 0x09, 0x7B, 'o'}},
      // Hindi letters lock; '@' then needs the Hindi single shift table, '['
      // is in the default extension table (one element is cheaper).
      {6, "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", 0x01,
       {0x2F, 0x42, 0x4C, 0x5F, 0x27, 0x59}},
      {6, "\xE0\xA4\xA8\xE0\xA4\xAE @", 0x03, {0x2F, 0x42, ' ', 0x1B, 0x00}},
      {6, "\xE0\xA4\xA8 [1]", 0x01, {0x2F, ' ', 0x1B, 0x3C, '1', 0x1B, 0x3E}},
      // Devanagari digits alone: the default alphabet and the single shift.
      {6, "\xE0\xA5\xA7\xE0\xA5\xA8", 0x02, {0x1B, 0x1D, 0x1B, 0x1E}},
      // Tamil and Urdu words.
      {11, "\xE0\xAE\xB5\xE0\xAE\xA3\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAE\xAE", 0x01,
       {0x49, 0x26, 0x15, 0x5F, 0x15, 0x42}},
      {13, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 0x01, {0x3D, 0x4D, 0x00, 0x4E}},
      // Letters of another script fit nowhere.
      {1, "\xD0\x9F\xD1\x80\xD0\xB8", 0, {}},
      {6, "\xE0\xA6\x95", 0, {}},  // a Bengali letter in the Hindi tables
      // Not a national table.
      {0, "abc", 0, {}},
      {14, "abc", 0, {}},
      {255, "abc", 0, {}},
      {-1, "abc", 0, {}},
  };
  for (const Case& c : cases) {
    const Shifted s = ToShiftTable(c.table, c.text);
    EXPECT_EQ(s.result, c.result) << "table " << c.table << ": " << c.text;
    EXPECT_EQ(s.codes, c.codes) << "table " << c.table << ": " << c.text;
    if (s.result) {
      EXPECT_EQ(Decode(ShiftHeader(s.result, c.table), s.codes), c.text) << c.text;
    }
  }
}

TEST(ShiftTables, BufferSizeIsALimitNotACut) {
  const std::string text = "\xC5\x9E" "i\xC5\x9F" "li";  // five codes with the Turkish locking table
  EXPECT_EQ(ToShiftTable(1, text, 4).result, 0);
  std::vector<unsigned char> buffer(8, 0xEE);
  int size = 5;
  EXPECT_EQ(UTF8ToShiftTableString(1, text.c_str(), buffer.data(), &size), 0x01);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(buffer[5], 0xEE) << "nothing written past the buffer size";
  size = 6;
  EXPECT_EQ(UTF8ToShiftTableString(1, text.c_str(), buffer.data(), &size), 0x01);
  EXPECT_EQ(buffer[5], 0) << "a 0 follows when there is room";
  // Null arguments are refused.
  size = 10;
  EXPECT_EQ(UTF8ToShiftTableString(1, nullptr, buffer.data(), &size), 0);
  EXPECT_EQ(UTF8ToShiftTableString(1, "a", nullptr, &size), 0);
  EXPECT_EQ(UTF8ToShiftTableString(1, "a", buffer.data(), nullptr), 0);
}

TEST(ShiftTables, EveryTableCharacterRoundTrips) {
  for (int language = 1; language < kGsmLanguageCount; ++language) {
    SCOPED_TRACE(GsmLanguageName(language));
    const char16_t* locking = GsmLockingShiftTable(language);
    const char16_t* single = GsmSingleShiftTable(language);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(locking == nullptr, language == 2) << "only Spanish lacks a locking shift table";
    std::vector<std::string> texts = {TextOfTable(single)};
    if (locking) texts.push_back(TextOfTable(locking));
    if (locking) texts.push_back(TextOfTable(locking) + TextOfTable(single));
    for (const std::string& text : texts) {
      const Shifted s = ToShiftTable(language, text);
      ASSERT_NE(s.result, 0) << text;
      EXPECT_EQ(Decode(ShiftHeader(s.result, language), s.codes), text);
    }
    if (locking) {
      EXPECT_EQ(ToShiftTable(language, TextOfTable(locking)).result, 0x01);
    }
  }
}

TEST(ShiftTables, TablesKeepTheStandardLayout) {
  const std::set<char16_t> allowedTwice = {0x00A1, u'*'};  // listed twice in the Indic single shift tables
  for (int language = 1; language < kGsmLanguageCount; ++language) {
    SCOPED_TRACE(GsmLanguageName(language));
    const char16_t* single = GsmSingleShiftTable(language);
    // The characters of the default extension table keep their codes.
    for (int code = 0; code < 128; ++code) {
      if (kGsmDefaultExtension[code]) {
        EXPECT_EQ(single[code], kGsmDefaultExtension[code]) << code;
      }
    }
    for (const char16_t* table : {GsmLockingShiftTable(language), single}) {
      if (!table) continue;
      EXPECT_EQ(table[kGsmEscape], 0);
      std::set<char16_t> seen;
      for (int code = 0; code < 128; ++code) {
        const char16_t ch = table[code];
        if (ch && !allowedTwice.count(ch)) {
          EXPECT_TRUE(seen.insert(ch).second) << "twice: " << std::hex << int{ch};
        }
      }
    }
    const char16_t* locking = GsmLockingShiftTable(language);
    if (!locking) continue;
    EXPECT_EQ(locking[0x0A], u'\n');
    EXPECT_EQ(locking[0x0D], u'\r');
    EXPECT_EQ(locking[0x20], u' ');
    for (int d = 0; d < 10; ++d) EXPECT_EQ(locking[0x30 + d], u'0' + d);
    for (int l = 0; l < 26; ++l) EXPECT_EQ(locking[0x61 + l], u'a' + l);
  }
}

TEST(GSM7ToUTF8, ReadsTheHeaderForFillBitsAndShiftTables) {
  EXPECT_EQ(Decode("", {'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'}), "hellohello");
  std::vector<char> out(64);
  EXPECT_EQ(GSM7ToUTF8String(nullptr, "E8329BFD4697D9EC37", out.data(), 64), 10);
  EXPECT_STREQ(out.data(), "hellohello");
  // A concatenation header of six octets: one fill bit.
  EXPECT_EQ(GSM7ToUTF8String("050003AA0201", "D06536FB0D", out.data(), 64), 5);
  EXPECT_STREQ(out.data(), "hello");
  // The same codes read through the Turkish locking table, and without it.
  const Bytes codes = {0x1C, 'i', 0x1D, 'l', 'i', 0x1B, 0x47};
  EXPECT_EQ(Decode("03250101", codes), "\xC5\x9E" "i\xC5\x9F" "li-");
  EXPECT_EQ(Decode("06250101240101", codes), "\xC5\x9E" "i\xC5\x9F" "li\xC4\x9E");
  EXPECT_EQ(Decode("050003AA0201", codes), "\xC3\x86i\xC3\xA6li-");
  // Concatenation and shift elements together; an unknown language, or
  // Spanish locking (there is none), reads with the default tables.
  EXPECT_EQ(Decode("08240102" "0003AA0201", {'C', 0x1B, 0x6F, 'm', 'o'}), "C\xC3\xB3mo");
  EXPECT_EQ(Decode("03250130", codes), "\xC3\x86i\xC3\xA6li-");
  EXPECT_EQ(Decode("03250102", codes), "\xC3\x86i\xC3\xA6li-");
  // Undefined codes of a national table give '-'.
  EXPECT_EQ(Decode("03250104", {0x0C, 0x15}), "-\xE0\xA6\x95");
}

TEST(GSM7ToUTF8, OutputIsBoundedAndWhole) {
  const Bytes euros = {0x1B, 0x65, 0x1B, 0x65};
  EXPECT_EQ(Decode("", euros, 7), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(Decode("", euros, 6), "\xE2\x82\xAC");  // never half a character
  EXPECT_EQ(Decode("", euros, 1), "");
  char out[4] = "xyz";
  EXPECT_EQ(GSM7ToUTF8String("", nullptr, out, 4), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GSM7ToUTF8String("", "41", out, 0), 0);
  // Malformed headers: elements running past the header are ignored.
  EXPECT_EQ(Decode("0A2501", {'a'}), "a");
  EXPECT_EQ(Decode("03250201", {'a'}), "a");
}

}  // namespace
