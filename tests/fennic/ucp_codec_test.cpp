// UCP frames, fields and text forms against hand-made frames (checked with
// Kannel's decode_emimsg and tshark's UCP dissector), and the STX/ETX
// framing the UCP and CIMD engines share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fennic/engine/message_map.h"
#include "platform/fennic/engine/ucp_codec.h"
#include "platform/fennic/engine/ucp_defs.h"
#include "platform/smsclink/frame_reader.h"
#include "platform/smsclink/sms_fields.h"

namespace fennic {
namespace {

// "Grüße € [x]" as GSM default alphabet codes, escapes included.
const char kGrusseIra[] = "47727E1E65201B65201B3C781B3E";
// OT 51 with an alphanumeric sender "ALPHA", asking for notifications.
const char kSubmit[] =
    "05/00113/O/51/0031612345678/094126141904//1//3/0539////////////3//47727E1E65201B65201B3C781B3E////////"
    "5039/////30";

TEST(UcpFrame, EncodesTheSubmitOfAGsmTextWithAnAlphanumericSender) {
  OutMessage m;
  m.sender = "ALPHA";
  m.recipient = "+31612345678";
  m.data = "Grüße € [x]";
  m.flags = smsclink::kFlagReceiptRequested;
  Frame f;
  f.trn = 5;
  f.ot = OT_SUBMIT;
  ASSERT_TRUE(BuildSubmit(m, 0, f.fields));
  EXPECT_EQ(EncodeFrame(f), std::string("\x02") + kSubmit + "\x03");
}

TEST(UcpFrame, DecodesWhatItEncodes) {
  Frame f;
  DecodeVerdict v = DecodeFrame(kSubmit, f);
  ASSERT_EQ(v.ec, 0) << v.why;
  EXPECT_EQ(f.trn, 5);
  EXPECT_FALSE(f.result);
  EXPECT_EQ(f.ot, OT_SUBMIT);
  ASSERT_EQ(f.fields.size(), size_t{F_5X_COUNT});
  EXPECT_EQ(f.fields[F_ADC], "0031612345678");
  EXPECT_EQ(ReadOriginator(f.fields[F_OADC], f.fields[F_OTOA]), "ALPHA");
  std::string text;
  ASSERT_TRUE(FromIraHex(f.fields[F_MSG], text));
  EXPECT_EQ(text, "Grüße € [x]");
}

TEST(UcpFrame, RefusesBrokenFramesWithTheirErrorCodes) {
  struct Case {
    const char* content;
    int ec;
    bool trnKnown;
  } cases[] = {
      {"01/00023/R/51/A//x:1/54", 0, true},               // a plain ACK (checksum in upper case)
      {"01/00023/R/51/A//x:1/55", EC_CHECKSUM, true},     // wrong checksum
      {"01/00024/R/51/A//x:1/54", EC_SYNTAX, true},       // LEN disagrees (checksum fixed below)
      {"01/00023/R/77/A//x:1/5A", EC_NOT_SUPPORTED, true},  // unknown OT
      {"01/00021/O/31/0123/73", EC_SYNTAX, true},         // OT 31 with one field
      {"xx/00023/R/51/A//x:1/54", EC_SYNTAX, false},      // no TRN: nobody to answer
      {"01/00019/X/51/A//54", EC_SYNTAX, true},           // neither O nor R
      {"", EC_SYNTAX, false},
  };
  for (const Case& c : cases) {
    std::string content = c.content;
    // Give every case but the checksum one a right checksum, so each tests
    // what it names.
    if (c.ec != EC_CHECKSUM && content.size() > 2 && content[0] != 'x') {
      size_t last = content.rfind('/');
      content = content.substr(0, last + 1) + Checksum(content.data(), last + 1);
    }
    Frame f;
    DecodeVerdict v = DecodeFrame(content, f);
    EXPECT_EQ(v.ec, c.ec) << c.content << ": " << v.why;
    EXPECT_EQ(v.trnKnown, c.trnKnown) << c.content;
  }
}

TEST(UcpFrame, AcceptsALowerCaseChecksumAndNumbersLengthAndChecksumItself) {
  Frame f;
  f.trn = 99;
  f.result = true;
  f.ot = OT_ALERT;
  f.fields = {"A", "0539"};  // a positive result outside the 50 series: ACK/SM
  std::string bytes = EncodeFrame(f);
  std::string content = bytes.substr(1, bytes.size() - 2);
  EXPECT_EQ(content.substr(0, 9), "99/00023/");
  std::string lower = content;
  for (size_t i = lower.size() - 2; i < lower.size(); ++i) lower[i] = static_cast<char>(tolower(lower[i]));
  Frame back;
  EXPECT_EQ(DecodeFrame(lower, back).ec, 0);
  EXPECT_EQ(back.fields[FR_SM], "0539");
}

TEST(UcpText, IraHexAndAlphanumericAddressForms) {
  EXPECT_EQ(ToIraHex("Grüße € [x]"), kGrusseIra);
  std::string text;
  EXPECT_FALSE(FromIraHex("4", text));
  EXPECT_FALSE(FromIraHex("4G", text));
  EXPECT_EQ(EncodeAlphanumericAddress("ALPHA"), "094126141904");
  // Eleven characters at most; the length counts useful semi-octets.
  std::string eleven = EncodeAlphanumericAddress("ABCDEFGHIJKLMN");
  EXPECT_EQ(eleven.substr(0, 2), "14");
  ASSERT_TRUE(DecodeAlphanumericAddress(eleven, text));
  EXPECT_EQ(text, "ABCDEFGHIJK");
  EXPECT_FALSE(DecodeAlphanumericAddress("FF41", text));  // claims more than it holds
  EXPECT_FALSE(DecodeAlphanumericAddress("0", text));
}

TEST(UcpText, XSerServicesAndTheirBadForms) {
  std::map<int, std::string> s;
  ASSERT_TRUE(ParseXSer("010605000312020102010" "8", s));
  EXPECT_EQ(s[XSER_UDH], std::string("\x05\x00\x03\x12\x02\x01", 6));
  EXPECT_EQ(s[XSER_DCS], "\x08");
  for (const char* bad : {"0106050003", "01", "0", "01GG"}) {
    std::map<int, std::string> none;
    EXPECT_FALSE(ParseXSer(bad, none)) << bad;
  }
  EXPECT_EQ(EncodeXSer(XSER_DCS, "\x08"), "020108");
}

TEST(UcpMessages, UnicodeBinaryAndLongTextsAreEncodedAsTheirKind) {
  std::vector<std::string> f;
  OutMessage ucs2;
  ucs2.recipient = "123";
  ucs2.sender = "+4477";
  ucs2.data = "Привет";
  ucs2.dcs = 8;
  ASSERT_TRUE(BuildSubmit(ucs2, 0, f));
  EXPECT_EQ(f[F_MT], "4");
  EXPECT_EQ(f[F_NB], "96");
  EXPECT_EQ(f[F_MSG], "041F04400438043204350442");
  EXPECT_EQ(f[F_XSER], "020108");
  EXPECT_EQ(f[F_OADC], "4477");
  EXPECT_EQ(f[F_OTOA], kOtoaInternational);
  EXPECT_TRUE(f[F_NRQ].empty());

  // A segment of a long GSM text: packed septets behind the UDH go out
  // unpacked as IRA-hex, the UDH in XSer 01.
  OutMessage part;
  part.recipient = "123";
  part.udhHex = "050003120201";
  part.data = "D069";  // "hi" packed after a 6-octet header (one fill bit)
  part.binary = 1;
  part.flags = smsclink::kFlagNonDelReceiptRequested;
  ASSERT_TRUE(BuildSubmit(part, 0, f));
  EXPECT_EQ(f[F_MT], "3");
  EXPECT_EQ(f[F_MSG], "6869");
  EXPECT_EQ(f[F_XSER], "0106050003120201");
  EXPECT_EQ(f[F_NT], "2");

  OutMessage bad = part;
  bad.udhHex = "0500031202";  // header length octet disagrees
  EXPECT_FALSE(BuildSubmit(bad, 0, f));
  bad = part;
  bad.recipient = "12a";
  EXPECT_FALSE(BuildSubmit(bad, 0, f));
  bad = part;
  bad.binary = 0;
  bad.dcs = 4;
  bad.data = std::string(400, 'x');  // 800 hex digits: more than Msg holds
  EXPECT_FALSE(BuildSubmit(bad, 0, f));
}

TEST(UcpMessages, DeliveryAndNotificationAreRead) {
  std::vector<std::string> f(F_5X_COUNT);
  f[F_ADC] = "1234";
  f[F_OADC] = "094126141904";
  f[F_OTOA] = kOtoaAlphanumeric;
  f[F_SCTS] = "141226101500";
  f[F_MT] = "3";
  f[F_MSG] = kGrusseIra;
  InMessage m;
  int ec = 0;
  ASSERT_TRUE(ReadDeliver(f, m, ec));
  EXPECT_EQ(m.sender, "ALPHA");
  EXPECT_EQ(m.recipient, "1234");
  EXPECT_EQ(m.text, "Grüße € [x]");
  EXPECT_EQ(m.binary, 0);

  f[F_MT] = "4";
  f[F_MSG] = "0041";
  f[F_XSER] = "020108";
  ASSERT_TRUE(ReadDeliver(f, m, ec));
  EXPECT_EQ(m.binary, 1);
  EXPECT_EQ(m.dcs, 8);
  EXPECT_EQ(m.text, "0041");
  f[F_MT] = "5";
  EXPECT_FALSE(ReadDeliver(f, m, ec));
  EXPECT_EQ(ec, 23);
  f[F_MT] = "4";
  f[F_XSER] = "01";
  EXPECT_FALSE(ReadDeliver(f, m, ec));

  std::vector<std::string> n(F_5X_COUNT);
  n[F_ADC] = "4477";            // who sent the message
  n[F_OADC] = "0031612345678";  // the handset it went to
  n[F_SCTS] = "141226101500";
  n[F_DSCTS] = "141226101733";
  n[F_DST] = "2";
  n[F_RSN] = "108";
  Notification note;
  ASSERT_TRUE(ReadNotification(n, note, ec));
  EXPECT_EQ(note.reference, "0031612345678:141226101500");
  EXPECT_EQ(note.stateFlags, smsclink::kFlagReceiptFailed);
  EXPECT_EQ(smsclink::ReceiptText("ABC", smsclink::kFlagReceipt | note.stateFlags, note.submitted, note.done,
                                  note.reason),
            "id:ABC sub:001 dlvrd:000 submit date:2612141015 done date:2612141017 stat:REJECTD err:06C");
  n[F_DST] = "7";
  EXPECT_FALSE(ReadNotification(n, note, ec));
}

TEST(StxFraming, FramesComeOutWholeAndJunkIsDroppedUpToTheNextStx) {
  smsclink::FrameReader r(16);
  std::string frame;
  std::vector<smsclink::FrameEvent> events;
  auto drain = [&]() {
    std::vector<std::string> frames;
    for (smsclink::FrameEvent e; (e = r.Next(frame)) != smsclink::FrameEvent::None;) {
      events.push_back(e);
      if (e == smsclink::FrameEvent::Frame) frames.push_back(frame);
    }
    return frames;
  };
  // One frame in three pieces.
  r.Feed("\x02" "ab", 3);
  EXPECT_TRUE(drain().empty());
  r.Feed("c", 1);
  EXPECT_TRUE(drain().empty());
  r.Feed("\x03", 1);
  EXPECT_EQ(drain(), std::vector<std::string>{"abc"});
  // Noise, a frame cut by a new STX, an over-long frame, then a good one.
  events.clear();
  std::string mixed = std::string("zz\x02" "cut\x02" "ok\x03\x02") + std::string(40, 'x') + "\x03\x02" "fine\x03";
  r.Feed(mixed.data(), mixed.size());
  EXPECT_EQ(drain(), (std::vector<std::string>{"ok", "fine"}));
  using E = smsclink::FrameEvent;
  EXPECT_EQ(events, (std::vector<E>{E::Noise, E::Unterminated, E::Frame, E::Overlong, E::Frame}));
  EXPECT_EQ(r.Buffered(), 0u);
}

TEST(SmsFields, OptionsValidityAndStamps) {
  std::string options = "BillingInfo=X1; LocalUser=bob; OurMsgId=ABC123";
  EXPECT_EQ(smsclink::OptionValue(options, "ourmsgid"), "ABC123");
  EXPECT_EQ(smsclink::OptionValue(options, "LocalUser"), "bob");
  EXPECT_EQ(smsclink::OptionValue(options, "Validity"), "");
  EXPECT_EQ(smsclink::ValidityMinutes("90m"), 90u);
  EXPECT_EQ(smsclink::ValidityMinutes("2d"), 2880u);
  EXPECT_EQ(smsclink::ValidityMinutes("x"), 0u);
  // The GSM relative validity octet: 1 h, 12 h, 2 days, 45 days (weeks).
  EXPECT_EQ(smsclink::GsmRelativeValidity(60), 11);
  EXPECT_EQ(smsclink::GsmRelativeValidity(720), 143);
  EXPECT_EQ(smsclink::GsmRelativeValidity(2880), 168);
  EXPECT_EQ(smsclink::GsmRelativeValidity(45 * 1440), 199);
  EXPECT_FALSE(smsclink::SmscStamp("141326101500", smsclink::StampOrder::DayFirst).known);
  EXPECT_TRUE(smsclink::SmscStamp("141226101500", smsclink::StampOrder::YearFirst).known);
  EXPECT_EQ(smsclink::CleanItem("a;b\rc"), "abc");
}

}  // namespace
}  // namespace fennic
