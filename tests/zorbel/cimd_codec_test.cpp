// CIMD2 packets, parameters and user data text against hand-made packets
// and packets Kannel's test_cimd2 centre sent.
#include <gtest/gtest.h>

#include <string>

#include "platform/zorbel/engine/cimd_codec.h"
#include "platform/zorbel/engine/cimd_defs.h"
#include "platform/zorbel/engine/message_map.h"

namespace zorbel {
namespace {

// Checks the CIMD2 codec and message mapping without a socket, comparing packets with literal
// bytes or with hand-written contents. EncodePacket yields the whole frame from STX to ETX, while
// DecodePacket takes only what lies between them and returns a verdict beside the filled Packet.
// The message tests put BuildSubmit, ReadDeliver and ReadStatusReport on top of that codec.
// Several tests reuse one Packet, so both decoding and building must replace its earlier
// parameters.
TEST(CimdPacket, EncodesLoginAndReadsTheCentresAnswers) {
  Packet login;
  login.op = OP_LOGIN;
  login.number = 1;
  login.Add(P_USER_IDENTITY, "U");
  login.Add(P_PASSWORD, "P");
  // The checksum is the low byte of the sum of STX and all bytes through the last TAB: 2 + 899 =
  // 901 = 0x385, sent as 85. The literal is split after \x02 because a hex escape would swallow
  // the digits that follow.
  EXPECT_EQ(EncodePacket(login), "\x02" "01:001\t010:U\t011:P\t85\x03");
  // As test_cimd2 answered a login, a submit and an alive.
  Packet p;
  // STX counts in the sum although it is not passed in: 2 + 314 = 316 = 0x13C gives 3C.
  DecodeVerdict v = DecodePacket("51:001\t3C", p);
  EXPECT_EQ(v.ec, 0);
  EXPECT_FALSE(v.checksumWrong);
  EXPECT_EQ(p.op, 51);
  v = DecodePacket("53:003\t021:12345\t060:261214210234\t4A", p);
  ASSERT_EQ(v.ec, 0) << v.why;
  EXPECT_EQ(p.number, 3);
  EXPECT_EQ(p.Value(P_DESTINATION_ADDRESS), "12345");
  EXPECT_EQ(p.Value(P_SERVICE_CENTRE_TIME_STAMP), "261214210234");
  EXPECT_EQ(DecodePacket("90:005\t43", p).ec, 0);
  // The checksum may be left out.
  EXPECT_EQ(DecodePacket("90:005\t", p).ec, 0);
}

TEST(CimdPacket, BrokenPacketsGetTheirVerdicts) {
  struct Case {
    const char* content;
    bool headerKnown;
    bool checksumWrong;
    int ec;
    size_t unknown;
  } cases[] = {
      {"90:005\t44", true, true, EC_SYNTAX, 0},
      {"9x:005\t", false, false, EC_SYNTAX, 0},
      {"90:005", true, false, EC_SYNTAX, 0},                     // header not ended by TAB
      {"77:005\t", true, false, EC_UNEXPECTED_OPERATION, 0},
      {"20:002\t021\t", true, false, EC_SYNTAX, 0},              // parameter without ':'
      {"20:002\t021:12a\t", true, false, EC_PARAMETER_FORMAT, 0},
      {"20:002\t034:ABC\t", true, false, EC_PARAMETER_FORMAT, 0},  // odd hex
      {"20:002\t033:a\x01" "b\t", true, false, EC_PARAMETER_FORMAT, 0},
      {"20:002\t777:x\t021:1\t", true, false, 0, 1},             // unknown parameter: left out
      {"20:002\t021:1\t021:2\t", true, false, 0, 0},             // repeated: the first counts
  };
  // The row with \x01 tests a control character in user data; its literal is split so that the b
  // is not read as a hex digit.
  for (const Case& c : cases) {
    Packet p;
    DecodeVerdict v = DecodePacket(c.content, p);
    EXPECT_EQ(v.headerKnown, c.headerKnown) << c.content;
    EXPECT_EQ(v.checksumWrong, c.checksumWrong) << c.content;
    EXPECT_EQ(v.ec, c.ec) << c.content << ": " << v.why;
    EXPECT_EQ(v.unknown.size(), c.unknown) << c.content;
  }
  // The table only counts errors, so the value kept from a repeated parameter is checked here.
  Packet p;
  DecodePacket("20:002\t021:1\t021:2\t", p);
  EXPECT_EQ(p.Value(P_DESTINATION_ADDRESS), "1");
}

TEST(CimdText, SpecialCombinationsBothWays) {
  struct Case {
    const char* utf8;
    const char* text;
  } cases[] = {
      {"Hello", "Hello"},
      {"@£$¥", "_Oa_L-$_Y-"},
      {"Grüße € [x]", "Gr_u\"_sse _XXe _XX<x_XX>"},
      {"a_b", "a_--b"},
      {"ΔΩ¿¡§", "_gd_go_??_!!_so"},
      {"{}^", "_XX(_XX)_XX_gl"},
  };
  // The euro sign, brackets, braces and caret need two steps: _XX stands for the GSM escape, and
  // the character after it picks from the extension table, so _XXe is the euro sign. An underscore
  // itself becomes _--, which keeps it apart from the start of a combination.
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeUserText(c.utf8), c.text) << c.utf8;
    EXPECT_EQ(DecodeUserText(c.text), c.utf8) << c.text;
  }
  // Forms a centre may send that we never write.
  EXPECT_EQ(DecodeUserText("x_"), "x_");
  // An unknown combination stays as it came, so no text is lost.
  EXPECT_EQ(DecodeUserText("_ZZ"), "_ZZ");
  // An escape with nothing after it is dropped.
  EXPECT_EQ(DecodeUserText("e_XX"), "e");
  // A lone byte above 0x7F is taken as Latin-1 and comes out as UTF-8.
  EXPECT_EQ(DecodeUserText("\xe9"), "é");
}

TEST(CimdMessages, SubmitParametersByKind) {
  OutMessage m;
  m.recipient = "+4477001";
  m.sender = "Shop";
  m.data = "Grüße";
  m.flags = 0x02;
  m.options = "OurMsgId=A1; Validity=2d";
  Packet p;
  ASSERT_TRUE(BuildSubmit(m, p));
  std::string bytes = EncodePacket(p);
  // The last three bytes, two checksum digits and ETX, are cut off. Validity=2d becomes the
  // relative value 168, since day values count as 166 + days. OurMsgId stays local and is not
  // sent.
  EXPECT_EQ(bytes.substr(0, bytes.size() - 3),
            "\x02" "03:000\t021:+4477001\t027:Shop\t033:Gr_u\"_sse\t050:168\t056:14\t");

  OutMessage u;
  u.recipient = "123";
  u.sender = "4477";
  u.dcs = 8;
  u.data = "Привет";
  u.flags = 0x40;
  ASSERT_TRUE(BuildSubmit(u, p));
  // A numeric sender goes into the originating address, whereas "Shop" above went into 027.
  EXPECT_EQ(p.Value(P_ORIGINATING_ADDRESS), "4477");
  EXPECT_EQ(p.Value(P_DATA_CODING_SCHEME), "8");
  EXPECT_EQ(p.Value(P_USER_DATA_BINARY), "041F04400438043204350442");
  // 6 is 2 + 4; the 14 that flag 0x02 gave above also holds 8, successful delivery.
  EXPECT_EQ(p.Value(P_STATUS_REPORT_REQUEST), "6");

  OutMessage part;
  part.recipient = "123";
  part.udhHex = "050003120201";
  part.data = "D069";  // "hi" packed behind the header
  part.binary = 1;
  ASSERT_TRUE(BuildSubmit(part, p));
  EXPECT_EQ(p.Value(P_USER_DATA_HEADER), "050003120201");
  // The six header octets fill 48 bits, so one fill bit brings the text to the septet boundary at
  // 49. Hence 0xD0 >> 1 = 0x68 is 'h' and 0x69 is 'i'.
  EXPECT_EQ(p.Value(P_USER_DATA), "hi");
  EXPECT_FALSE(p.Find(P_STATUS_REPORT_REQUEST));

  part.recipient = "12 3";
  EXPECT_FALSE(BuildSubmit(part, p));
  part.recipient = "123";
  // The length octet promises five more octets but only one follows.
  part.udhHex = "0500";
  EXPECT_FALSE(BuildSubmit(part, p));
}

TEST(CimdMessages, DeliveriesAndStatusReportsAreRead) {
  Packet d;
  ASSERT_EQ(DecodePacket("20:002\t021:1234\t027:_Oahome\t060:261214101500\t033:Hi _XXe\t", d).ec, 0);
  InMessage m;
  int ec = 0;
  ASSERT_TRUE(ReadDeliver(d, m, ec));
  EXPECT_EQ(m.sender, "@home");
  EXPECT_EQ(m.recipient, "1234");
  EXPECT_EQ(m.text, "Hi €");
  EXPECT_EQ(m.binary, 0);
  ASSERT_EQ(DecodePacket("20:004\t021:1\t023:2\t030:8\t034:0041\t", d).ec, 0);
  ASSERT_TRUE(ReadDeliver(d, m, ec));
  EXPECT_EQ(m.binary, 1);
  EXPECT_EQ(m.dcs, 8);
  // Binary user data stays hex even with coding scheme 8; it is not turned into text.
  EXPECT_EQ(m.text, "0041");

  Packet s;
  ASSERT_EQ(DecodePacket("23:006\t021:+4477001\t060:261214101500\t061:3\t062:7\t063:261214101733\t", s).ec, 0);
  StatusReport r;
  ASSERT_TRUE(ReadStatusReport(s, r, ec));
  // Destination and submit time stamp together form the reference that links a report to its
  // submit.
  EXPECT_EQ(r.reference, "+4477001:261214101500");
  EXPECT_EQ(r.stateFlags, smsclink::kFlagReceiptFailed);
  EXPECT_EQ(smsclink::ReceiptText("A1", 0x24, r.submitted, r.done, r.error),
            "id:A1 sub:001 dlvrd:000 submit date:2612141015 done date:2612141017 stat:REJECTD err:007");
  ASSERT_EQ(DecodePacket("23:008\t021:1\t060:261214101500\t061:4\t", s).ec, 0);
  ASSERT_TRUE(ReadStatusReport(s, r, ec));
  EXPECT_EQ(r.stateFlags, smsclink::kFlagReceiptDelivered);
  // A report without a status code (061) is refused; the 4 left from the packet before must not be
  // found.
  ASSERT_EQ(DecodePacket("23:010\t021:1\t", s).ec, 0);
  EXPECT_FALSE(ReadStatusReport(s, r, ec));
}

}  // namespace
}  // namespace zorbel
