// The compilers' common frame, driven through PushSICompile: balanced
// output for any markup, text chunks, comments and CDATA, the declared
// encoding, deep nesting without recursion, a checked output capacity;
// and the shared attribute, date and tag-table routines.
#include <gtest/gtest.h>

#include "core/wap/wbxml_frame.h"
#include "core/wap/wbxml_tags.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

// Feeds markup to one compiler and compares the octets, which exercises the scanning, the closing
// of open elements, the splitting of text and the overflow handling. These tests use the fixture
// because some of them read the debug log in its data folder. The later tests call the date,
// attribute and tag-table routines directly and need no folder.
class WBXMLFrameTest : public WapHomeTest {};

// WBXML version 1.2, public identifier 05 for SI 1.0, charset 6A for UTF-8, and an empty string
// table.
const Octets kSIHeader = Hex("02 05 6A 00");

}  // namespace

// A tag token gains 40 when the element has content, so indication is 46 around text and 06 when
// self-closing. 03 and 00 enclose an inline string, and 01 ends an element. In the CDATA case the
// string "a" is closed first, then 02 26 is the ampersand and 42 starts the variable v.
TEST_F(WBXMLFrameTest, DocumentsAndTheirWBXML) {
  struct {
    const char* name;
    std::string doc;
    Octets body;  // after the header
  } cases[] = {
      {"text", "<si><indication>Hi</indication></si>", Hex("45 46 03 48 69 00 01 01")},
      {"declaration and comment play no part",
       "<?xml version=\"1.0\"?><!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"x\">\n<si>\n  <!-- a <b> c -->"
       "<indication>Hi</indication></si>",
       Hex("45 46 03 48 69 00 01 01")},
      {"line ends and tabs become one blank", "<si><indication>a\r\n\t b</indication></si>",
       Cat({Hex("45 46 03"), Bytes("a b"), Hex("00 01 01")})},
      {"CDATA is text with entities and variables", "<si><indication><![CDATA[a&amp;$(v)]]></indication></si>",
       Cat({Hex("45 46 03 61 00 02 26 42"), Bytes("v"), Hex("00 01 01")})},
      {"unknown element: tags dropped, text kept", "<si><indication><b>bold</b> x</indication></si>",
       Cat({Hex("45 46 03"), Bytes("bold"), Hex("00 03"), Bytes(" x"), Hex("00 01 01")})},
      {"unclosed element", "<si><indication>", Hex("45 46 01 01")},
      {"mismatched end closes the inner one", "<si><indication><info></indication></si>",
       Hex("45 46 47 01 01 01")},
      {"end tag with no open element ends the scan", "<si><indication></item>more text</si>",
       Hex("45 46 01 01")},
      {"scan stops after the root's end", "<si></si><si><indication/></si>", Hex("45 01")},
      {"self-closing element", "<si><indication/></si>", Hex("45 06 01")},
      {"text outside the root is dropped", "<six>junk</six><si/>more<si/>", Hex("05")},
      {"malformed markup", "<si><<>< / ><indication a='>' \"b\" x>t</ indication ></si", 
       Cat({Hex("45 46 03"), Bytes("t"), Hex("00 01 01")})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Compile(PushSICompile, c.doc), Cat({kSIHeader, c.body})) << c.name;
}

TEST_F(WBXMLFrameTest, UnclosedAndMismatchedElementsAreLogged) {
  Compile(PushSICompile, "<si><indication>");
  std::string log = DebugLog();
  size_t first = log.find("PushSICompile:  Closing incomplete tag -- indication");
  size_t second = log.find("PushSICompile:  Closing incomplete tag -- si");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second) << "innermost first";

  Compile(PushSICompile, "<si><indication><info></indication></si>");
  // The element info occurs in the second document but not in the first, so this match cannot come
  // from the earlier compile.
  EXPECT_NE(DebugLog().find("Closing incomplete tag -- info (did not expect indication)"), std::string::npos);
}

TEST_F(WBXMLFrameTest, MissingRootCompilesNothing) {
  // The EE fill makes a stray write visible: a header would put 02 into the first octet.
  Octets buffer(64, 0xEE);
  WBXMLOutput out(buffer.data(), buffer.size());
  EXPECT_EQ(PushSICompile("<sl href='x'/>", out, true, true), 0u);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(buffer[0], 0xEE) << "nothing written";
  EXPECT_EQ(PushSICompile("", out, true, true), 0u);
}

TEST_F(WBXMLFrameTest, LongTextGoesAsSeveralInlineStrings) {
  std::string text(20000, 'x');
  Octets wbxml = Compile(PushSICompile, "<si><indication>" + text + "</indication></si>");
  // 20000 splits into 8191 + 8191 + 3618, and each piece has its own 03 and closing zero.
  Octets expected = Cat({kSIHeader, Hex("45 46 03"), Octets(8191, 'x'), Hex("00 03"), Octets(8191, 'x'),
                         Hex("00 03"), Octets(20000 - 2 * 8191, 'x'), Hex("00 01 01")});
  EXPECT_EQ(wbxml, expected);

  // A UTF-8 character that the chunk limit would split stays whole.
  std::string utf8 = std::string(8190, 'y') + "\xC3\xA9" + "z";
  // 8190 plus the two octets of the character makes 8192, one over the limit, so the first string
  // stops at 8190 and C3 A9 opens the second.
  Octets w2 = Compile(PushSICompile, "<si><indication>" + utf8 + "</indication></si>");
  EXPECT_EQ(w2, Cat({kSIHeader, Hex("45 46 03"), Octets(8190, 'y'), Hex("00 03 C3 A9 7A 00 01 01")}));
}

TEST_F(WBXMLFrameTest, DeclaredEncodingConvertsText) {
  Octets sjis = Compile(PushSICompile,
                        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><si><indication>\x93\xFA</indication></si>",
                        false);
  EXPECT_EQ(sjis, Cat({kSIHeader, Hex("45 46 03 E6 97 A5 00 01 01")}));
  // "utf-8" anywhere in the declaration makes the input UTF-8.
  Octets utf8 = Compile(PushSICompile,
                        "<?xml version='1.0' encoding='utf-8'?><si><indication>\xC3\xA9</indication></si>", false);
  EXPECT_EQ(utf8, Cat({kSIHeader, Hex("45 46 03 C3 A9 00 01 01")}));
  // Without a declaration, code page text is read in the system code page.
  Octets latin = Compile(PushSICompile, "<si><indication>\xE9</indication></si>", false);
  EXPECT_EQ(latin, Cat({kSIHeader, Hex("45 46 03 C3 A9 00 01 01")}));
}

TEST_F(WBXMLFrameTest, DeepNestingNeitherCrashesNorRecurses) {
  SetDebugLog(false);  // 65,536 closing lines are not the point here
  const size_t depth = 65535;
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) open += "<item>";
  for (size_t i = 0; i < depth; ++i) close += "</item>";
  Octets unclosed = Compile(PushSICompile, "<si>" + open);
  // 48 is item with content. The compiler supplies depth + 1 end octets, one more than there are
  // items, because si is open too.
  EXPECT_EQ(unclosed, Cat({kSIHeader, Hex("45"), Octets(depth, 0x48), Octets(depth + 1, 0x01)}));
  Octets closed = Compile(PushSICompile, "<si>" + open + close + "</si>");
  EXPECT_EQ(closed, unclosed);
}

TEST_F(WBXMLFrameTest, OutputThatDoesNotFitGivesZeroAndALogLine) {
  // Code page text grows in UTF-8: the callers' "twice plus two" is not enough.
  std::string doc = "<si><indication>" + std::string(100, '\xE9') + "</indication></si>";
  size_t twicePlusTwo = 2 * doc.size() + 2;
  Octets fits = Compile(PushSICompile, doc, false, true);
  ASSERT_GT(fits.size(), 0u);
  Octets guarded(twicePlusTwo + 64, 0xEE);
  // The output needs 4 + 3 + 200 + 3 = 210 octets, so 150 is too little. The vector is larger than
  // the capacity stated here, so an overrun would land in the EE fill, where the loop below finds
  // it.
  WBXMLOutput out(guarded.data(), 150);
  EXPECT_EQ(PushSICompile(doc.c_str(), out, false, true), 0u);
  EXPECT_EQ(out.length, 0u);
  for (size_t i = 150; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xEE) << i;
  EXPECT_NE(DebugLog().find("PushSICompile:  WBXML output does not fit into 150 octets"), std::string::npos);
  // Exactly the room needed is enough.
  EXPECT_EQ(Compile(PushSICompile, doc, false, true, fits.size()), fits);
}

// Digits are packed two to an octet, separators are skipped, and an odd last digit gets a zero low
// half (12345 gives 12 34 50). The count leaves out trailing zero octets although the octets keep
// them: a time of 04:05:00 counts 6 of 7, and 04:05:06 counts 7.
TEST(WBXMLShared, EncodeWBXMLDate) {
  PackedDate d = EncodeWBXMLDate("2011-02-03T04:05:00Z");
  EXPECT_EQ(d.octets, Hex("20 11 02 03 04 05 00"));
  EXPECT_EQ(d.count, 6u);
  EXPECT_EQ(EncodeWBXMLDate("2011-02-03T04:05:06Z").count, 7u);
  d = EncodeWBXMLDate("12345");
  EXPECT_EQ(d.octets, Hex("12 34 50"));
  EXPECT_EQ(d.count, 3u);
  EXPECT_EQ(EncodeWBXMLDate("0000").count, 1u) << "the first octet always counts";
  EXPECT_EQ(EncodeWBXMLDate("no digits").count, 0u);
}

// Both readers return the text and the place where scanning resumes. A quoted value ends at its
// own kind of quote, so the other kind may stand inside; the unquoted one runs up to the slash and
// keeps its blank; an unclosed one takes the rest of the input.
TEST(WBXMLShared, AttributeReaders) {
  struct {
    const char* at;
    const char* value;
    const char* rest;
  } values[] = {
      {"= \"a b\" x", "a b", " x"}, {"='it\"s'>", "it\"s", ">"}, {"=abc def/>", "abc def", "/>"},
      {"=\"open", "open", ""},      {"=", "", ""},
  };
  for (const auto& v : values) {
    XMLAttributeText t = ReadXMLAttributeValue(v.at, 8192);
    EXPECT_EQ(t.text, v.value) << v.at;
    EXPECT_STREQ(t.next, v.rest) << v.at;
  }
  EXPECT_EQ(ReadXMLAttributeValue("=\"abcdef\"", 3).text, "abc");

  XMLAttributeText n = ReadXMLAttributeName("  name = 'v'", 79);
  EXPECT_EQ(n.text, "name");
  EXPECT_STREQ(n.next, "= 'v'");
  // With no name before the equals sign the value is skipped as well, so a caller's loop moves on
  // instead of meeting the same sign again.
  n = ReadXMLAttributeName("=\"v\" next", 79);
  EXPECT_EQ(n.text, "");
  EXPECT_STREQ(n.next, " next");
  n = ReadXMLAttributeName("\"quoted name\"  x", 79);
  EXPECT_EQ(n.text, "quoted name");
  EXPECT_STREQ(n.next, "x");
}

// Tokens come back without the content bit (06, not 46), and 0 stands for an unknown name. A
// longer name that merely begins with a known one does not match.
TEST(WBXMLTags, TableLookups) {
  EXPECT_EQ(LookupSITag("INDICATION"), 0x06);
  EXPECT_EQ(LookupSITag("indications"), 0);
  EXPECT_EQ(LookupCOTag("invalidate-service"), 0x07);
  EXPECT_EQ(LookupROAPTriggerTag("roapTrigger"), 0x05);
  EXPECT_EQ(LookupROAPTriggerTag("roap:roapTrigger"), 0x05);
  EXPECT_EQ(LookupROAPTriggerTag("ds:CanonicalizationMethod"), 0x1C);
  EXPECT_EQ(LookupROAPTriggerTag("ds:CanonicalisationMethod"), 0x1C);
  EXPECT_EQ(LookupROAPTriggerTag("deviceID"), 0x29);
  EXPECT_EQ(LookupDRMRightsTag("o-dd:interval"), 0x17);
  EXPECT_EQ(LookupWVSettingsTag("WVUserID"), 0x18);
  EXPECT_EQ(LookupSyncSettingsTag("Version"), 0x18);
  EXPECT_EQ(LookupPoCTag("parm"), 0x0E);

  WBXMLTag t = LookupSyncMLTag("MetInf");
  EXPECT_EQ(t.token, 0x0E);
  EXPECT_EQ(t.codePage, 1);
  t = LookupSyncMLTag("VerDTD");
  EXPECT_EQ(t.token, 0x31);
  EXPECT_EQ(t.codePage, 0);
  EXPECT_EQ(LookupSyncMLTag("Field").token, 0);

  // The answer depends on the page passed in: parm stays on page 1 when asked with 1 but falls
  // back to page 0 when asked with 2.
  EXPECT_EQ(LookupOMAProvisioningTag("parm", 2).codePage, 0);
  EXPECT_EQ(LookupOMAProvisioningTag("parm", 1).codePage, 1);
  EXPECT_EQ(LookupOMAProvisioningTag("wap-provisioningdoc", 1).codePage, 0);
  EXPECT_EQ(LookupOMAProvisioningTag("vendorconfig", 3).codePage, 3);
}

TEST(WBXMLTags, OMAProvisioningLiterals) {
  SetWBXMLOptions({.provisioningLiteralsOff = false});
  EXPECT_TRUE(IsOMAProvisioningLiteralTag("vendorconfig"));
  EXPECT_FALSE(IsOMAProvisioningLiteralTag("characteristic"));
  SetWBXMLOptions({.provisioningLiteralsOff = true});
  EXPECT_FALSE(IsOMAProvisioningLiteralTag("vendorconfig"));
  // The option is process-wide and outlives the test, so literals are turned back on for tests
  // that run later.
  SetWBXMLOptions({.provisioningLiteralsOff = false});
}
