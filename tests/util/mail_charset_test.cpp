// Part names made safe, ISO-2022-JP to Shift_JIS, and charset text to
// UTF-8, checked against Python's codecs where a charset has a standard
// decoding.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/util/mail_charset.h"

using namespace core;

namespace {

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a Python snippet that prints one line; the line without its end.
std::string Python(const std::string& code) {
  std::string path = (std::filesystem::temp_directory_path() / ("vantrel-charset-" + std::to_string(getpid()) + ".py"))
                         .string();
  std::ofstream(path) << code;
  FILE* p = popen(("python3 " + path).c_str(), "r");
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(MailCharset, FileNameCharsBecomeDashes) {
  std::string name = "a:b?c*d/e\\f|g>h<i.jpg";
  ReplaceInvalidFileNameChars(name);
  EXPECT_EQ(name, "a-b-c-d-e-f-g-h-i.jpg");
  std::string controls = "x\ty\x7Fz.txt";
  ReplaceInvalidFileNameChars(controls);
  EXPECT_EQ(controls, "x-y-z.txt");
  char buffer[] = "img1@x:1";
  ReplaceInvalidFileNameChars(buffer);
  EXPECT_STREQ(buffer, "img1@x-1");
}

TEST(MailCharset, ISO2022JPToShiftJIS) {
  struct Case {
    std::string in, out;
    bool found;
  } cases[] = {
      {"\x1B$B\x30\x21\x1B(B", "\x88\x9F", true},
      {"ab\x1B$b\x30\x21\x1B(jcd", "ab\x88\x9F" "cd", true},  // final bytes in either case
      {"\x1B$@\x24\x22\x30", "\x82\xA0\x30", true},           // lone last byte kept
      {"plain text", "plain text", false},
      {"\x1B$", "\x1B$", false},  // escape cut short stays
  };
  for (Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(ConvertISO2022JPToShiftJIS(text), c.found) << Hex(c.in);
    EXPECT_EQ(Hex(text), Hex(c.out)) << Hex(c.in);
  }
}

TEST(MailCharset, ConvertsByDeclaredName) {
  struct Case {
    const char* charset;
    std::string in, out;  // out empty: left unchanged, false
    const char* charsetAfter;
  } cases[] = {
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9", "iso-8859-1"},
      {"US-ASCII", "\x80", "\xE2\x82\xAC", "US-ASCII"},                 // read as Windows-1252
      {"iso-8859-2", "\xA1", "\xC4\x84", "iso-8859-2"},                 // U+0104, not code page 1250's U+02C7
      {"ISO-8859-5", "\xB0\xD0", "\xD0\x90\xD0\xB0", "ISO-8859-5"},     // not code page 1251
      {"iso-8859-6", "\xC7", "\xD8\xA7", "iso-8859-6"},
      {"koi8-r", "\xC1", "\xD0\xB0", "koi8-r"},
      {"x-sjis", "\x88\x9F", "\xE4\xBA\x9C", "x-sjis"},                 // "x-" name also without it
      {"ISO-2022-JP", "\x1B$B\x30\x21\x1B(B", "\xE4\xBA\x9C", "shift-jis"},
      // ASCII runs keep their backslash and tilde; 0x815C (a trail byte of 0x5C) stays U+2015
      {"ISO-2022-JP", "C:\\x~\x1B$B\x21\x3D\x1B(B\\", "C:\\x~\xE2\x80\x95\\", "shift-jis"},
      {"shift_jis", "\\~\x81\x5C", "\\~\xE2\x80\x95", "shift_jis"},
      {"shift_jis", "a\xFF" "b", "a\xEF\xBF\xBD" "b", "shift_jis"},     // invalid byte
      {"shift-jis", "a\x88", "a\xEF\xBF\xBD", "shift-jis"},             // cut short at the end
      {"utf-16le", std::string("\x00\xD8\x41\x00", 4), "\xEF\xBF\xBD" "A", "utf-16le"},  // lone surrogate
      {"utf-16be", std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80", "utf-16be"},
      {"utf-8", "caf\xE9", "", "utf-8"},
      {"", "caf\xE9", "", ""},
      {"no-such-charset", "caf\xE9", "", "no-such-charset"},
      {"iso-8859-1", "", "", "iso-8859-1"},
  };
  for (const Case& c : cases) {
    std::string charset = c.charset;
    std::string text = c.in;
    bool converted = CharsetStringToUTF8(charset, text);
    EXPECT_EQ(converted, !c.out.empty()) << c.charset << " " << Hex(c.in);
    EXPECT_EQ(Hex(text), Hex(c.out.empty() ? c.in : c.out)) << c.charset << " " << Hex(c.in);
    EXPECT_EQ(charset, c.charsetAfter);
  }
}

TEST(MailCharset, LongTextsAreConvertedWhole) {
  std::string text(20000, '\xE9');
  std::string charset = "iso-8859-1";
  ASSERT_TRUE(CharsetStringToUTF8(charset, text));
  EXPECT_EQ(text.size(), 40000u);
  EXPECT_EQ(text.substr(39998), "\xC3\xA9");
}

// Every JIS X 0208 character that Python's iso-2022-jp codec knows, in one
// text: ours must decode it exactly as Python does.
TEST(MailCharset, ISO2022JPMatchesPython) {
  std::string line = Python(
      "import sys\n"
      "src = b''; want = ''\n"
      "for j1 in range(0x21, 0x75):\n"
      "  for j2 in range(0x21, 0x7F):\n"
      "    b = b'\\x1b$B' + bytes([j1, j2]) + b'\\x1b(B'\n"
      "    try: ch = b.decode('iso-2022-jp')\n"
      "    except UnicodeDecodeError: continue\n"
      "    src += b + b'.'; want += ch + '.'\n"
      "print(src.hex() + ' ' + want.encode('utf-8').hex())\n");
  size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  std::string text = Unhex(line.substr(0, space));
  std::string want = Unhex(line.substr(space + 1));
  ASSERT_GT(want.size(), 6000u * 3);
  std::string charset = "iso-2022-jp";
  ASSERT_TRUE(CharsetStringToUTF8(charset, text));
  EXPECT_TRUE(text == want) << "first difference at byte "
                            << std::mismatch(text.begin(), text.end(), want.begin(), want.end()).first - text.begin();
}

}  // namespace
