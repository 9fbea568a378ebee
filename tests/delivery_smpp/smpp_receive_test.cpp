// The SMPP receive callback and the inbound file it leaves for the inbound
// side; the options text a submit hands to the engine.
#include <gtest/gtest.h>

#include <string>

#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/stat_counters.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/delivery/smpp/smpp_receive.h"
#include "gateway/delivery/smpp/smpp_sender.h"
#include "gateway/settings/inbound_events.h"
#include "smpp_fixture.h"

using namespace smpptest;
using namespace gw;

namespace {

// Calls the receive callback directly, as the engine would, and checks what it leaves behind: a
// file in the inbound folder, a line in the SMSIN log, the queue counters and the two wake-up
// events. The text helpers are tested apart from that: one pair picks options and values out of
// the extras, and BuildSmppOptionsText puts together the options of an outgoing submit. Counters
// and events are shared by the whole program, so SetUp has to prepare them before a test looks at
// them.
class SmppReceiveTest : public SmppGatewayTest {
 protected:
  void SetUp() override {
    SmppGatewayTest::SetUp();
    // A leading 0 of the sender becomes 44, so 07700900123 is expected in the inbound file as
    // 447700900123.
    ConfigureConnection("SMPP - 127.0.0.1:2775", "InSenderPrefixConvert=0:44\n");
    InitStatCounters();
    // An event left set by an earlier test would satisfy, or spoil, the Wait(0) checks.
    InboundSMSEvent.Reset();
    InboundReceiptEvent.Reset();
  }
  void TearDown() override {
    // Closed before the base fixture removes the home folder.
    CloseStatCounters();
    SmppGatewayTest::TearDown();
  }
  // The recipient is fixed at 1234. As the tests here show, flag 0x02 gives ReceiptRequested, 0x0C
  // a delivered receipt and 0x24 a failed one.
  int Receive(const char* sender, const char* text, int flags, const char* messageId, const char* extras,
              int pid = 0, int dcs = 0, const char* udh = "", int binary = 0) {
    return SMPPReceiveMessageCallback(connection_.c_str(), sender, "1234", pid, dcs, udh, text, flags, binary,
                                      messageId, extras);
  }
};

// Names match without regard to case but keep their spelling. Blanks after the equals sign are
// dropped, an option without an equals sign is left out, and the options found are joined with ";
// ".
TEST_F(SmppReceiveTest, ExtrasGiveOptionsServiceTypeAndOriginalId) {
  struct Case {
    const char* extras;
    const char* options;
    const char* serviceType;
    const char* original;
  } cases[] = {
      {"SMPPOption_1401=ABC;ServiceType= WAP;ReceiptMsgIdOrig=12ab", "SMPPOption_1401=ABC", "WAP", "12ab"},
      {"smppoption_0204= 7;SMPPOption_1501=0x013B", "smppoption_0204=7; SMPPOption_1501=0x013B", "", ""},
      {"SMPPOption_noequals;servicetype=CMT", "", "CMT", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extras);
    EXPECT_EQ(SmppOptionsFromExtras(c.extras), c.options);
    // The number is the longest value accepted by the caller, here 99 characters, and 149 for the
    // original id.
    EXPECT_EQ(GetExtraParameter(c.extras, "ServiceType=", 99), c.serviceType);
    EXPECT_EQ(GetExtraParameter(c.extras, "ReceiptMsgIdOrig=", 149), c.original);
  }
  // Names and values are cut to 99 characters, the whole to 499.
  std::string many;
  // The names have 11 + 95 = 106 characters and the values 120, so both pass the limit of 99, and
  // eight such items pass the limit for the whole.
  for (int i = 0; i < 8; ++i) many += "SMPPOption_" + std::string(95, char('a' + i)) + "=" + std::string(120, 'v') + ";";
  std::string options = SmppOptionsFromExtras(many.c_str());
  EXPECT_LE(options.size(), 499u);
  // A name cut to 99 characters keeps the 11 of "SMPPOption_" and 88 of its letters; the equals
  // sign is the hundredth character.
  EXPECT_EQ(options.substr(0, 100), "SMPPOption_" + std::string(88, 'a') + "=");
}

TEST_F(SmppReceiveTest, MessageBecomesAnInboundFileWithLogLine) {
  // The euro sign takes bytes 1021 to 1023.
  std::string text = "Line one\r\nline two " + std::string(1002, 'x') + "\xE2\x82\xAC tail";
  // Before the euro sign stand 19 + 1002 = 1021 bytes, so a plain cut at 1023 would keep two of
  // its three bytes. The pid and dcs are written as bare hex digits: 0x7F becomes 7F.
  EXPECT_EQ(Receive("07700900123", text.c_str(), 0x02, "", "ServiceType=WAP;SMPPOption_0204=9;ReceivedSMSC=Main",
                    0x7F, 0xF5),
            1);
  ASSERT_EQ(InboundFiles("in").size(), 1u);
  std::string file = ReadText(InboundFiles("in")[0]);
  // The data is cut to 1023 bytes, never inside a character, and its line
  // ends are escaped.
  EXPECT_EQ(file, "[SMS-IN]\r\nModemName=" + connection_ +
                      "\r\nSender=447700900123\r\nPhoneNumber=1234\r\npid=7F\r\ndcs=F5\r\nData=Line one\\r\\nline two " +
                      std::string(1002, 'x') + "\r\nReceiptRequested=Yes\r\nServiceType=WAP\r\n"
                      "SMPPOptions=SMPPOption_0204=9\r\nReceivedSMSC=Main\r\n");
  // The log has the sender as it was received, with its leading 0; the converted number in the
  // file does not contain this text.
  EXPECT_NE(SmsInLog().find("07700900123"), std::string::npos) << SmsInLog();
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 1u);
  EXPECT_TRUE(InboundSMSEvent.Wait(0));
  EXPECT_FALSE(InboundReceiptEvent.Wait(0));

  // Binary data with a header.
  std::string first = InboundFiles("in")[0];
  Receive("4477", "DEADBEEF", 0, "", "", 0, 4, "0504158A0000", 1);
  ASSERT_EQ(InboundFiles("in").size(), 2u);
  std::vector<std::string> both = InboundFiles("in");
  // The folder listing has no fixed order, so the new file is found as the one that is not the
  // first.
  std::string binary = ReadText(both[0] == first ? both[1] : both[0]);
  EXPECT_NE(binary.find("\r\nUDH=0504158A0000\r\ndcs=4\r\nData=DEADBEEF\r\nBinary=1\r\n"), std::string::npos) << binary;
}

TEST_F(SmppReceiveTest, ReceiptsAreResolvedNowOrLater) {
  // A receipt whose id the engine resolved: "rec", logged now.
  Receive("4477", "id:M7 stat:DELIVRD", 0x0C, "A0000007", "ReceiptMsgIdOrig=M7");
  ASSERT_EQ(InboundFiles("rec").size(), 1u);
  EXPECT_NE(ReadText(InboundFiles("rec")[0]).find("\r\nReceiptDelivered=Yes\r\nReceiptMessageId=A0000007\r\n"),
            std::string::npos);
  // The log names both ids: the own one, and the SMSC's one taken from ReceiptMsgIdOrig.
  EXPECT_NE(SmsInLog().find("SMSCReceiptMsgId=A0000007;SMSCReceiptMsgIdOrig=M7"), std::string::npos) << SmsInLog();
  EXPECT_TRUE(InboundReceiptEvent.Wait(0));

  // One still naming the SMSC's id: "rct", not logged until resolved.
  core::CloseSMSInLog();
  // Clears the lines of the first receipt, so that the empty log expected below speaks for the
  // second one alone.
  std::filesystem::remove_all(home_ + "LOGS");
  Receive("4477", "id:M8 stat:UNDELIV", 0x24, "M8", "ReceiptMsgIdOrig=M8;ResolveReceiptID=Yes");
  ASSERT_EQ(InboundFiles("rct").size(), 1u);
  EXPECT_NE(ReadText(InboundFiles("rct")[0]).find("\r\nReceiptFailed=Yes\r\nReceiptMessageId=M8\r\n"),
            std::string::npos);
  EXPECT_EQ(SmsInLog(), "");
  // The two receipts are counted apart: the unresolved one here, the resolved one with the inbound
  // messages.
  EXPECT_EQ(GetStatCounter(STAT_SMSRCPTQSIZE), 1u);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 1u);
}

// Semicolons separate items, so they are removed from outside values: "bob;LocalUser=x" stays one
// item, LocalUser=bobLocalUser=x. From the message's own options just the SMPPOption_ items are
// kept, which drops LocalUser=mallory and SourceTON=5.
TEST_F(SmppReceiveTest, OptionsTextKeepsOutsideValuesInTheirItems) {
  struct Case {
    std::string smppOptions, submitUser, serviceType, validity, expected;
  } cases[] = {
      {"", "alice", "", "60", "LocalUser=alice; Validity=60"},
      {"SMPPOption_1401=ABC; LocalUser=mallory;SourceTON=5", "bob", "WAP", "",
       "SMPPOption_1401=ABC; LocalUser=bob; ServiceType=WAP"},
      {"", "bob;LocalUser=x", "W;Validity=1", "", "LocalUser=bobLocalUser=x; ServiceType=WValidity=1"},
      {"SMPPOption_1401=ABC", "", "", "", "SMPPOption_1401=ABC"},
      {"", std::string(249, 'u'), std::string(99, 's'), "60",
       "LocalUser=" + std::string(249, 'u') + "; ServiceType=" + std::string(99, 's') + "; Validity=60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Starts zeroed, so fields the row leaves empty add no item.
    SMSMessageRecord r{};
    snprintf(r.SMPPOptions, sizeof r.SMPPOptions, "%s", c.smppOptions.c_str());
    snprintf(r.SubmitUser, sizeof r.SubmitUser, "%s", c.submitUser.c_str());
    snprintf(r.ServiceType, sizeof r.ServiceType, "%s", c.serviceType.c_str());
    snprintf(r.Validity, sizeof r.Validity, "%s", c.validity.c_str());
    EXPECT_EQ(BuildSmppOptionsText(r), c.expected);
  }
  // At most 750 characters: an item that does not fit is left out whole.
  SMSMessageRecord r{};
  // This item takes 16 + 480 = 496 characters. The user item with its separator would add 2 + 10 +
  // 249 = 261 and reach 757, over 750.
  snprintf(r.SMPPOptions, sizeof r.SMPPOptions, "SMPPOption_1401=%s", std::string(480, 'o').c_str());
  snprintf(r.SubmitUser, sizeof r.SubmitUser, "%s", std::string(249, 'u').c_str());
  snprintf(r.Validity, sizeof r.Validity, "60");
  std::string options = BuildSmppOptionsText(r);
  // Leaving out the user item does not end the text: Validity comes later, is shorter and still
  // fits, at 509 characters.
  EXPECT_EQ(options, "SMPPOption_1401=" + std::string(480, 'o') + "; Validity=60");
}

}  // namespace
