// GSM 7-bit, UCS-2 and UTF-8 conversions: septet packing with the fill
// bits after a header, the alphabet tables, escapes, surrogate pairs and
// the Unicode-needed test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/gsm_tables.h"
#include "core/util/gsm_text.h"
#include "tests/core_text/text_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& codes) {
  std::string out;
  core::PackSeptetsToHex(codes.data(), codes.size(), out, 0);
  return out;
}

Bytes ToSeptets(const char* text, size_t max = 0) {
  Bytes out(core::kMaxGSMSeptets);
  out.resize(core::UTF8ToGSMSeptets(text, out.data(), max));
  return out;
}

std::string Pack(const char* text, size_t headerOctets) {
  Bytes codes = ToSeptets(text);
  std::string hex;
  core::PackSeptetsToHex(codes.data(), codes.size(), hex, headerOctets);
  return hex;
}

Bytes Unpack(const char* hex, size_t headerOctets, size_t max = 1000) {
  Bytes out(max + 1, 0xEE);
  const size_t n = core::UnpackHexSeptets(hex, out.data(), max, headerOctets);
  EXPECT_EQ(out[n], 0) << "output ends with 0";
  out.resize(n);
  return out;
}

std::u16string ToUCS2(const char* text, size_t n = 100) {
  std::vector<char16_t> out(n + 1, 0xEEEE);
  const size_t units = core::UTF8ToUCS2(text, out.data(), n);
  EXPECT_EQ(out[units], 0);
  return std::u16string(out.data(), units);
}

std::string FromUCS2(const std::u16string& ucs2, size_t size = 100) {
  std::vector<char> out(size, 'x');
  const size_t n = core::UCS2ToUTF8(ucs2.c_str(), out.data(), size);
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

TEST(SeptetPacking, StandardVectorsAndHeaderFillBits) {
  struct Case {
    const char* text;
    size_t header;
    const char* hex;
  } cases[] = {
      {"hellohello", 0, "E8329BFD4697D9EC37"},
      {"1234567", 0, "31D98C56B3DD00"},
      // Behind a 6-octet concatenation header one fill bit comes first.
      {"1234567", 6, "62B219AD66BB01"},
      {"hello", 6, "D06536FB0D"},
      {"hello", 4, "4097D9EC37"},
      // A 7-octet header ends on a septet boundary: no fill.
      {"hellohello", 7, "E8329BFD4697D9EC37"},
      {"hellohello", 13, "D06536FB8D2EB3D96F"},  // 13 % 7 = 6: one fill bit
      // The single CR that begins each part of an alternative long text.
      {"\r", 6, "1A"},
      {"", 6, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pack(c.text, c.header), c.hex) << c.text << " header " << c.header;
    // And back, with the same header length.
    Bytes codes = Unpack(c.hex, c.header);
    EXPECT_EQ(core::GSMSeptetsToUTF8(codes.data(), codes.size()), c.text) << c.hex;
  }
}

TEST(SeptetPacking, UnpackDropsOnlyTheFillSeptetOfAFullGroup) {
  // Eight septets ending in '@' (0) fill seven octets exactly: the last
  // zero septet cannot be told from fill and is dropped.
  Bytes eight = {'1', '2', '3', '4', '5', '6', '7', 0};
  EXPECT_EQ(Hex(eight), "31D98C56B3DD00");
  EXPECT_EQ(Unpack("31D98C56B3DD00", 0), Bytes({'1', '2', '3', '4', '5', '6', '7'}));
  // Not a full group: a trailing '@' stays.
  Bytes atEnd = {'A', 0};
  EXPECT_EQ(Unpack(Hex(atEnd).c_str(), 0), atEnd);
  // The group counts the header octets: 6 header octets + 1 octet.
  EXPECT_EQ(Unpack("00", 6), Bytes());
  // The maximum is honoured and then nothing is dropped.
  EXPECT_EQ(Unpack("E8329BFD4697D9EC37", 0, 4), Bytes({'h', 'e', 'l', 'l'}));
  // Lower-case digits are read as well; a lone last digit is the high nibble.
  EXPECT_EQ(Unpack("e8329bfd06", 0), Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST(SeptetPacking, ReadHexByteNeverPassesTheEnd) {
  const char* text = "A1f";
  const char* pos = text;
  EXPECT_EQ(core::ReadHexByte(pos), 0xA1);
  EXPECT_EQ(core::ReadHexByte(pos), 0xF0);
  EXPECT_EQ(pos, text + 3);
  EXPECT_EQ(core::ReadHexByte(pos), 0);
  EXPECT_EQ(pos, text + 3);
}

TEST(GSMAlphabet, UTF8ToSeptets) {
  struct Case {
    const char* text;
    Bytes codes;
  } cases[] = {
      {"A\xE2\x82\xAC[", {0x41, 0x1B, 0x65, 0x1B, 0x3C}},                  // euro and brackets escape
      {"{}\\~]|^", {0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F, 0x1B, 0x3D, 0x1B, 0x3E, 0x1B, 0x40, 0x1B, 0x14}},
      {"@\xC2\xA3$\xC2\xA5", {0x00, 0x01, 0x02, 0x03}},                      // @ £ $ ¥
      {"\xC3\xA9\xC3\x89\xC3\x87\xC3\xA7", {0x05, 0x1F, 0x09, 0x09}},       // é É Ç, ç becomes Ç
      {"\xC3\xAA", {'e'}},                                                    // ê becomes e
      {"\xCE\xA9\xCE\x94\xCE\x9E", {0x15, 0x10, 0x1A}},                       // Ω Δ Ξ
      {"\xE4\xB8\xAD", {'-'}},                                                // a Chinese character
      {"\xF0\x90\x81\x81", {'-'}},                                            // U+10041 is never 'A'
      {"\xF0\x9F\x98\x80!", {'-', '!'}},                                      // emoji
      {"\xE2\x80\x9Cok\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99", {'"', 'o', 'k', '"', ' ', '\'', 's', '\''}},
      {"\xC2\x80\xC2\x9F", {'-', '-'}},                                       // C1 controls, not euro / Y
      {"\xC2\xA6\xCB\x9C", {0x1B, 0x40, 0x1B, 0x3D}},                         // ¦ and small tilde
      {"\r\n\t\x0C", {0x0D, 0x0A, '-', '-'}},                                 // tab and form feed unsupported
      {"\xC2\xA0x\xC2\xBA", {' ', 'x', '0'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToSeptets(c.text), c.codes) << c.text;
    EXPECT_EQ(core::CountGSMSeptets(c.text), c.codes.size()) << c.text;
  }
}

TEST(GSMAlphabet, MaximumNeverSplitsAnEscape) {
  EXPECT_EQ(ToSeptets("A\xE2\x82\xAC[", 4), Bytes({0x41, 0x1B, 0x65}));
  EXPECT_EQ(ToSeptets("A\xE2\x82\xAC[", 2), Bytes({0x41}));
  EXPECT_EQ(ToSeptets("hello", 3), Bytes({'h', 'e', 'l'}));
  // Without a maximum the text is read up to 8192 characters.
  std::string longText(9000, '[');
  EXPECT_EQ(ToSeptets(longText.c_str()).size(), core::kMaxGSMSeptets);
  EXPECT_EQ(core::CountGSMSeptets(longText.c_str()), 16383u);
}

TEST(GSMAlphabet, SeptetsToUTF8AndWin1252) {
  struct Case {
    Bytes codes;
    const char* utf8;
    const char* win1252;
  } cases[] = {
      {{0x1B, 0x0A}, "-", "-"},                                    // form feed is not supported
      {{0x1B, 0x65}, "\xE2\x82\xAC", "\x80"},                      // euro
      {{0x1B, 0x3C, 0x1B, 0x3E}, "[]", "[]"},
      {{0x1B, 0x41}, "-", "-"},                                    // undefined extension
      {{0x41, 0x1B}, "A", "A"},                                    // a final escape ends the text
      {{0x15, 0x10}, "\xCE\xA9\xCE\x94", "--"},                    // Greek capitals
      {{0x00, 0x01, 0x7F, 0x5F}, "@\xC2\xA3\xC3\xA0\xC2\xA7", "@\xA3\xE0\xA7"},
      {{0x41, 0x80, 0xC2, 0x42}, "AB", "AB"},                      // bit 7 set: skipped
      {{0x0D, 0x0A}, "\r\n", "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::GSMSeptetsToUTF8(c.codes.data(), c.codes.size()), c.utf8);
    EXPECT_EQ(core::GSMSeptetsToWin1252(c.codes.data(), c.codes.size()), c.win1252);
  }
  // An alphanumeric sender as a modem reports it.
  EXPECT_EQ(core::UnpackHexSeptetsToWin1252("D4F29C0E", 0), "Test");
  EXPECT_EQ(core::UnpackHexSeptetsToWin1252(Pack("Caf\xC3\xA9 \xE2\x82\xAC", 0).c_str(), 0), "Caf\xE9 \x80");
}

TEST(GSMAlphabet, FixedTablesFollowTheirRules) {
  // Every character 0-255 has exactly one entry (checked when building);
  // a few of the substitution rows.
  struct Row {
    uint8_t ch, code, ext;
  } rows[] = {{0xE7, 0x09, 0}, {0x98, 0x1B, 0x3D}, {0xA6, 0x1B, 0x40}, {0x80, 0x1B, 0x65}, {0x60, '\'', 0},
              {0xDE, '-', 0},  {0xFF, 'y', 0},     {0x9F, 'Y', 0},     {0x0C, '-', 0},     {0x1B, '-', 0},
              {0xA4, 0x24, 0}, {0x5B, 0x1B, 0x3C}, {0x40, 0x00, 0},    {0x0A, 0x0A, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(core::kCharToGsm.code[r.ch], r.code) << int{r.ch};
    if (r.code == 0x1B) {
      EXPECT_EQ(core::kCharToGsm.ext[r.ch], r.ext) << int{r.ch};
    }
  }
  for (int code : {0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B})
    EXPECT_EQ(core::kGsmToWin1252.main[code], '-') << code;
  // Every default alphabet character other than the Greek capitals maps
  // back to its own code.
  for (int code = 0; code < 128; ++code) {
    const uint8_t ch = core::kGsmToWin1252.main[code];
    if (ch != '-' || code == 0x2D) {
      EXPECT_EQ(core::kCharToGsm.code[ch], code) << code;
    }
  }
}

TEST(UCS2, UTF8ToUCS2) {
  EXPECT_EQ(ToUCS2("A\xC3\xA9\xE2\x82\xAC"), u"A\u00E9\u20AC");
  EXPECT_EQ(ToUCS2("caf\xE9 ok"), u"caf\u00E9 ok");          // a lone lead byte is Latin-1
  EXPECT_EQ(ToUCS2("x\xE2\x82"), u"x-");                      // cut short by the end
  EXPECT_EQ(ToUCS2("x\xE9"), u"x-");
  EXPECT_EQ(ToUCS2("\x80z"), u"\u0080z");                     // a stray continuation byte
  EXPECT_EQ(ToUCS2("\xC0\x80z"), u"-z");                      // decodes to 0
  EXPECT_EQ(ToUCS2("\xED\xA0\x80z"), u"-z");                  // an encoded surrogate
  EXPECT_EQ(ToUCS2("\xF8\x88\x80\x80\x80z"), u"-z");          // beyond U+10FFFF
  // Above U+FFFF: a surrogate pair, never the value cut to 16 bits.
  EXPECT_EQ(ToUCS2("\xF0\x90\x81\x81"), u"\U00010041");
  EXPECT_EQ(ToUCS2("A\xF0\x9F\x98\x80"), std::u16string({u'A', 0xD83D, 0xDE00}));
  // At most n units, and a pair is not split at the limit.
  EXPECT_EQ(ToUCS2("ABC", 2), u"AB");
  EXPECT_EQ(ToUCS2("A\xF0\x9F\x98\x80", 2), u"A");
}

TEST(UCS2, UCS2ToUTF8) {
  EXPECT_EQ(FromUCS2(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(FromUCS2(std::u16string({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
  EXPECT_EQ(FromUCS2(std::u16string({0xD83D, u'A', 0xDE00})), "-A-");  // lone surrogates
  // At most size - 7 bytes, never part of a character.
  EXPECT_EQ(FromUCS2(u"ABCDEFGHIJ", 10), "ABC");
  EXPECT_EQ(FromUCS2(u"A\u20AC", 10), "A");
  EXPECT_EQ(FromUCS2(u"ABC", 7), "");
  // Round trip of every kind of character.
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(FromUCS2(ToUCS2(text)), text);
}

TEST(UCS2, HexUCS2ToUTF8) {
  struct Case {
    const char* hex;
    const char* utf8;
  } cases[] = {
      {"004100E920AC", "A\xC3\xA9\xE2\x82\xAC"},
      {"0041G0", "A"},                                // not a digit where a group starts
      {"004100", "A"},                                // a short last group uses its digits: 0 ends
      {"0041004", "A\x04"},
      {"004100000042", "A"},                          // a 0 character ends the output
      {"d83dde00", "\xF0\x9F\x98\x80"},               // a surrogate pair, lower-case digits
      {"D83D0041", "-A"},                             // a lone high surrogate
      {"DE00", "-"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(core::HexUCS2ToUTF8(c.hex), c.utf8) << c.hex;
  EXPECT_EQ(core::HexUCS2ToUTF8(nullptr), "");
  std::string many;
  for (int i = 0; i < 9000; ++i) many += "0041";
  EXPECT_EQ(core::HexUCS2ToUTF8(many.c_str()).size(), 8191u);
}

using UnicodeNeeded = DebugLogTest;

TEST_F(UnicodeNeeded, ExactlyWhenTheRoundTripChangesTheText) {
  struct Case {
    const char* text;
    int needed;
  } cases[] = {
      {"Hello, world! 100% @home", 0},
      {"\xCE\xA9mega \xE2\x82\xAC{x}", 0},             // Greek capital, euro, braces
      {"caf\xC3\xA9 \xC3\xA0 \xC3\xBC", 0},            // é à ü are in the alphabet
      {"line\r\nbreak", 0},
      {"t\xC3\xAAte", 1},                               // ê becomes e
      {"\xC3\xA7", 1},                                  // ç becomes Ç
      {"\xE4\xB8\xAD\xE6\x96\x87", 1},
      {"\xF0\x90\x81\x81", 1},                          // U+10041 would otherwise be 'A'
      {"tab\there", 1},
      {"caf\xE9", 1},                                   // Latin-1 bytes come back as UTF-8
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(core::UTF8StringRequiresUnicodeEncoding(c.text), c.needed) << c.text;
}

TEST_F(UnicodeNeeded, WritesThreeDebugLines) {
  EXPECT_EQ(core::UTF8StringRequiresUnicodeEncoding("t\xC3\xAAte"), 1);
  const std::string log = DebugLog();
  const std::string tag = "UTF8StringRequiresUnicodeEncoding:  ";
  EXPECT_NE(log.find(tag + "Translate to/from GSM string results in loss of data\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(tag + "t\xC3\xAAte\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(tag + "tete\r\n"), std::string::npos) << log;
}

TEST(TextHelpers, ReplaceGreekLookalikes) {
  char text[64] = "\xCE\x91\xCE\x92\xCE\x95 \xCE\xA9 \xCE\xA7\xCE\x9F \xCE\xB1";  // ΑΒΕ Ω ΧΟ α
  core::ReplaceGreekLookalikes(text, sizeof text);
  EXPECT_STREQ(text, "ABE \xCE\xA9 XO \xCE\xB1");
  char plain[8] = "abc";
  core::ReplaceGreekLookalikes(plain, sizeof plain);
  EXPECT_STREQ(plain, "abc");
  // Every listed capital (U+0391 ... U+03A7) in order.
  char all[64] = "\xCE\x91\xCE\x92\xCE\x95\xCE\x96\xCE\x97\xCE\x99\xCE\x9A\xCE\x9C\xCE\x9D\xCE\x9F\xCE\xA1\xCE\xA4\xCE\xA5\xCE\xA7";
  core::ReplaceGreekLookalikes(all, sizeof all);
  EXPECT_STREQ(all, "ABEZHIKMNOPTYX");
}

TEST(TextHelpers, ContainsNonASCIIAndHexToInt) {
  EXPECT_EQ(core::ContainsNonASCII("plain text~"), 0);
  EXPECT_EQ(core::ContainsNonASCII("caf\xC3\xA9"), 1);
  EXPECT_EQ(core::ContainsNonASCII(nullptr), 0);
  EXPECT_EQ(core::HexToInt("F5"), 0xF5u);
  EXPECT_EQ(core::HexToInt("08x"), 8u);
  EXPECT_EQ(core::HexToInt("0a"), 10u);
  EXPECT_EQ(core::HexToInt("zz"), 0u);
  EXPECT_EQ(core::HexToInt(""), 0u);
}

}  // namespace
