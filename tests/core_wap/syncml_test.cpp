// SyncML compiler: the literal public identifier in the string table,
// OPAQUE text as it stands, MetInf page switching; decoded by wbxml2xml.
#include <gtest/gtest.h>

#include "wap_helpers.h"

using namespace gw;

namespace {

// The compiler is checked twice: against octets written out by hand for small documents, then by a
// round trip through the command-line tool and a separate decoder. Both tests share the expected
// header and the minimal message, so a change to either one has to satisfy both.
class SyncMLTest : public WapHomeTest {};

// Public identifier 0 followed by index 0 points into the string table, whose length 1E (30) is
// the 29 characters plus their terminating zero.
Octets Header() { return Cat({Hex("02 00 00 6A 1E"), Bytes("-//SYNCML//DTD SyncML 1.1//EN"), Hex("00")}); }

const char* const kMinimal =
    "<SyncML><SyncHdr><VerDTD>1.1</VerDTD><Meta><Type>text/x</Type></Meta></SyncHdr>"
    "<SyncBody><Final/></SyncBody></SyncML>";

}  // namespace

// Text goes out as C3, a length and the octets; 200 takes two length octets, 81 48 (1 * 128 + 72).
// In the minimal message 00 01 precedes Type, and 00 00 restores the page before Meta ends.
TEST_F(SyncMLTest, DocumentsAndTheirWBXML) {
  std::string text200(200, 'x');
  struct {
    const char* name;
    std::string doc;
    Octets expected;
  } cases[] = {
      {"minimal message with MetInf page", kMinimal,
       Cat({Header(), Hex("6D 6C 71 C3 03 31 2E 31 01 5A 00 01 53 C3 06"), Bytes("text/x"),
            Hex("01 00 00 01 01 6B 12 01 01")})},
      {"200 bytes of text", "<SyncML><Data>" + text200 + "</Data></SyncML>",
       Cat({Header(), Hex("6D 4F C3 81 48"), Bytes(text200), Hex("01 01")})},
      {"attributes are dropped", "<SyncML><Cmd a='1' b=\"2\">x</Cmd><Final x='y'/></SyncML>",
       Cat({Header(), Hex("6D 4A C3 01 78 01 12 01")})},
      {"entity text as it stands", "<SyncML><Data>a &amp; b</Data></SyncML>",
       Cat({Header(), Hex("6D 4F C3 09"), Bytes("a &amp; b"), Hex("01 01")})},
      {"unknown element keeps its text", "<SyncML><Field>v</Field></SyncML>", Cat({Header(), Hex("6D C3 01 76 01")})},
      {"a MetInf root ends without a page switch after it", "<SyncMLx<Meta><Type>a</Meta>",
       Cat({Header(), Hex("00 01 53 C3 01 61 01")})},
      {"no root", "<syncml/>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Compile(SyncMLCompile, c.doc, false, true), c.expected) << c.name;
}

namespace {
using SyncMLPeerTest = WapPeerTest;
}  // namespace

TEST_F(SyncMLPeerTest, MessageDecodesAsSyncML11) {
  std::string xml = RoundTrip("syncml", std::string("<?xml version=\"1.0\"?>\n") + kMinimal);
  ASSERT_GT(wbxml_.size(), Header().size());
  EXPECT_EQ(Octets(wbxml_.begin(), wbxml_.begin() + static_cast<long>(Header().size())), Header());
  EXPECT_NE(xml.find("-//SYNCML//DTD SyncML 1.1//EN"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<VerDTD>1.1</VerDTD>"), std::string::npos) << xml;
  size_t meta = xml.find("<Meta>");
  size_t type = xml.find(">text/x</Type>");
  size_t metaEnd = xml.find("</Meta>");
  // npos is the largest size_t, so without the explicit checks a missing closing tag would still
  // pass the order comparison.
  EXPECT_TRUE(meta != std::string::npos && type != std::string::npos && metaEnd != std::string::npos &&
              meta < type && type < metaEnd)
      << xml;
  EXPECT_NE(xml.find("<Final/>"), std::string::npos) << xml;
}
