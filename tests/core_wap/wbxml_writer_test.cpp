// WBXML text writer: entities, '$' variables in their three modes,
// string-table references, and character conversion between code pages
// and UTF-8; the output never passes its capacity.
#include <gtest/gtest.h>

#include "core/content_types.h"
#include "core/wap/wbxml_writer.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

// Each case gives the writer one text with its mode, string table and encodings, and states the
// exact octets expected. The cases go through one helper with ample room, so they test the
// encoding alone. Capacity is tested separately with a buffer larger than the writer is told, and
// a last test checks the charset names behind the code page numbers.
struct WriterCase {
  const char* name;
  std::string text;
  bool attribute;
  std::string table;
  bool inputUTF8;
  bool writeUTF8;
  unsigned codePage;
  Octets expected;
};

// Trimming the buffer to the written length makes the comparison catch missing and surplus octets
// as well as wrong ones.
Octets Write(const WriterCase& c) {
  Octets buffer(256);
  WBXMLOutput out(buffer.data(), buffer.size());
  WriteWBXMLText(c.table, c.text, out, c.attribute, c.codePage, c.inputUTF8, c.writeUTF8);
  buffer.resize(out.length);
  return buffer;
}

// The explicit length keeps the terminating zero, which a string built from the bare literal would
// lose.
const std::string kABC("abc\0", 4);

}  // namespace

// 40, 41 and 42 start an inline variable in escape, unesc and noesc mode; 81 and 83 refer to the
// string table by offset, here 0. An entity in content is 02 and a number in seven-bit groups:
// nbsp is 160 = 1 * 128 + 32, hence 81 20. In an attribute it is written as a plain character
// instead.
TEST(WBXMLWriter, CasesTable) {
  const WriterCase cases[] = {
      {"content with variable and entity", "Hello $(user) &amp; bye", false, "", true, true, 0,
       Cat({Hex("03"), Bytes("Hello "), Hex("00 42"), Bytes("user"), Hex("00 03 20 00 02 26 03"), Bytes(" bye"),
            Hex("00")})},
      {"attribute keeps the entity as text", "Hello $(user) &amp; bye", true, "", true, true, 0,
       Cat({Hex("03"), Bytes("Hello "), Hex("00 42"), Bytes("user"), Hex("00 03"), Bytes(" & bye"), Hex("00")})},
      {"escape mode", "$(user:e)", false, "", true, true, 0, Cat({Hex("40"), Bytes("user"), Hex("00")})},
      {"unesc mode", "$user:unesc", false, "", true, true, 0, Cat({Hex("41"), Bytes("user"), Hex("00")})},
      {"unknown conversion keeps noesc", "$(user:x)", false, "", true, true, 0,
       Cat({Hex("42"), Bytes("user"), Hex("00 03"), Bytes("x)"), Hex("00")})},
      {"doubled dollar", "Cost: $$5", false, "", true, true, 0, Cat({Hex("03"), Bytes("Cost: $5"), Hex("00")})},
      {"dollar reference starts a variable", "&#36;5", false, "", true, true, 0,
       Cat({Hex("42"), Bytes("5"), Hex("00")})},
      {"hex dollar reference", "&#X24;(v)", false, "", true, true, 0, Cat({Hex("42"), Bytes("v"), Hex("00")})},
      {"lone dollar at the end vanishes", "a$", false, "", true, true, 0, Cat({Hex("03"), Bytes("a"), Hex("00")})},
      {"nbsp entity in content", "&nbsp;", false, "", true, true, 0, Hex("02 81 20")},
      {"nbsp in an attribute is U+00A0", "&NBSP;", true, "", true, true, 0, Hex("03 C2 A0 00")},
      {"amp in an attribute starts no reference", "&amp;#65;", true, "", true, true, 0,
       Cat({Hex("03"), Bytes("&#65;"), Hex("00")})},
      {"numeric reference in UTF-8", "&#233;", false, "", true, true, 0, Hex("03 C3 A9 00")},
      {"numeric zero becomes a dash", "&#0;", false, "", true, true, 0, Hex("03 2D 00")},
      {"hex reference", "&#x20AC;", false, "", true, true, 0, Hex("03 E2 82 AC 00")},
      {"unknown entity is text", "&foo;", false, "", true, true, 0, Cat({Hex("03"), Bytes("&foo;"), Hex("00")})},
      {"UTF-8 passes through", "\xC3\xA9", false, "", true, true, 0, Hex("03 C3 A9 00")},
      {"UTF-8 to the system code page", "\xC3\xA9", false, "", true, false, 0, Hex("03 E9 00")},
      {"cut UTF-8 sequence taken as far as it goes", "a\xE2\x82", false, "", true, true, 0, Hex("03 61 E2 82 00")},
      {"code page 1252 to UTF-8", "\xE9", false, "", false, true, 1252, Hex("03 C3 A9 00")},
      {"Shift_JIS to UTF-8", "\x93\xFA", false, "", false, true, 932, Hex("03 E6 97 A5 00")},
      {"whole text from the string table", "abc", false, kABC, true, true, 0, Hex("83 00")},
      {"rest of the text from the string table", "xabc", false, kABC, true, true, 0, Hex("03 78 00 83 00")},
      {"variable from the string table", "$(ABC:u)", false, kABC, true, true, 0, Hex("81 00")},
      {"maxptime never from the table", "maxptime", true, std::string("maxptime\0", 9), true, true, 0,
       Cat({Hex("03"), Bytes("maxptime"), Hex("00")})},
  };
  for (const WriterCase& c : cases) EXPECT_EQ(Write(c), c.expected) << c.name;
}

TEST(WBXMLWriter, NeverWritesPastItsCapacity) {
  Octets buffer(64, 0xEE);
  // The writer is told 8 of the 64 octets. The text alone has 29 characters, so it must set the
  // overflow flag and leave the EE fill from index 8 on untouched.
  WBXMLOutput out(buffer.data(), 8);
  WriteWBXMLContentText({}, "a long text that does not fit", out, 0, true, true);
  EXPECT_TRUE(out.overflow);
  EXPECT_LE(out.length, 8u);
  for (size_t i = 8; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
}

// ISO-8859-1 and us-ascii share code page 1252, and an unknown name gives 0 rather than a default
// page.
TEST(WBXMLWriter, CharsetsOfTheCodePageTable) {
  struct {
    const char* name;
    unsigned codePage;
  } cases[] = {{"ISO-8859-1", 1252}, {"Shift_JIS", 932}, {"us-ascii", 1252}, {"no-such-charset-anywhere", 0}};
  for (const auto& c : cases) EXPECT_EQ(GetCodePageForCharset(c.name), c.codePage) << c.name;
}
