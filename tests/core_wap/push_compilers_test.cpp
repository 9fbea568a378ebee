// SI, SL and CO push compilers: attribute tokens, URL prefixes, OPAQUE
// dates and the two settings read at every call; then the real tool's
// output decoded by an independent WBXML decoder (wbxml2xml).
#include <gtest/gtest.h>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Holds the three push compilers to exact octets, first by direct calls and then through the
// command-line tool and an outside decoder. Direct tests call Compile or ExpectCompiled, and
// WriteIni changes the settings between calls without a restart. Peer tests use RoundTrip, which
// leaves the octets in wbxml_ and returns the decoded XML. Where the decoder cannot help, the tool
// is run by hand and its output file is compared.
class PushCompilerTest : public WapHomeTest {};

}  // namespace

// The second header octet names the document type: 05 for SI, 06 for SL and 07 for CO. After the
// empty string table, C6 is an indication with attributes and content, 86 one with attributes only
// and 06 one with neither.
TEST_F(PushCompilerTest, DocumentsAndTheirWBXML) {
  ExpectCompiled(
      {
      {"si-id", PushSICompile, "<si><indication si-id='7'>Hi</indication></si>",
       Hex("02 05 6A 00 45 C6 11 03 37 00 01 03 48 69 00 01 01")},
      {"action without value", PushSICompile, "<si><indication action>x</indication></si>",
       Hex("02 05 6A 00 45 C6 07 01 03 78 00 01 01")},
      {"action outside the table", PushSICompile, "<si><indication action=\"loud\"/></si>",
       Hex("02 05 6A 00 45 86 07 01 01")},
      {"action delete", PushSICompile, "<si><indication ACTION=\"Delete\"/></si>", Hex("02 05 6A 00 45 86 09 01 01")},
      {"created date", PushSICompile, "<si><indication created=\"2011-02-03\"/></si>",
       Hex("02 05 6A 00 45 86 0A C3 04 20 11 02 03 01 01")},
      {"date without digits writes nothing", PushSICompile, "<si><indication si-expires=\"never\"/></si>",
       Hex("02 05 6A 00 45 06 01")},
      {"https://www. prefix", PushSICompile, "<si><indication href=\"https://www.a.b/c\"/></si>",
       Cat({Hex("02 05 6A 00 45 86 0F 03"), Bytes("a.b/c"), Hex("00 01 01")})},
      {"bare http://", PushSICompile, "<si><indication href=\"http://\"/></si>", Hex("02 05 6A 00 45 86 0C 01 01")},
      {"class and unknown attributes", PushSICompile, "<si><indication foo='1' class=\"c\"/></si>",
       Hex("02 05 6A 00 45 86 12 03 63 00 01 01")},
      {"SL cache", PushSLCompile, "<sl href='http://a' action='cache'/>",
       Hex("02 06 6A 00 85 09 03 61 00 07 01")},
      {"SL without action", PushSLCompile, "<sl href='x'/>", Hex("02 06 6A 00 85 08 03 78 00 01")},
      {"CO invalidate-service", PushCOCompile, "<co><invalidate-service uri=\"http://a.b/\"/></co>",
       Cat({Hex("02 07 6A 00 45 87 06 03"), Bytes("a.b/"), Hex("00 01 01")})},
      });
}

// The version octet holds the major number minus one in its upper four bits and the minor in the
// lower four: 1.3 gives 03, 2.0 gives 10, and "1" counts as 1.0. Settings such as 0.9, 1.16 or an
// empty one fall back to 02, version 1.2.
TEST_F(PushCompilerTest, VersionSettingIsReadAtEveryCall) {
  struct {
    const char* setting;
    uint8_t octet;
  } cases[] = {{"1.3", 0x03}, {"1", 0x00}, {"0.9", 0x02}, {"2.0", 0x10}, {"", 0x02}, {"16.0", 0x02}, {"1.16", 0x02}};
  for (const auto& c : cases) {
    WriteIni(std::string("WAPPushWBXMLVersion=") + c.setting + "\n");
    Octets w = Compile(PushSLCompile, "<sl/>");
    // Stops the test before w[0] would read from an empty vector.
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], c.octet) << c.setting;
  }
  EXPECT_NE(DebugLog().find("WAPPushWBXMLVersion 16.0 has no version octet"), std::string::npos);
}

TEST_F(PushCompilerTest, Latin1WhenUTF8IsOff) {
  WriteIni("WAPPushUseUTF8=No\n");
  Octets w = Compile(PushSICompile, "<si><indication>\xC3\xA9</indication></si>", true, true);
  // The charset octet and the text have to change together: 04 is ISO-8859-1 with the single octet
  // E9, 6A is UTF-8 with C3 A9. A mismatch would still be well-formed but show the wrong
  // characters.
  EXPECT_EQ(w, Hex("02 05 04 00 45 46 03 E9 00 01 01"));
  WriteIni("WAPPushUseUTF8=Yes\n");
  // The same input after the setting is switched back shows that nothing from the Latin-1 call was
  // kept.
  EXPECT_EQ(Compile(PushSICompile, "<si><indication>\xC3\xA9</indication></si>"),
            Hex("02 05 6A 00 45 46 03 C3 A9 00 01 01"));
}

// ---- Against wbxml2xml, through the command-line tool

using PeerTest = WapPeerTest;

TEST_F(PeerTest, IndicationWithIdAndText) {
  std::string xml = RoundTrip("si", "<si><indication si-id='7'>Hi</indication></si>");
  // These are the octets the direct call gives for the same document, so the tool and the library
  // function agree.
  EXPECT_EQ(wbxml_, Hex("02 05 6A 00 45 C6 11 03 37 00 01 03 48 69 00 01 01"));
  EXPECT_NE(xml.find("<si>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<indication si-id=\"7\">Hi</indication>"), std::string::npos) << xml;
}

TEST_F(PeerTest, AttributesRestoredInFull) {
  // The line breaks and indentation around the indication must not become text content of si.
  std::string si = RoundTrip(
      "si", "<?xml version=\"1.0\"?>\n<si>\n  <indication href=\"https://www.example.com/a\" created=\"2011-02-03\" "
            "action=\"delete\">Caf\xC3\xA9</indication>\n</si>\n");
  EXPECT_NE(si.find("href=\"https://www.example.com/a\""), std::string::npos) << si;
  // Only the four date octets were sent; the decoder supplies the time of midnight.
  EXPECT_NE(si.find("created=\"2011-02-03T00:00:00Z\""), std::string::npos) << si;
  EXPECT_NE(si.find("action=\"delete\""), std::string::npos) << si;
  EXPECT_NE(si.find(">Caf\xC3\xA9</indication>"), std::string::npos) << si;

  std::string sl = RoundTrip("sl", "<sl href=\"http://www.example.com/app\" action=\"cache\"/>");
  EXPECT_NE(sl.find("href=\"http://www.example.com/app\""), std::string::npos) << sl;
  EXPECT_NE(sl.find("action=\"cache\""), std::string::npos) << sl;

  std::string co = RoundTrip("co", "<co><invalidate-service uri=\"http://example.com/svc\"/>"
                                   "<invalidate-object uri=\"https://www.example.com/o\"/></co>");
  EXPECT_EQ(std::vector<uint8_t>(wbxml_.begin() + 4, wbxml_.begin() + 7), Hex("45 87 06"));
  EXPECT_EQ(wbxml_.back(), 0x01);
  EXPECT_NE(co.find("<invalidate-service uri=\"http://example.com/svc\"/>"), std::string::npos) << co;
  EXPECT_NE(co.find("<invalidate-object uri=\"https://www.example.com/o\"/>"), std::string::npos) << co;
}

TEST_F(PeerTest, VersionAndCharsetSettings) {
  // The setting reaches the tool through the file, since the tool runs as a process of its own and
  // shares no memory with the test.
  WriteIni("WAPPushWBXMLVersion=1.3\n");
  std::string xml = RoundTrip("si", "<si><indication>\xC3\xA9</indication></si>");
  ASSERT_GE(wbxml_.size(), 4u);
  EXPECT_EQ(wbxml_[0], 0x03);
  EXPECT_NE(xml.find(">\xC3\xA9</indication>"), std::string::npos) << xml;
  WriteIni("WAPPushWBXMLVersion=2.0\n");
  RoundTrip("sl", "<sl href='http://a'/>");
  ASSERT_FALSE(wbxml_.empty());
  EXPECT_EQ(wbxml_[0], 0x10);

  // Debian's wbxml2xml has no charset converter, so the ISO-8859-1 form is
  // checked by its octets only.
  WriteIni("WAPPushUseUTF8=No\n");
  WriteText(home_ + "in.xml", "<si><indication>\xC3\xA9</indication></si>");
  // VANTREL_HOME points the tool at the home where WriteIni put the settings; without it the UTF-8
  // switch would not be seen.
  ASSERT_EQ(Shell("VANTREL_HOME=" + home_ + " " + VANTREL_BIN_DIR + "/wbxml-compile si < " + home_ + "in.xml > " +
                  home_ + "out.wbxml").status,
            0);
  std::string raw = ReadText(home_ + "out.wbxml");
  // The first octet is 02 again and not 10: writing the new setting replaced the earlier version
  // setting.
  EXPECT_EQ(Octets(raw.begin(), raw.end()), Hex("02 05 04 00 45 46 03 E9 00 01 01"));
}

TEST_F(PeerTest, ToolRefusesADocumentWithoutRoot) {
  // The document is well-formed but has the root of another type, so the si compiler finds nothing
  // to compile and the tool exits with 1. An unknown type name gives 2, which lets a caller tell
  // the two apart.
  WriteText(home_ + "in.xml", "<sl/>");
  ShellResult r = Shell(std::string(VANTREL_BIN_DIR) + "/wbxml-compile si < " + home_ + "in.xml 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("nothing compiled"), std::string::npos);
  EXPECT_EQ(Shell(std::string(VANTREL_BIN_DIR) + "/wbxml-compile xx < /dev/null 2>/dev/null").status, 2);
}
