// OMA DRM rights, ROAP trigger and e-mail notification compilers: namespace
// and value tokens, ROAP's empty-element rule, the EMN timestamp and
// mailbox prefixes; rights and notifications decoded by wbxml2xml.
#include <gtest/gtest.h>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Compiles small OMA documents and compares the WBXML with hand-written octets, then decodes two
// larger ones with an outside tool. The table test gives each row its own compiler and needs no
// state between rows. The peer test works through RoundTrip, which returns the decoded XML and
// leaves the compiled octets in wbxml_, so both sides of one compilation can be examined. A second
// RoundTrip replaces wbxml_, so its octets must be checked before the next call.
class OMACompilerTest : public WapHomeTest {};

const char* const kEx = "http://odrl.net/1.1/ODRL-EX";

// The attributes are joined straight to the tag name, so a non-empty argument must begin with a
// space.
std::string Trigger(const std::string& body, const std::string& attributes = "") {
  return "<roap:roapTrigger" + attributes + ">" + body + "</roap:roapTrigger>";
}

}  // namespace

// The third header octet 6A is UTF-8 and the 00 after it an empty string table. In a tag octet
// 0x80 announces attributes and 0x40 content: the rights element 05 appears as 85, 45 or C5. An
// attribute list and an element with content are each closed by 01, and 03 starts an inline string
// ended by 00.
TEST_F(OMACompilerTest, DocumentsAndTheirWBXML) {
  ExpectCompiled(
      {
      {"rights with the EX namespace", OMADRMCompile,
       std::string("<o-ex:rights xmlns:o-ex=\"") + kEx + "\"></o-ex:rights>", Hex("03 0E 6A 00 C5 05 85 01 01")},
      {"DD namespace of another value is text", OMADRMCompile, "<o-ex:rights xmlns:o-dd='urn:x'/>",
       Cat({Hex("03 0E 6A 00 85 06 03"), Bytes("urn:x"), Hex("00 01")})},
      {"signature namespace with its slash", OMADRMCompile,
       "<o-ex:rights xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\"/>", Hex("03 0E 6A 00 85 07 87 01")},
      {"rights start token without value", OMADRMCompile, "<o-ex:rights xmlns:o-ex/>", Hex("03 0E 6A 00 85 05 01")},
      {"rights permission", OMADRMCompile,
       "<o-ex:rights><o-ex:permission><o-dd:play/></o-ex:permission></o-ex:rights>",
       Hex("03 0E 6A 00 45 4D 0E 01 01")},
      {"ROAP version and proxy", OMAROAPCompile, Trigger("", " version=\"1.0\" proxy=\"false\""),
       Cat({Hex("03 13 6A 00 85 0D 90 0E 03"), Bytes("false"), Hex("00 01")})},  // an empty root
      {"ROAP version 1.1", OMAROAPCompile, Trigger("", " version='1.1'"), Hex("03 13 6A 00 85 0D 90 01")},
      {"ROAP Id, id, Algorithm, algorithm", OMAROAPCompile,
       Trigger("<roAcquisition ID='a' id='b'/><signature Algorithm='c' algorithm='d'/>"),
       Hex("03 13 6A 00 45 87 10 03 61 00 0F 03 62 00 01 8A 12 03 63 00 11 03 64 00 01 01")},
      {"ROAP namespace and algorithm values", OMAROAPCompile,
       Trigger("<ds:DigestMethod Algorithm='http://www.w3.org/2000/09/xmldsig#sha1'/>",
               " xmlns:roap='urn:oma:bac:dldrm:roap-1.0' xsi:type='roap:X509SPKIHash'"),
       Hex("03 13 6A 00 C5 06 85 05 8C 01 A1 12 8D 01 01")},
      {"ROAP empty element", OMAROAPCompile, Trigger("<roID></roID>"), Hex("03 13 6A 00 45 13 01")},
      {"ROAP empty element with blanks", OMAROAPCompile, Trigger("<roID>\n < / ROID >"), Hex("03 13 6A 00 45 13 01")},
      {"ROAP element with text", OMAROAPCompile, Trigger("<roID>x</roID>"), Hex("03 13 6A 00 45 53 03 78 00 01 01")},
      {"ROAP unknown attribute after a known one", OMAROAPCompile, Trigger("<roID type='x' foo='y'/>"),
       Hex("03 13 6A 00 45 93 14 03 78 00 01 01")},
      {"EMN timestamp", OMAEMNCompile, "<emn timestamp='2011-02-03T04:05:06Z'/>",
       Hex("03 0D 6A 00 85 05 C3 07 20 11 02 03 04 05 06 01")},
      {"EMN mailat:", OMAEMNCompile, "<emn mailbox='mailat:a@b.c'/>",
       Cat({Hex("03 0D 6A 00 85 07 03"), Bytes("a@b.c"), Hex("00 01")})},
      {"EMN pop://", OMAEMNCompile, "<emn mailbox='POP://u@h'/>",
       Cat({Hex("03 0D 6A 00 85 08 03"), Bytes("u@h"), Hex("00 01")})},
      {"EMN https://www.", OMAEMNCompile, "<emn mailbox='https://www.x'/>", Hex("03 0D 6A 00 85 0D 03 78 00 01")},
      {"EMN mailbox without a prefix", OMAEMNCompile, "<emn mailbox='box'/>",
       Cat({Hex("03 0D 6A 00 85 06 03"), Bytes("box"), Hex("00 01")})},
      {"EMN attributes without values", OMAEMNCompile, "<emn timestamp mailbox/>", Hex("03 0D 6A 00 05")},
      {"EMN timestamp without digits", OMAEMNCompile, "<emn timestamp='now'/>", Hex("03 0D 6A 00 05")},
      },
      false);
}

namespace {
using OMAPeerTest = WapPeerTest;
}  // namespace

TEST_F(OMAPeerTest, RightsAndNotificationDecode) {
  std::string rights = RoundTrip(
      "drm", std::string("<o-ex:rights xmlns:o-ex=\"") + kEx +
                 "\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
                 "</o-ex:context><o-ex:agreement><o-ex:permission><o-dd:display><o-ex:constraint>"
                 "<o-dd:count>2</o-dd:count></o-ex:constraint></o-dd:display></o-ex:permission></o-ex:agreement>"
                 "</o-ex:rights>");
  // The length has to be asserted first, since the next line forms an iterator eight octets in.
  ASSERT_GE(wbxml_.size(), 8u);
  // C5 is the root with attributes and content, 05 85 the o-ex namespace as name and value token,
  // and 06 the start of the o-dd namespace.
  EXPECT_EQ(Octets(wbxml_.begin(), wbxml_.begin() + 8), Hex("03 0E 6A 00 C5 05 85 06"));
  // The namespace address was sent only as token 85, so finding it in the XML shows that the
  // decoder knows the token by the same meaning.
  EXPECT_NE(rights.find(std::string("xmlns:o-ex=\"") + kEx + "\""), std::string::npos) << rights;
  EXPECT_NE(rights.find("<o-dd:version>1.0</o-dd:version>"), std::string::npos) << rights;
  EXPECT_NE(rights.find("<o-dd:count>2</o-dd:count>"), std::string::npos) << rights;

  std::string emn = RoundTrip("emn", "<?xml version=\"1.0\"?>\n<emn mailbox=\"mailat:user@example.com\" "
                                     "timestamp=\"2011-02-03T04:05:06Z\"/>");
  // The timestamp is the last attribute, so it ends the document: token 05, OPAQUE C3 with length
  // 07, seven octets of packed digits and the closing 01 make eleven. The root has no content and
  // therefore no second 01.
  EXPECT_EQ(Octets(wbxml_.end() - 11, wbxml_.end()), Hex("05 C3 07 20 11 02 03 04 05 06 01"));
  // The prefix "mailat:" travels only inside the attribute token, and the decoder must put it back
  // before the address.
  EXPECT_NE(emn.find("mailbox=\"mailat:user@example.com\""), std::string::npos) << emn;
  EXPECT_NE(emn.find("timestamp=\"2011-02-03T04:05:06Z\""), std::string::npos) << emn;
}
