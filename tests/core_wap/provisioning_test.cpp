// OMA client provisioning compiler: code pages, ProvCont 1.2 tokens,
// literal elements and attributes, the string table of repeated values
// and its limit, each setting read at every call; a full document decoded
// by wbxml2xml.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/wap/wbxml_tags.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

// Compiles provisioning documents under changing settings and compares the octets, the string
// table and the log. Settings come from two places: keys written by WriteIni and the options set
// by SetLiteralsOff, which stay in force between compilations until set again. Most expectations
// are built with Plain, which assumes an empty string table; cases with literal names or repeated
// values spell out the header instead. The peer test compiles one realistic document, inspects its
// table and page switches in wbxml_, and then looks for the original elements in the decoded XML.
class ProvisioningTest : public WapHomeTest {
 protected:
  // The options do not belong to the fixture object, so they are put back here; otherwise a later
  // test would compile with literals off.
  void TearDown() override {
    SetLiteralsOff(false);
    WapHomeTest::TearDown();
  }
  // A fresh WBXMLOptions is used for each call, so the other options return to their defaults.
  void SetLiteralsOff(bool off) {
    WBXMLOptions options;
    options.provisioningLiteralsOff = off;
    SetWBXMLOptions(options);
  }
};

// The attributes follow the tag name directly, so a non-empty argument must start with a space.
std::string Doc(const std::string& body, const std::string& rootAttributes = "") {
  return "<wap-provisioningdoc" + rootAttributes + ">" + body + "</wap-provisioningdoc>";
}

// Header with an empty string table, then the body.
Octets Plain(const std::string& body) { return Cat({Hex("03 0B 6A 00"), Hex(body)}); }

}  // namespace

// Tags are 05 for the root, 06 for characteristic and 07 for parm, with 0x40 added for content and
// 0x80 for attributes. Thus 45 is a root with content only and C6 a characteristic with both.
TEST_F(ProvisioningTest, TokensPagesAndLiterals) {
  // A page switch is 00 and the page number. Octet 55 is NAPDEF in page 0 but APPLICATION in page
  // 1, so a missed switch would change the meaning silently. The VALUE attribute 06 belongs to
  // page 0: after APPLICATION it needs 00 00 first, and IPV4 is then written as text instead of
  // token 85. A literal name goes into the table: "vendor-extension" takes 16 + 1 = 17 octets,
  // hence 11 in the header, and 44 00 refers to offset 0.
  struct {
    const char* name;
    std::string ini;  // [KORVEL] keys
    bool literalsOff;
    // With literals off an unknown element loses its tags but not its text, so "hi" ends up
    // directly in the root. An unknown attribute disappears altogether, and the characteristic is
    // then 06 without the attribute bit.
    std::string doc;
    Octets expected;
  } cases[] = {
      {"version 1.0", "", false, Doc("<characteristic/>", " version=\"1.0\""), Plain("C5 46 01 06 01")},
      {"NAPDEF in page 0", "", false, Doc("<characteristic type=\"NAPDEF\"/>"), Plain("45 86 55 01 01")},
      {"APPLICATION switches to page 1 and NAPDEF back", "", false,
       Doc("<characteristic type=\"APPLICATION\"/><characteristic type=\"NAPDEF\"/>"),
       Plain("45 86 00 01 55 01 86 00 00 55 01 01")},
      {"page 0/1 name stays in page 1", "", false,
       Doc("<characteristic type=\"APPLICATION\"><parm name=\"NAME\"/></characteristic>"),
       Plain("45 C6 00 01 55 01 87 07 01 01 01")},
      {"no page switch when disabled", "DisableOMACodePageSwitch=Yes\n", false,
       Doc("<characteristic type=\"APPLICATION\"><parm name=\"APPID\"/></characteristic>"),
       Cat({Plain("45 C6 50 03"), Bytes("APPLICATION"), Hex("00 01 87 05 03"), Bytes("APPID"), Hex("00 01 01 01")})},
      {"DIRECTION outside 1.2 mode is text", "", false, Doc("<parm name=\"DIRECTION\"/>"),
       Cat({Plain("45 87 05 03"), Bytes("DIRECTION"), Hex("00 01 01")})},
      {"DIRECTION with UseOMAProvCont12", "UseOMAProvCont12=Yes\n", false, Doc("<parm name=\"DIRECTION\"/>"),
       Plain("45 87 60 01 01")},
      {"DIRECTION after a version of 1.2", "", false, Doc("<parm name=\"DIRECTION\"/>", " version=\"1.2\""),
       Cat({Plain("C5 45 03"), Bytes("1.2"), Hex("00 01 87 60 01 01")})},
      {"WLAN type only in 1.2 mode", "UseOMAProvCont12=Yes\n", false, Doc("<characteristic type=\"WLAN\"/>"),
       Plain("45 86 50 BC 01 01")},
      {"IPV4 in page 0", "", false, Doc("<parm value=\"IPV4\"/>"), Plain("45 87 06 85 01 01")},
      {"IPV4 after a switch to page 1", "", false,
       Doc("<characteristic type=\"APPLICATION\"><parm value=\"IPV4\"/></characteristic>"),
       Cat({Plain("45 C6 00 01 55 01 87 00 00 06 03"), Bytes("IPV4"), Hex("00 01 01 01")})},
      {"unknown element as LITERAL", "", false, Doc("<vendor-extension>hi</vendor-extension>"),
       Cat({Hex("03 0B 6A 11"), Bytes("vendor-extension"), Hex("00 45 44 00 03"), Bytes("hi"), Hex("00 01 01")})},
      {"unknown element dropped with literals off", "", true, Doc("<vendor-extension>hi</vendor-extension>"),
       Cat({Plain("45 03"), Bytes("hi"), Hex("00 01")})},
      {"unknown attribute as LITERAL", "", false, Doc("<characteristic id=\"x1\"/>"),
       Cat({Hex("03 0B 6A 03"), Bytes("id"), Hex("00 45 86 04 00 03"), Bytes("x1"), Hex("00 01 01")})},
      {"unknown attribute dropped with literals off", "", true, Doc("<characteristic id=\"x1\"/>"),
       Plain("45 06 01")},
      {"the wap-provisioning root", "", false, "<wap-provisioning><parm/></wap-provisioning>",
       Plain("45 07 01")},
  };
  for (const auto& c : cases) {
    // Both settings are written for each row, even when empty or false, so that no row inherits
    // those of the one before.
    WriteIni(c.ini);
    SetLiteralsOff(c.literalsOff);
    EXPECT_EQ(Compile(OTAOMACompile, c.doc, false, true), c.expected) << c.name;
  }
}

TEST_F(ProvisioningTest, RepeatedValuesGoIntoTheStringTable) {
  // Each candidate value except "once" occurs twice, so that the reason for keeping it out of the
  // table is its length, its content or its token and not its count.
  std::string doc = Doc(
      "<parm name=\"NAP-ADDRESS\" value=\"internet\"/><parm name=\"NAP-ADDRESS\" value=\"internet\"/>"
      "<parm value=\"ab\"/><parm value=\"ab\"/><parm value=\"a$b\"/><parm value=\"a$b\"/>"
      "<parm value=\"APN\"/><parm value=\"APN\"/><parm value=\"once\"/>");
  Octets w = Compile(OTAOMACompile, doc, false, true);
  // Only "internet" qualifies: "ab" is too short, "a$b" holds a variable,
  // APN is a table name and "once" occurs once.
  Octets header = Cat({Hex("03 0B 6A 09"), Bytes("internet"), Hex("00 45 87 08 06 83 00 01 87 08 06 83 00 01")});
  // The table length 09 is "internet" plus its 0x00. Each parm then reads 87 08 06 83 00 01: name
  // token, value attribute, and 83 with the table offset 0. The length is asserted because the
  // next line copies that many octets.
  ASSERT_GE(w.size(), header.size());
  EXPECT_EQ(Octets(w.begin(), w.begin() + static_cast<long>(header.size())), header);
  EXPECT_EQ(std::count(w.begin(), w.end(), 0x83), 2) << "two references to the one entry";
  // APN has a value token of its own, 89, so both parms use it and neither needs a string.
  Octets apnTwice = Hex("87 06 89 01 87 06 89 01");
  EXPECT_NE(std::search(w.begin(), w.end(), apnTwice.begin(), apnTwice.end()), w.end());

  WriteIni("OTAUseWBXMLStringTable=No\n");
  Octets inline_ = Compile(OTAOMACompile, doc, false, true);
  ASSERT_GE(inline_.size(), 4u);
  // The fourth octet is the table length. It can only be zero here because the document has no
  // unknown names, which would need the table as well.
  EXPECT_EQ(inline_[3], 0x00);
}

TEST_F(ProvisioningTest, LiteralNamesPastTheTableLimitRefuseTheDocument) {
  std::string body;
  // The running number makes each name different, so none can share a table entry. At 28 to 30
  // characters per element the loop makes about 670 names, more than 18,000 octets of table.
  for (int i = 0; body.size() < 20000; ++i) body += "<x-vendor-element-number-" + std::to_string(i) + "/>";
  std::string doc = Doc(body);
  // The buffer is three times the document and more, so that the refusal comes from the table
  // limit and not from a lack of room for output.
  Octets buffer(doc.size() * 3 + 64);
  WBXMLOutput out(buffer.data(), buffer.size());
  // The compiler is called directly to see both its result and out.length: a refused document must
  // leave no partial output behind.
  EXPECT_EQ(OTAOMACompile(doc.c_str(), out, false, true), 0u);
  EXPECT_EQ(out.length, 0u);
  EXPECT_NE(DebugLog().find("wap-provisioningdoc document refused"), std::string::npos) << DebugLog();

  // Well below the limit the same kind of document compiles.
  EXPECT_FALSE(Compile(OTAOMACompile, Doc(body.substr(0, 2000) + "<parm/>"), false, true).empty());
}

namespace {
using ProvisioningPeerTest = WapPeerTest;

// Three values occur twice, GPRS_NAP, internet.example and proxy.example, and become table
// entries. The order NAPDEF, PXLOGICAL, APPLICATION makes the compiler leave page 0 late, and the
// final parm makes it go back for a value.
const char* const kProvDocument = R"(<?xml version="1.0"?>
<!DOCTYPE wap-provisioningdoc PUBLIC "-//WAPFORUM//DTD PROV 1.0//EN" "http://www.wapforum.org/DTD/prov.dtd">
<wap-provisioningdoc version="1.0">
  <characteristic type="NAPDEF">
    <parm name="NAPID" value="GPRS_NAP"/>
    <parm name="BEARER" value="GSM-GPRS"/>
    <parm name="NAME" value="Internet"/>
    <parm name="NAP-ADDRESS" value="internet.example"/>
    <parm name="NAP-ADDRTYPE" value="APN"/>
  </characteristic>
  <characteristic type="PXLOGICAL">
    <parm name="PROXY-ID" value="proxy.example"/>
    <parm name="NAME" value="Proxy"/>
    <characteristic type="PXPHYSICAL">
      <parm name="PXADDR" value="10.0.0.1"/>
      <parm name="PXADDRTYPE" value="IPV4"/>
      <parm name="TO-NAPID" value="GPRS_NAP"/>
      <parm name="NAP-ADDRESS" value="internet.example"/>
    </characteristic>
  </characteristic>
  <characteristic type="APPLICATION">
    <parm name="APPID" value="w2"/>
    <parm name="TO-PROXY" value="proxy.example"/>
  </characteristic>
</wap-provisioningdoc>
)";
}  // namespace

TEST_F(ProvisioningPeerTest, ProvisioningDocumentDecodes) {
  std::string xml = RoundTrip("prov", kProvDocument);
  ASSERT_GE(wbxml_.size(), 4u);
  EXPECT_EQ(Octets(wbxml_.begin(), wbxml_.begin() + 3), Hex("03 0B 6A"));
  // The length is read as a single octet, which holds for tables under 128 octets; this one has
  // 40.
  std::string table(wbxml_.begin() + 4, wbxml_.begin() + 4 + wbxml_[3]);
  // The sizes with their terminators are 9 + 17 + 14 = 40, so the entries begin at offsets 0, 9
  // and 26. The count is passed explicitly because the literal contains 0x00.
  EXPECT_EQ(table, std::string("GPRS_NAP\0internet.example\0proxy.example\0", 40));
  std::string body(wbxml_.begin() + 4 + wbxml_[3], wbxml_.end());
  // The search needs the explicit length 4, since the pattern begins with 0x00 and would otherwise
  // count as empty and match anywhere.
  EXPECT_NE(body.find("\x00\x01\x55\x01", 0, 4), std::string::npos) << "SWITCH_PAGE 1 before APPLICATION";
  // 39 is the name token of TO-PROXY in page 1; 00 00 returns to page 0, where 06 is the value
  // attribute and 83 refers to proxy.example.
  EXPECT_NE(body.find("\x39\x00\x00\x06\x83", 0, 5), std::string::npos) << "back to page 0 for a value";
  size_t refs = 0;
  // Offset 09 is where internet.example starts in the table. The step by one after a match keeps
  // the search from finding the same place again.
  for (size_t at = 0; (at = body.find("\x06\x83\x09", at, 3)) != std::string::npos; ++at) ++refs;
  EXPECT_EQ(refs, 2u) << "internet.example referenced twice";

  const char* lines[] = {
      "<wap-provisioningdoc version=\"1.0\">",        "<characteristic type=\"NAPDEF\">",
      "<parm name=\"NAPID\" value=\"GPRS_NAP\"/>",      "<parm name=\"BEARER\" value=\"GSM-GPRS\"/>",
      "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>",    "<characteristic type=\"PXPHYSICAL\">",
      "<parm name=\"PXADDRTYPE\" value=\"IPV4\"/>",     "<parm name=\"NAP-ADDRESS\" value=\"internet.example\"/>",
      "<characteristic type=\"APPLICATION\">",        "<parm name=\"APPID\" value=\"w2\"/>",
      "<parm name=\"TO-PROXY\" value=\"proxy.example\"/>"};
  // The table references and page-dependent tokens must come back as the original text, so whole
  // elements are compared and not just values.
  for (const char* line : lines) EXPECT_NE(xml.find(line), std::string::npos) << line << "\n" << xml;
}
