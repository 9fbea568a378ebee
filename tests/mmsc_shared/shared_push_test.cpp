// The shared core on its own, from a program that links only it and the
// MMS centre's core (no gateway room, no gateway settings): a SI document
// compiled and its push PDU built (the body decodes with wbxml2xml, the PDU
// with tshark -V without a malformed item), and a page rendered from the
// template folder the caller names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/hex_dump.h"
#include "../common/temp_home.h"
#include "core/page_template.h"
#include "core/wap/wap_push.h"

namespace {

bool Have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

}  // namespace

TEST(SharedWAPRoom, SIPushWithoutTheGateway) {
  if (!Have("wbxml2xml") || !Have("tshark") || !Have("text2pcap"))
    GTEST_SKIP() << "wbxml2xml (libwbxml2-utils) or tshark and text2pcap (Debian tshark) are not installed";
  TempHome home("sharedwap");
  const std::string si =
      "<?xml version=\"1.0\"?><si><indication href=\"http://shop.example.org/offer?id=7\" si-id=\"offer7\" "
      "action=\"signal-high\">Today &amp; tomorrow</indication></si>";
  core::WAPPushResult r = core::CreateWAPPushBinary("text/vnd.wap.si", si, core::WAPPushEncoding::XML,
                                                    "x-wap-application:wml.ua", "", "", "", 0);
  ASSERT_TRUE(r.ok) << r.error;
  // Transaction id, Push (0x06), headers length (one octet here), headers, body.
  ASSERT_GT(r.pdu.size(), 4u);
  ASSERT_EQ(r.pdu[1], 0x06);
  size_t bodyAt = 3u + r.pdu[2];
  ASSERT_LT(bodyAt, r.pdu.size());
  std::string body(r.pdu.begin() + static_cast<long>(bodyAt), r.pdu.end());

  WriteText(home / "si.wbxml", body);
  std::string xml = RunCommand("wbxml2xml -o - " + home / "si.wbxml" + " 2>&1");
  for (const char* part : {"<si>", "href=\"http://shop.example.org/offer?id=7\"", "si-id=\"offer7\"",
                           "action=\"signal-high\"", "Today &amp; tomorrow</indication>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;

  WriteText(home / "push.txt", HexDump(r.pdu));
  int status = -1;
  RunCommand("text2pcap -q -u 9200,2948 " + home / "push.txt" + " " + home / "push.pcap" + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::string shown = RunCommand("tshark -r " + home / "push.pcap" + " -V 2>/dev/null");
  for (const char* part : {"Method: Push (0x06), Content-Type: application/vnd.wap.sic", "X-Wap-Application-Id",
                           "WAP Binary XML", "offer7"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
}

TEST(SharedWAPRoom, PageFromTheCallersTemplateFolder) {
  TempHome home("sharedpage");
  WriteText(home / "MMSCADMIN/STATUS.HTM", "@@BeginIfUp@@\nup @@Port@@\n@@EndIfUp@@\n<b>@@Name@@</b>\n");
  core::PageValues pv;
  pv.Set("Port", "8080");
  pv.Set("Name", "<mmsc & co>");
  pv.SetCondition("Up", true);
  core::TemplateRef status = core::LoadPageTemplate("status", home / "MMSCADMIN/");
  ASSERT_TRUE(status);
  core::PageBuffer page;
  core::RenderTemplate(*status, pv, page);
  EXPECT_EQ(page.View(), "up 8080\r\n<b>&lt;mmsc &amp; co&gt;</b>\r\n");
  core::ClearPageTemplateCache();
}
