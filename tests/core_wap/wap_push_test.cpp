// The WAP push builder: a complete Push PDU read back by tshark's WSP and
// WBXML dissectors, the content-type field with its parameters, the
// provisioning SEC and MAC against Python's hmac, the size limit, and the
// short push header of the send API.
#include "core/wap/wap_push.h"

#include <gtest/gtest.h>

#include "../common/hex_dump.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

class WAPPushTest : public WapHomeTest {
 protected:
  // The PDU without its transaction id (a process-wide counter).
  static Octets AfterTid(const WAPPushResult& r) {
    EXPECT_TRUE(r.ok) << r.error;
    return r.pdu.empty() ? Octets{} : Octets(r.pdu.begin() + 1, r.pdu.end());
  }
  // tshark -V of the PDU sent as UDP from port 9200 to the push port 2948.
  std::string Dissect(const Octets& pdu) {
    WriteText(home_ + "push.txt", HexDump(pdu));
    EXPECT_EQ(Shell("text2pcap -q -u 9200,2948 " + home_ + "push.txt " + home_ + "push.pcap 2>&1").status, 0);
    return Shell("tshark -r " + home_ + "push.pcap -V 2>/dev/null").output;
  }
};

const char* const kSI = "<si><indication href=\"http://www.example.com/news\" si-id=\"n1\">News</indication></si>";

}  // namespace

TEST_F(WAPPushTest, SIPushReadByTshark) {
  if (Shell("command -v tshark && command -v text2pcap").status != 0)
    GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  WAPPushResult r = CreateWAPPushBinary("text/vnd.wap.si", kSI, WAPPushEncoding::XML, "x-wap-application:wml.ua",
                                        "Cache-Control: Max-Age=3600\r\nPush-Flag: 1\r\nX-Foo: bar", "", "", 0);
  ASSERT_TRUE(r.ok) << r.error;
  Octets pdu = AfterTid(r);
  ASSERT_GE(pdu.size(), 3u);
  EXPECT_EQ(pdu[0], 0x06);
  EXPECT_EQ(pdu[2], 0xAE) << "application/vnd.wap.sic without a value length";
  std::string v = Dissect(r.pdu);
  const char* expected[] = {"Method: Push (0x06), Content-Type: application/vnd.wap.sic",
                            "Cache-Control: max-age=3600 seconds",
                            "Initiator URI is authenticated: True",
                            "X-Foo: bar",
                            "X-Wap-Application-Id: x-wap-application:wml.ua",
                            "Public ID: \"-//WAPFORUM//DTD SI 1.0//EN",
                            "<indication",
                            "href='http://www.'",
                            "'example.com/news'",
                            "si-id=",
                            "'News'",
                            "</si>"};
  for (const char* e : expected) EXPECT_NE(v.find(e), std::string::npos) << e << "\n" << v;
}

TEST_F(WAPPushTest, BodiesAndContentTypes) {
  // Hexadecimal content: anything but hexadecimal digits is skipped, a last
  // unpaired digit dropped.
  Octets mms = AfterTid(CreateWAPPushBinary("application/vnd.wap.mms-message", "8C 82 98\n41", WAPPushEncoding::Hex,
                                            "", "", "", "", 0));
  EXPECT_EQ(mms, Hex("06 01 BE 8C 82 98 41"));
  EXPECT_EQ(AfterTid(CreateWAPPushBinary("application/vnd.wap.mms-message", "8C8", WAPPushEncoding::Hex, "", "", "",
                                         "", 0)),
            Hex("06 01 BE 8C"));
  // Plain text content and an unknown type as text.
  EXPECT_EQ(AfterTid(CreateWAPPushBinary("text/x-mine", "hi", WAPPushEncoding::Text, "", "", "", "", 0)),
            Cat({Hex("06 0C"), Bytes("text/x-mine"), Hex("00"), Bytes("hi")}));

  // A content-type field of 31 octets takes the length quote, one of 30 not.
  std::string name28(28, 'n');
  Octets p31 = AfterTid(CreateWAPPushBinary("application/vnd.wap.mms-message; name=" + name28, "00",
                                            WAPPushEncoding::Hex, "", "", "", "", 0));
  EXPECT_EQ(p31, Cat({Hex("06 21 1F 1F BE 85"), Bytes(name28), Hex("00 00")}));
  Octets p30 = AfterTid(CreateWAPPushBinary("application/vnd.wap.mms-message; name=" + name28.substr(1), "00",
                                            WAPPushEncoding::Hex, "", "", "", "", 0));
  EXPECT_EQ(p30, Cat({Hex("06 1F 1E BE 85"), Bytes(name28.substr(1)), Hex("00 00")}));

  // Quoted parameters, then the ones after them; unknown charsets and empty
  // values write nothing; other parameters as two texts.
  Octets mp = AfterTid(CreateWAPPushBinary(
      "multipart/related; type=\"application/vnd.wap.multipart.related\"; start=\"<a;b>\" ;charset=utf-8;"
      " charset=klingon; name=; x-id='q\"r'",
      "", WAPPushEncoding::Text, "", "", "", "", 0));
  EXPECT_EQ(mp, Cat({Hex("06 28 1F 26"), Bytes("multipart/related"), Hex("00 89 B3 8A"), Bytes("<a;b>"),
                     Hex("00 81 EA"), Bytes("x-id"), Hex("00"), Bytes("q\"r"), Hex("00")}));
}

// SEC and MAC given as content-type parameters (a push initiator that
// computed the security itself) are encoded as the WSP parameters; a PIN
// given to the builder replaces them rather than adding a second pair.
TEST_F(WAPPushTest, SecurityParametersOfTheContentType) {
  const std::string type = "application/vnd.wap.connectivity-wbxml";
  struct {
    const char* params;
    const char* pin;
    Octets expected;  // after the transaction id, up to the body
  } cases[] = {
      {"; SEC=USERPIN; MAC=ABCD", "", Hex("06 0A 09 B6 91 81 92 41 42 43 44 00")},
      {"; sec=netwpin; mac=\"00FF\"", "", Hex("06 0A 09 B6 91 80 92 30 30 46 46 00")},
      {"; SEC=USERNETWPIN", "", Hex("06 04 03 B6 91 82")},
      {"; SEC=USERPINMAC", "", Hex("06 04 03 B6 91 83")},
      {"; SEC=bogus", "", Hex("06 01 B6")},
  };
  for (const auto& c : cases) {
    Octets got = AfterTid(CreateWAPPushBinary(type + c.params, "", WAPPushEncoding::Hex, "", "", c.pin, "", 0));
    EXPECT_EQ(got, c.expected) << c.params;
  }
  // With a PIN: one SEC (USERPIN) and one 40-character MAC only.
  Octets withPin =
      AfterTid(CreateWAPPushBinary(type + "; SEC=NETWPIN; MAC=ABCD", "01", WAPPushEncoding::Hex, "", "", "1234", "", 0));
  ASSERT_EQ(withPin.size(), 50u);
  EXPECT_EQ(Octets(withPin.begin(), withPin.begin() + 7), Hex("06 2F 1F 2D B6 91 81"));
  EXPECT_EQ(withPin[7], 0x92);
  EXPECT_EQ(withPin[48], 0x00);
}

TEST_F(WAPPushTest, XMLContentAndItsFailures) {
  WAPPushResult prov = CreateWAPPushBinary("text/vnd.wap.connectivity-xml",
                                           "<wap-provisioningdoc><characteristic type=\"NAPDEF\"/></wap-provisioningdoc>",
                                           WAPPushEncoding::XML, "", "", "", "", 0);
  EXPECT_EQ(AfterTid(prov), Hex("06 01 B6 03 0B 6A 00 45 86 55 01 01"));
  WAPPushResult emn = CreateWAPPushBinary("text/vnd.wap.emn+xml", "<emn mailbox=\"mailat:a@b\"/>",
                                          WAPPushEncoding::XML, "", "", "", "", 0);
  ASSERT_TRUE(emn.ok);
  EXPECT_EQ(Octets(emn.pdu.begin() + 3, emn.pdu.begin() + 3 + 22), Bytes("application/vnd.wap.em"));

  for (const char* doc : {"<foo/>", "<SI><indication/></SI>", "<syncml><SyncHdr/></syncml>"}) {
    WAPPushResult r = CreateWAPPushBinary("text/vnd.wap.si", doc, WAPPushEncoding::XML, "", "", "", "", 0);
    EXPECT_FALSE(r.ok) << doc;
    EXPECT_EQ(r.error, "XML Content Not Recognised") << doc;
  }
}

TEST_F(WAPPushTest, SizeLimit) {
  std::string big(1200, 'x');
  WAPPushResult r = CreateWAPPushBinary("text/plain", big, WAPPushEncoding::Text, "", "X-A: b", "", "", 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Push data is too large (4 + 6 + 1200 > 1000)");
  EXPECT_TRUE(CreateWAPPushBinary("text/plain", big, WAPPushEncoding::Text, "", "X-A: b", "", "", 1210).ok);
  EXPECT_FALSE(CreateWAPPushBinary("text/plain", big, WAPPushEncoding::Text, "", "X-A: b", "", "", 1209).ok);
}

TEST_F(WAPPushTest, ProvisioningSecurityAgainstPythonHmac) {
  if (Shell("command -v python3").status != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string doc =
      "<wap-provisioningdoc version=\"1.0\"><characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"Net\"/>"
      "</characteristic></wap-provisioningdoc>";
  struct {
    const char* pin;
    const char* pinType;
    uint8_t sec;
  } cases[] = {
      {"1234", "USERPIN", 0x81},
      {"234150123456789", "NETWPIN", 0x80},
      {"23415012345678", "netwpin", 0x80},
      {"234150123456789:1234", "USERNETWPIN", 0x82},
  };
  // The key by the published rule: IMSI digits in semi-octets (parity
  // nibble 9 for an odd count, 1 for an even one, F fill), then the user PIN.
  WriteText(home_ + "mac.py",
            "import hmac,sys\n"
            "pin,kind,body=sys.argv[1],sys.argv[2],bytes.fromhex(sys.argv[3])\n"
            "if kind.upper() in ('NETWPIN','USERNETWPIN'):\n"
            "  imsi,_,user=pin.partition(':')\n"
            "  d=[int(c,16) for c in imsi[:15]]\n"
            "  key=bytes([d[0]<<4|(9 if len(imsi)%2 else 1)])\n"
            "  for k in range(1,len(d),2):\n"
            "    key+=bytes([d[k]|((d[k+1]<<4) if k+1<len(d) else 0xF0)])\n"
            "  key+=user.encode()\n"
            "else:\n"
            "  key=pin.encode()\n"
            "print(len(key), hmac.new(key,body,'sha1').hexdigest().upper())\n");
  Octets wbxml = Compile(OTAOMACompile, doc);
  std::string bodyHex;
  for (uint8_t b : wbxml) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    bodyHex += h;
  }
  for (const auto& c : cases) {
    WAPPushResult r = CreateWAPPushBinary("application/vnd.wap.connectivity-wbxml", doc, WAPPushEncoding::XML, "", "",
                                          c.pin, c.pinType, 0);
    ASSERT_TRUE(r.ok) << r.error;
    // tid, 06, header length, 1F and the value length, content type,
    // 91 SEC, 92 MAC 00, body.
    ASSERT_GE(r.pdu.size(), 50u + wbxml.size());
    EXPECT_EQ(Octets(r.pdu.begin() + 1, r.pdu.begin() + 7), (Octets{0x06, 0x2F, 0x1F, 0x2D, 0xB6, 0x91})) << c.pin;
    EXPECT_EQ(r.pdu[7], c.sec) << c.pin;
    EXPECT_EQ(r.pdu[8], 0x92);
    std::string mac(r.pdu.begin() + 9, r.pdu.begin() + 49);
    EXPECT_EQ(r.pdu[49], 0x00);
    EXPECT_EQ(Octets(r.pdu.begin() + 50, r.pdu.end()), wbxml);
    ShellResult py = Shell(std::string("python3 ") + home_ + "mac.py '" + c.pin + "' " + c.pinType + " " + bodyHex);
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, (std::string(c.pinType) == "USERPIN"                   ? "4 "
                          : std::string(c.pin).find(':') != std::string::npos ? "12 "
                                                                               : "8 ") +
                             mac + "\n")
        << c.pin;
  }
  // The debug log names the encoded key only masked; no PIN digit shows.
  std::string log = DebugLog();
  EXPECT_NE(log.find("Encoded IMSI is ****************"), std::string::npos) << log;
  for (const char* secret : {"1234", "2341", "5012", "6789"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST_F(WAPPushTest, PushHeaderHex) {
  struct {
    const char* ini;
    const char* uri;
    const char* flag;
    std::string expected;
  } cases[] = {
      {"", "", "", "01AE"},
      {"", "", "1", "03AEB481"},
      {"", "", "C0", "03AEB4C0"},
      {"", "", "yes", "03AEB480"},
      {"WAPPushFlag=2\n", "", "", "03AEB482"},
      {"WAPPushInitiatorURI=http://i/\n", "", "", "0CAEB1687474703A2F2F692F00"},
      {"WAPPushInitiatorURI=http://i/\n", "x", "", "04AEB17800"},
  };
  for (const auto& c : cases) {
    WriteIni(c.ini);
    std::string text = "0106";
    BuildWAPPushHeaderHex(text, "AE", c.uri, c.flag);
    EXPECT_EQ(text, "0106" + c.expected) << c.ini << c.uri << c.flag;
  }
  WriteIni("");
  std::string uri(126, 'u');
  std::string text;
  BuildWAPPushHeaderHex(text, "AE", uri, "");
  EXPECT_EQ(text.substr(0, 8), "8101AEB1");

  WriteIni("WAPPushIncludeDate=yes\n");
  ClockSetWallOverride([] { return int64_t{1593604800} * 1000; });
  text.clear();
  BuildWAPPushHeaderHex(text, "AE", "", "");
  ClockSetWallOverride(nullptr);
  EXPECT_EQ(text, "07AE92045EFC7AC0");
}

TEST_F(WAPPushTest, PushProxyGatewayURLIsReadOnce) {
  WriteText(home_ + "MMSC.INI", "[WAPPPG]\nURL=http://ppg.example/pap\n");
  EXPECT_EQ(GetWAPPPGURL(), "http://ppg.example/pap");
  WriteText(home_ + "MMSC.INI", "[WAPPPG]\nURL=http://other/\n");
  EXPECT_EQ(GetWAPPPGURL(), "http://ppg.example/pap");
}
