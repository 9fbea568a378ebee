// OTA browser, SyncML-settings, Wireless Village and push-to-talk settings
// compilers: attribute tokens and the VALUE rule held to byte vectors, the
// document's declared code page, and the OTA form decoded by wbxml2xml.
#include <gtest/gtest.h>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Compares the output of four settings compilers with fixed octets, in one table for the token
// rules and in separate tests for character sets and decoding. ExpectCompiled runs the rows
// independently, and an empty expected value means that the compiler writes nothing. InList wraps
// a fragment in the root that OTACompile requires. The peer test sends kOTAVector, also the first
// table row, through the tool, so direct and tool output are held to the same octets.
class SettingsCompilerTest : public WapHomeTest {};

// PORT with 9201 has a value token, while "guest" has to be written as text, so one short document
// covers both forms of VALUE.
const char* const kOTAVector =
    "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE='ADDRESS'><PARM NAME='PORT' VALUE='9201'/>"
    "<PARM NAME='PROXY_AUTHNAME' VALUE='guest'/></CHARACTERISTIC></CHARACTERISTIC-LIST>";

// "Привет" in windows-1251 and in UTF-8.
const char* const kCyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
// Six letters take twelve octets here and six in windows-1251, so a conversion left out would
// change the length as well as the octets.
const char* const kCyrillicUTF8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

std::string InList(const std::string& body) { return "<CHARACTERISTIC-LIST>" + body + "</CHARACTERISTIC-LIST>"; }

}  // namespace

// The header 01 01 6A 00 is WBXML 1.1, an unknown document type, UTF-8 and no string table. Tag
// octets carry 0x80 for attributes and 0x40 for content, so PARM 07 appears as 87 when it has
// attributes.
TEST_F(SettingsCompilerTest, DocumentsAndTheirWBXML) {
  // A VALUE token depends on the NAME before it: BEARER with LTE gives 12 and then 11 03 with the
  // text, and GPRS placed before NAME is text too, because no name is known yet. An unknown TYPE
  // falls back to 06, an unknown NAME is written as 10 plus text, and a NAME without value is
  // dropped. SyncSettings and WVSettings skip attributes, so Name with an id is 51 without the
  // 0x80 bit. Push-to-talk has no single root: the second characteristic simply follows as 8F.
  ExpectCompiled(
      {
      {"OTA proxy address", OTACompile, kOTAVector,
       Cat({Hex("01 01 6A 00 45 C6 06 01 87 14 61 01 87 18 11 03"), Bytes("guest"), Hex("00 01 01 01")})},
      {"VALUE before any NAME is text", OTACompile, InList("<PARM VALUE='GPRS' NAME='BEARER'/>"),
       Hex("01 01 6A 00 45 87 11 03 47 50 52 53 00 12 01 01")},
      {"VALUE outside the table", OTACompile, InList("<PARM NAME='BEARER' VALUE='LTE'/>"),
       Hex("01 01 6A 00 45 87 12 11 03 4C 54 45 00 01 01")},
      {"VALUE after a NAME without value tokens", OTACompile, InList("<PARM NAME='URL' VALUE='GPRS'/>"),
       Hex("01 01 6A 00 45 87 17 11 03 47 50 52 53 00 01 01")},
      {"CSD_AUTHTYPE shares the PPP token", OTACompile, InList("<PARM NAME='CSD_AUTHTYPE' VALUE='PAP'/>"),
       Hex("01 01 6A 00 45 87 22 70 01 01")},
      {"NAME outside the table", OTACompile, InList("<PARM NAME='X_Y'/>"),
       Hex("01 01 6A 00 45 87 10 03 58 5F 59 00 01 01")},
      {"TYPE BOOKMARK", OTACompile, InList("<CHARACTERISTIC TYPE='BOOKMARK'/>"), Hex("01 01 6A 00 45 86 7F 01 01")},
      {"TYPE bookmark in lower case", OTACompile, InList("<CHARACTERISTIC TYPE='bookmark'/>"),
       Hex("01 01 6A 00 45 86 7F 01 01")},
      {"TYPE outside the table", OTACompile, InList("<CHARACTERISTIC TYPE='foo'/>"), Hex("01 01 6A 00 45 86 06 01 01")},
      {"TYPE without value", OTACompile, InList("<CHARACTERISTIC TYPE/>"), Hex("01 01 6A 00 45 86 06 01 01")},
      {"NAME without value writes nothing", OTACompile, InList("<PARM NAME VALUE/>"), Hex("01 01 6A 00 45 07 01")},
      {"SyncSettings", OTASyncMLCompile, "<SyncSettings><Version>1.0</Version></SyncSettings>",
       Hex("01 01 6A 00 55 58 03 31 2E 30 00 01 01")},
      {"SyncSettings attributes are skipped", OTASyncMLCompile,
       "<SyncSettings><Name id='1'>A</Name><Port/></SyncSettings>", Hex("01 01 6A 00 55 51 03 41 00 01 12 01")},
      {"WVSettings", OTAWVCompile, "<WVSettings><WVUserID a='1'>me</WVUserID></WVSettings>",
       Hex("01 01 6A 00 53 58 03 6D 65 00 01 01")},
      {"push-to-talk: every top-level characteristic", NokiaPoCCompile,
       "<characteristic type='POC'><parm name='X' value='1'/></characteristic><characteristic type='Y'/>",
       Hex("01 01 6A 00 CF 10 03 50 4F 43 00 01 8E 0F 03 58 00 11 03 31 00 01 01 8F 10 03 59 00 01")},
      {"push-to-talk attribute without value", NokiaPoCCompile, "<characteristic type><parm/></characteristic>",
       Hex("01 01 6A 00 4F 0E 01")},
      {"no root", OTACompile, "<CHARACTERISTIC/>", {}},
      {"SyncSettings root is case-sensitive", OTASyncMLCompile, "<syncsettings/>", {}},
      },
      false);
}

TEST_F(SettingsCompilerTest, DeclaredCodePageAndUnknownEncoding) {
  // The declaration and the octets of the value must agree: the compiler takes the source
  // character set from the encoding attribute.
  std::string doc = std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") +
                    InList(std::string("<PARM NAME='NAME' VALUE='") + kCyrillic1251 + "'/>");
  // The header still says 6A, since the text is converted to UTF-8 before it is written.
  EXPECT_EQ(Compile(OTACompile, doc, false, true),
            Cat({Hex("01 01 6A 00 45 87 15 11 03"), Bytes(kCyrillicUTF8), Hex("00 01 01")}));

  // An encoding iconv does not know: compiled in the default code page,
  // with a debug line saying so.
  Octets w = Compile(OTASyncMLCompile,
                     "<?xml version='1.0' encoding=\"x-no-such-charset\"?><SyncSettings><Name>A</Name></SyncSettings>",
                     false, true);
  // An unknown encoding name does not refuse the document; for ASCII text the result is the usual
  // one, and only the log shows the difference.
  EXPECT_EQ(w, Hex("01 01 6A 00 55 51 03 41 00 01 01"));
  EXPECT_NE(DebugLog().find("Unknown encoding x-no-such-charset"), std::string::npos) << DebugLog();
}

namespace {
using SettingsPeerTest = WapPeerTest;
}  // namespace

TEST_F(SettingsPeerTest, OTASettingsDecodeToTheSameElements) {
  // The option "-l OTA" names the language for the decoder, because the document type octet 01
  // means unknown and gives it nothing to choose by.
  std::string xml = RoundTrip("ota", kOTAVector, "-l OTA");
  EXPECT_EQ(wbxml_, Cat({Hex("01 01 6A 00 45 C6 06 01 87 14 61 01 87 18 11 03"), Bytes("guest"), Hex("00 01 01 01")}));
  EXPECT_NE(xml.find("<CHARACTERISTIC TYPE=\"ADDRESS\">"), std::string::npos) << xml;
  // The single octet 61 must come back as VALUE="9201", attribute name and value together.
  EXPECT_NE(xml.find("<PARM NAME=\"PORT\" VALUE=\"9201\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<PARM NAME=\"PROXY_AUTHNAME\" VALUE=\"guest\"/>"), std::string::npos) << xml;

  // Carries windows-1251 input through the whole chain: the tool converts it, and the decoder's
  // XML must hold the UTF-8 form.
  std::string cyr = RoundTrip("ota",
                              std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n") +
                                  InList(std::string("<CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"") +
                                         kCyrillic1251 + "\"/></CHARACTERISTIC>"),
                              "-l OTA", "--local-input");
  EXPECT_NE(cyr.find(std::string("<PARM NAME=\"NAME\" VALUE=\"") + kCyrillicUTF8 + "\"/>"), std::string::npos) << cyr;
  EXPECT_NE(cyr.find("<CHARACTERISTIC TYPE=\"BOOKMARK\">"), std::string::npos) << cyr;
}
