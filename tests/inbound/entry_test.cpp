// ProcessInboundSMS: the inbound queue, local accounts, re-routing, the
// 2-way copies, counters, events and what happens when a file cannot be
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/queue_file.h"
#include "core/stat_counters.h"
#include "gateway/inbound/inbound_entry.h"
#include "gateway/settings/inbound_events.h"
#include "inbound_fixture.h"

using namespace gw;

namespace {

constexpr const char* kConnection = "SMPP - main";

class InboundEntryTest : public InboundTest {
 protected:
  // The connection's section and the [KORVEL] keys.
  void Connection(const std::string& section, const std::string& korvel = "", const std::string& more = "") {
    // Each call rewrites the whole KORVEL.INI, so nothing from an earlier Connection in the same
    // test survives. The text in more follows the connection's section directly and has to bring
    // its own header unless it extends that section.
    Korvel("Modem1=" + std::string(kConnection) + "\n" + korvel, "[" + std::string(kConnection) + "]\n" + section + more);
  }

  // Returns the status; what the call made of the sender and the extras is kept in sender_ and
  // extras_ for the test to look at.
  InboundStatus Receive(const char* text, const std::string& extras = "", uint32_t flags = 0,
                        const char* receiptId = "", const char* udh = "", std::string sender = "07700900123",
                        std::string recipient = "+447700900123", const char* options = nullptr) {
    extras_ = extras;
    // The 64 extra NUL bytes leave room for the call to write a result back, as a re-route does
    // with SMSCMsgId, and end the text so that c_str() stops at the right place.
    extras_.resize(extras.size() + 64, '\0');
    InboundStatus s = ProcessInboundSMS(kConnection, sender, recipient, udh, text, 0, 0, flags, 0, receiptId,
                                        std::span<char>(extras_.data(), extras_.size()), options, nullptr);
    sender_ = sender;
    return s;
  }

  std::string extras_;
  std::string sender_;
};

TEST_F(InboundEntryTest, MessagesAndReceiptsGoToTheInboundQueue) {
  Connection("InSenderPrefixConvert=0:44\n", "", "[SMPPOptions]\n1401=yes\n");
  // Three rules meet in this one message: the blank before WAP is trimmed, only the option listed
  // in [SMPPOptions] is kept, so 1401 stays and 0204 vanishes, and the prefix rule 0:44 turns
  // 07700900123 into 447700900123, both in the file and in the caller's sender.
  EXPECT_EQ(Receive("hi", "ServiceType= WAP;ReceivedSMSC=Main;SMPPOption_1401=ABC;SMPPOption_0204=7"),
            InboundStatus::kStored);
  EXPECT_EQ(sender_, "447700900123");
  EXPECT_EQ(Only("SMS-IN/", "in"),
            "[SMS-IN]\r\nModemName=SMPP - main\r\nSender=447700900123\r\nPhoneNumber=+447700900123\r\nData=hi\r\n"
            "ServiceType=WAP\r\nSMPPOptions=SMPPOption_1401=ABC\r\nReceivedSMSC=Main\r\n");
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 1u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRECEIVED), 1u);
  EXPECT_TRUE(InboundSMSEvent.Wait(0));
  EXPECT_FALSE(InboundReceiptEvent.Wait(0));

  // A receipt with the gateway's id: "rec"; one still to be resolved: "rct".
  Receive("id:A1 stat:DELIVRD", "", kFlagReceipt | kFlagReceiptDelivered, "A0000001");
  EXPECT_NE(Only("SMS-IN/", "rec").find("\r\nReceiptDelivered=Yes\r\nReceiptMessageId=A0000001\r\n"),
            std::string::npos);
  EXPECT_TRUE(InboundReceiptEvent.Wait(0));
  // ResolveReceiptID=Yes changes the extension to rct and the counter to STAT_SMSRCPTQSIZE. The
  // inbound queue counter therefore stays at 2, for the message and the first receipt, while
  // STAT_SMSRECEIVED reaches 3 because it counts all three calls.
  Receive("id:M8 stat:UNDELIV", "ResolveReceiptID=Yes", kFlagReceipt | kFlagReceiptFailed, "M8");
  EXPECT_EQ(Files("SMS-IN/", "rct").size(), 1u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRCPTQSIZE), 1u);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 2u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRECEIVED), 3u);
}

TEST_F(InboundEntryTest, RouteLocalDeliversToTheAccountsQueue) {
  Receiver("bob");
  Connection("RouteLocal=bob\n");
  EXPECT_EQ(Receive("hi"), InboundStatus::kStored);
  std::string file = Only("USERS/bob/Q/", "req");
  EXPECT_EQ(file,
            "[SMS]\r\nModemName=SMPP - main\r\nSender=07700900123\r\nPhoneNumber=+447700900123\r\nData=hi\r\n"
            "RouteToLocalUser=bob\r\n");
  EXPECT_NE(SmsOutLog().find(",OK -- LocalUser:bob,"), std::string::npos) << SmsOutLog();
  EXPECT_TRUE(Files("SMS-IN/", "in").empty());
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 0u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRECEIVED), 1u);

  // An account without RECV.FLG and no routing entry: the inbound queue.
  Connection("RouteLocal=carol\n");
  Receive("hello");
  EXPECT_EQ(Files("SMS-IN/", "in").size(), 1u);
  // A WAP push to port 2948 on a connection that receives MMS: the inbound
  // queue too, so that the notification reaches the MMS handling.
  Connection("RouteLocal=bob\nReceiveMMS=Yes\n");
  // The UDH reads 06 length, 05 application port element, 04 its length, 0B84 destination port
  // 2948, 23F0 source port 9200. The push joins carol's hello in the inbound queue, and bob still
  // has only the first message.
  Receive("C0FFEE", "", 0, "", "0605040B8423F0");
  EXPECT_EQ(Files("SMS-IN/", "in").size(), 2u);
  EXPECT_EQ(Files("USERS/bob/Q/", "req").size(), 1u);
}

TEST_F(InboundEntryTest, AccountNamesFromTheNetworkMustBeAccountNames) {
  Receiver("bob");
  // A flag in the data folder itself is what USERS/../RECV.FLG and USERS/bob/../../RECV.FLG lead
  // to. Without it those names could be turned down merely for want of a flag, and the test would
  // not show that the name itself is refused.
  WriteText(home_ + "RECV.FLG", "");
  Connection("");
  // RouteToLocalUser only at an item's start; names that are paths count
  // as none.
  for (const char* extras : {"RouteToLocalUser=..", "RouteToLocalUser=../..", "RouteToLocalUser=bob/../..",
                             "XRouteToLocalUser=bob", "ServiceType=x RouteToLocalUser=bob"})
    EXPECT_EQ(Receive("x", extras), InboundStatus::kStored) << extras;
  EXPECT_EQ(Files("SMS-IN/", "in").size(), 5u);
  EXPECT_TRUE(Files("USERS/", "req").empty());
  Receive("x", "ReceivedSMSC=a;RouteToLocalUser=bob");
  EXPECT_EQ(Files("USERS/bob/Q/", "req").size(), 1u);
}

TEST_F(InboundEntryTest, TwoWayCopiesFollowTheirSettings) {
  Receiver("bob");
  // Receipts are copied when either setting is on, ordinary messages only
  // with DuplicateUserMessagesFor2Way.
  struct Case {
    const char* korvel;
    bool receipt;
    size_t copies;
  } cases[] = {
      {"DuplicateUserReceiptsFor2Way=Yes\n", true, 1},  {"DuplicateUserReceiptsFor2Way=Yes\n", false, 0},
      {"DuplicateUserMessagesFor2Way=Yes\n", false, 1}, {"DuplicateUserMessagesFor2Way=Yes\n", true, 1},
      {"", true, 0},                                    {"", false, 0},
  };
  // Files stay in the folder from case to case, so the total is a running one: 1, 1, 2, 3, 3, 3.
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.korvel) + (c.receipt ? " receipt" : " message"));
    Connection("RouteLocal=bob\n", c.korvel);
    if (c.receipt)
      Receive("id:A1 stat:DELIVRD", "", kFlagReceipt | kFlagReceiptDelivered, "A0000001");
    else
      Receive("hi");
    expected += c.copies;
    std::vector<std::string> copies = Files("SMS-IN/", c.receipt ? "rec" : "in");
    std::vector<std::string> all = Files("SMS-IN/", "in");
    std::vector<std::string> rec = Files("SMS-IN/", "rec");
    EXPECT_EQ(all.size() + rec.size(), expected);
    for (const std::string& f : copies) EXPECT_NE(ReadText(f).find("\r\nDuplicateMessageFor2Way=Yes\r\n"), std::string::npos);
  }
  EXPECT_EQ(Files("USERS/bob/Q/", "req").size(), 6u);
}

TEST_F(InboundEntryTest, ReRoutedMessagesGoBackOut) {
  Connection("ReRouteReceived=yes\n");
  EXPECT_EQ(Receive("hi", "ReceivedSMSC=Main"), InboundStatus::kStored);
  std::vector<std::string> files = Files("Q/", "req");
  ASSERT_EQ(files.size(), 1u);
  std::string file = ReadText(files[0]);
  EXPECT_EQ(file.rfind("[SMS]\r\nModemName=SMPP - main\r\nSender=", 0), 0u) << file;
  EXPECT_EQ(file.find("SMSCRoute"), std::string::npos);
  // The extras now carry the new message id.
  std::string id = std::filesystem::path(files[0]).stem().string();
  // The id replaces the ReceivedSMSC text that was passed in, and equals the queue file's name
  // without its extension.
  EXPECT_STREQ(extras_.c_str(), ("SMSCMsgId=" + id).c_str());
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), 1u);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 0u);

  // A named route, and a segment that gets its SAR name.
  Connection("ReRouteReceived=backup\n", "UseRouteQueues=No\n");
  // In the UDH, A5 is the concatenation reference, 02 the number of parts and 01 this part; with
  // the sender 4477 they give SAR-4477-a5-2-1. The first re-routed file is still in Q, hence the
  // search by prefix.
  Receive("part", "", 0, "", "050003A50201", "4477");
  std::vector<std::string> segments;
  for (const std::string& f : Files("Q/", "req"))
    if (std::filesystem::path(f).filename().string().rfind("SAR-", 0) == 0) segments.push_back(f);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NE(segments[0].find("SAR-4477-a5-2-1.req"), std::string::npos) << segments[0];
  EXPECT_EQ(ReadText(segments[0]).rfind("[SMS]\r\nSMSCRoute=backup\r\nModemName=", 0), 0u);
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), 2u);
}

TEST_F(InboundEntryTest, ReRouteRefusedByPreAuthorisationIsDropped) {
  // An accounting application that cannot be reached refuses.
  Connection("ReRouteReceived=Yes\n", "SMSAccountingURL=http://127.0.0.1:1/acct\n");
  EXPECT_EQ(Receive("hi"), InboundStatus::kRefused);
  // Neither queue may hold the message: a refusal does not fall back to the inbound queue, and it
  // raises no counter or event.
  EXPECT_TRUE(FilesBelow(home_ + "Q").empty());
  EXPECT_TRUE(FilesBelow(home_ + "SMS-IN").empty());
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), 0u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRECEIVED), 0u);
  EXPECT_FALSE(InboundSMSEvent.Wait(0));
}

TEST_F(InboundEntryTest, UnwritableQueueIsReportedAndNothingCounted) {
  Connection("");
  // A plain file in the folder's place makes the write fail whatever rights the test runs with,
  // which permission bits would not do for root.
  WriteText(home_ + "SMS-IN", "a file where the folder should be");
  EXPECT_EQ(Receive("hi"), InboundStatus::kNotWritten);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 0u);
  EXPECT_EQ(GetStatCounter(STAT_SMSRECEIVED), 0u);
  EXPECT_FALSE(InboundSMSEvent.Wait(0));
  // With the obstacle gone the next message is stored, and the counter shows 1 because the failed
  // attempt was not counted.
  std::filesystem::remove(home_ + "SMS-IN");
  EXPECT_EQ(Receive("hi"), InboundStatus::kStored);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 1u);
}

}  // namespace
