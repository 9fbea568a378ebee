// MMS header helpers: Encoded-string-values, and the repair of a ready-made
// MMS file (type, recipients, Date) checked by its bytes and, wrapped in a
// WAP push, by tshark's MMS dissector.
#include "core/wap/mms_header.h"

#include <gtest/gtest.h>

#include "core/wap/wap_push.h"
#include "wap_helpers.h"

using namespace gw;

namespace {

// Builds MMS PDUs octet by octet, lets FixMMSHeader rewrite them on disk and compares the file
// with the expected octets. Write and Read share one path, msg.mms under the fixture's home, so a
// Write must come before each repair and replaces the previous case. RetrieveConf supplies the
// usual input, Text and kDateField the pieces for both input and expectation. The last test sends
// a repaired file through a WAP push and a packet capture, so that an independent decoder reads
// the same fields.
class MMSHeaderTest : public WapHomeTest {
 protected:
  // The iterator pair keeps the 0x00 octets that end text fields; a C string would stop at the
  // first of them.
  std::string Write(const Octets& pdu) {
    std::string path = home_ + "msg.mms";
    WriteText(path, std::string(pdu.begin(), pdu.end()));
    return path;
  }
  Octets Read() {
    std::string raw = ReadText(home_ + "msg.mms");
    return Octets(raw.begin(), raw.end());
  }
};

// The terminating 0x00 is added by hand because Bytes receives a std::string, whose contents do
// not include one.
Octets Text(const std::string& s) { return Cat({Bytes(s), Hex("00")}); }

// Field 0x85, a length of 4, then the seconds big-endian: 0x5EFC7AC0 is 1593604800, the value the
// clock override in RecipientsTypeAndDate yields.
const Octets kDateField = Hex("85 04 5E FC 7A C0");  // 1 Jul 2020 12:00:00 UTC

// m-retrieve-conf with two To, a Cc, a Bcc, a subject and a text body.
Octets RetrieveConf(bool withDate) {
  // In the From field 89 07 80, the 07 counts the token 80, the five characters of "+1234" and the
  // 0x00. Content-Type (84 83) has to stay the last header, since the body follows it directly.
  return Cat({Hex("8C 84 98"), Text("T1"), Hex("8D 92 89 07 80"), Text("+1234"), withDate ? kDateField : Octets{},
              Hex("97"), Text("+111/TYPE=PLMN"), Hex("97"), Text("+222/TYPE=PLMN"), Hex("82"), Text("+333/TYPE=PLMN"),
              Hex("81"), Text("+444/TYPE=PLMN"), Hex("96"), Text("Hi"), Hex("84 83"), Bytes("hello")});
}

}  // namespace

TEST(MMSEncodedString, PlainAndUTF8) {
  // Plain ASCII is written as text and 0x00. Otherwise a length and the UTF-8 charset octet EA
  // come first: for C3 A9 the length is 1 + 2 + 1 = 4. With 29 octets it is 1 + 29 + 1 = 31, more
  // than the 30 a short length can hold, so the quote octet 1F precedes the length 1F.
  struct {
    std::string text;
    Octets expected;
  } cases[] = {
      {"Hello", Text("Hello")},
      {"\xC3\xA9", Hex("04 EA C3 A9 00")},
      {std::string(29, '\xE9'), Cat({Hex("1F 1F EA"), Bytes(std::string(29, '\xE9')), Hex("00")})},
      {"", Hex("00")},
  };
  for (const auto& c : cases) {
    Octets out = {0x96};
    // The result counts the text and its terminator but not the length and charset octets: C3 A9
    // returns 3 although five octets are appended.
    EXPECT_EQ(AddMMSEncodedString(out, c.text), c.text.size() + 1);
    // The 0x96 already in the buffer is skipped, since the function appends after existing
    // content.
    EXPECT_EQ(Octets(out.begin() + 1, out.end()), c.expected) << c.text.size();
  }
}

TEST_F(MMSHeaderTest, RecipientsTypeAndDate) {
  // The override is in milliseconds. It fixes the Date that FixMMSHeader inserts, so the whole
  // file can be compared octet by octet.
  ClockSetWallOverride([] { return int64_t{1593604800} * 1000; });
  std::vector<std::string> one = {"+15551234"};

  Write(RetrieveConf(false));
  FixMMSHeader(home_ + "msg.mms", kMMSSendReq, &one, true, false, "default");
  // The type octet goes from 84 to 80, the two To fields, the Cc and the Bcc are gone, and the
  // subject stays. The new To and then the Date go in just before Content-Type, as a field behind
  // it would be read as body.
  EXPECT_EQ(Read(), Cat({Hex("8C 80 98"), Text("T1"), Hex("8D 92 89 07 80"), Text("+1234"), Hex("96"), Text("Hi"),
                         Hex("97"), Text("+15551234/TYPE=WAPP:default"), kDateField, Hex("84 83"), Bytes("hello")}));
  EXPECT_NE(DebugLog().find("Changed MMS Message type"), std::string::npos);
  EXPECT_NE(DebugLog().find("Inserted Date header into MMS file"), std::string::npos);

  // Without a push flag: PLMN and no template; an existing Date stays alone.
  Write(RetrieveConf(true));
  FixMMSHeader(home_ + "msg.mms", kMMSRetrieveConf, &one, false, false, "default");
  // The Date keeps its old place before the subject, while the new To is still added at the end of
  // the headers. The template "default" leaves no trace in a PLMN address.
  EXPECT_EQ(Read(), Cat({Hex("8C 84 98"), Text("T1"), Hex("8D 92 89 07 80"), Text("+1234"), kDateField, Hex("96"),
                         Text("Hi"), Hex("97"), Text("+15551234/TYPE=PLMN"), Hex("84 83"), Bytes("hello")}));

  // SMS push flag.
  Write(RetrieveConf(true));
  FixMMSHeader(home_ + "msg.mms", kMMSRetrieveConf, &one, false, true, "");
  Octets smsp = Read();
  Octets field = Cat({Hex("97"), Text("+15551234/TYPE=SMSP")});
  EXPECT_NE(std::search(smsp.begin(), smsp.end(), field.begin(), field.end()), smsp.end());

  // Nothing to change: the file stays as it was.
  Octets kept = RetrieveConf(true);
  Write(kept);
  // A null recipient list leaves the old To, Cc and Bcc fields alone; an empty result for them
  // would show up here as a difference.
  FixMMSHeader(home_ + "msg.mms", kMMSRetrieveConf, nullptr, false, false, "");
  EXPECT_EQ(Read(), kept);
  ClockSetWallOverride(nullptr);
}

// Without a Content-Type there is no known end of headers to insert at, so even the requested type
// change from 84 to 80 is not written.
TEST_F(MMSHeaderTest, NoContentTypeMeansNoChange) {
  Octets noType = Hex("8C 84 98 54 31 00 97 2B 31 00");
  Write(noType);
  FixMMSHeader(home_ + "msg.mms", kMMSSendReq, nullptr, false, false, "");
  EXPECT_EQ(Read(), noType);
  Octets cut = Hex("8C 84 97");  // a To field cut short
  Write(cut);
  std::vector<std::string> one = {"+1"};
  FixMMSHeader(home_ + "msg.mms", kMMSSendReq, &one, false, false, "");
  EXPECT_EQ(Read(), cut);
  // A file that does not exist must not be created by the repair.
  FixMMSHeader(home_ + "missing.mms", kMMSSendReq, &one, false, false, "");
  EXPECT_FALSE(Exists(home_ + "missing.mms"));
}

TEST_F(MMSHeaderTest, RecipientsPastTheLimitAreLeftOutAndNamed) {
  std::vector<std::string> many;
  // The suffix runs from 10 to 89, so each number has 13 characters. The 40 that fit end at suffix
  // 49, which makes 50 the first one named in the log.
  for (int i = 0; i < 80; ++i) many.push_back("+4470000000" + std::to_string(10 + i));
  Write(RetrieveConf(true));
  FixMMSHeader(home_ + "msg.mms", kMMSRetrieveConf, &many, false, false, "");
  Octets pdu = Read();
  // Counting octets works because 0x97 occurs here only as the To token: the rest of the PDU is
  // ASCII text and other tokens. A 41st field would bring the total to 1,025 octets.
  size_t tos = std::count(pdu.begin(), pdu.end(), 0x97);
  // Each field: 0x97, 13 + 10 characters, 0x00 = 25 octets; 40 fit in 1,024.
  EXPECT_EQ(tos, 40u);
  EXPECT_NE(DebugLog().find("To fields past 1024 bytes left out: +447000000050, +447000000051"), std::string::npos)
      << DebugLog();
}

TEST_F(MMSHeaderTest, RepairedMessageReadByTshark) {
  if (Shell("command -v tshark && command -v text2pcap").status != 0)
    GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::vector<std::string> one = {"+15551234"};
  Write(RetrieveConf(false));
  FixMMSHeader(home_ + "msg.mms", kMMSSendReq, &one, true, false, "default");
  Octets mms = Read();
  std::string hex;
  for (uint8_t b : mms) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", b);
    hex += h;
  }
  WAPPushResult push = CreateWAPPushBinary("application/vnd.wap.mms-message", hex, WAPPushEncoding::Hex,
                                           "x-wap-application:mms.ua", "", "", "", 32768);
  ASSERT_TRUE(push.ok) << push.error;
  std::string dump;
  for (size_t i = 0; i < push.pdu.size(); i += 16) {
    char h[24];
    // text2pcap expects a hexadecimal offset at the start of each line, followed by that line's
    // octets, here 16 at most.
    std::snprintf(h, sizeof h, "%06zx", i % 0xFFFFFF);
    dump += h;
    for (size_t k = i; k < i + 16 && k < push.pdu.size(); ++k) {
      std::snprintf(h, sizeof h, " %02x", push.pdu[k]);
      dump += h;
    }
    dump += "\n";
  }
  WriteText(home_ + "push.txt", dump);
  // The dummy UDP header carries destination port 2948, the WAP push port, by which tshark chooses
  // the dissector.
  ASSERT_EQ(Shell("text2pcap -q -u 9200,2948 " + home_ + "push.txt " + home_ + "push.pcap 2>&1").status, 0);
  std::string v = Shell("tshark -r " + home_ + "push.pcap -V 2>/dev/null").output;
  EXPECT_NE(v.find("X-Mms-Message-Type: m-send-req"), std::string::npos) << v;
  EXPECT_NE(v.find("To: +15551234/TYPE=WAPP:default"), std::string::npos) << v;
  // Only the presence of a Date is tested, because the clock is not overridden here.
  EXPECT_NE(v.find("Date: "), std::string::npos) << v;
  EXPECT_EQ(v.find("To: +111"), std::string::npos) << v;
  EXPECT_EQ(v.find("Cc: "), std::string::npos) << v;
  EXPECT_EQ(v.find("Bcc: "), std::string::npos) << v;
}
