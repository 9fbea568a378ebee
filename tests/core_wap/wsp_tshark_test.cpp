// The well-known content type names agree with an independent WSP
// dissector: one connectionless WSP push per code 0x00-0x46, wrapped into
// UDP to port 2948 by text2pcap, read back with tshark -V.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "platform/wsp/wsp_numbers.h"
#include "wap_helpers.h"

TEST(WSPContentTypes, NamesAgreeWithTshark) {
  if (Shell("command -v tshark && command -v text2pcap").status != 0)
    GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  TempHome home("wsp");
  // Transaction id, PDU type Push, headers length 1, the content type as a
  // short integer, two body octets.
  std::string dump;
  for (unsigned code = 0; code <= 0x46; ++code) {
    char line[64];
    snprintf(line, sizeof line, "0000  01 06 01 %02x 41 42\n", 0x80 | code);
    dump += line;
  }
  WriteText(home / "push.txt", dump);
  ASSERT_EQ(Shell("text2pcap -q -u 9200,2948 " + home / "push.txt" + " " + home / "push.pcap" + " 2>&1").status, 0);
  ShellResult tshark = Shell("tshark -r " + home / "push.pcap" + " -V 2>/dev/null");
  ASSERT_EQ(tshark.status, 0);
  const std::string& decoded = tshark.output;

  std::regex summary(R"(Wireless Session Protocol, Method: Push \(0x06\), Content-Type: (\S+))");
  std::vector<std::string> names;
  for (std::sregex_iterator it(decoded.begin(), decoded.end(), summary), end; it != end; ++it)
    names.push_back((*it)[1]);
  ASSERT_EQ(names.size(), 0x47u) << decoded.substr(0, 2000);
  // The dissector keeps the older WSP names of the two WTA event types;
  // the registry (WAP-230 and OMA's list) names them wta-event.
  const std::map<unsigned, std::string> olderNames = {{0x0A, "text/vnd.wap.channel"},
                                                      {0x16, "application/vnd.wap.channelc"}};
  for (unsigned code = 0; code <= 0x46; ++code) {
    auto older = olderNames.find(code);
    EXPECT_EQ(older == olderNames.end() ? core::WSPContentTypeToName(code) : older->second, names[code])
        << "code 0x" << std::hex << code;
  }
  EXPECT_STREQ(core::WSPContentTypeToName(0x0A), "text/vnd.wap.wta-event");
  EXPECT_STREQ(core::WSPContentTypeToName(0x16), "application/vnd.wap.wta-eventc");
}
