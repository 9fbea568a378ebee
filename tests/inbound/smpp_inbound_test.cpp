// The inbound side end to end against an SMSC peer (npm "smpp"): received
// deliver_sm become inbound, local-account and re-routed files; queued
// messages for local accounts never leave; failed messages that asked for a
// receipt get a rejection receipt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/stat_counters.h"
#include "gateway/inbound/inbound_queue.h"
#include "gateway/inbound/receipt_thread.h"
#include "gateway/inbound/sms_reply.h"
#include "tests/delivery_smpp/smpp_fixture.h"

using namespace smpptest;

namespace {

// Shared connection settings. The text ends in a newline so that a test can append further keys,
// or a whole new section, directly behind it.
constexpr const char* kPlainSection = "ReceiveSingleConnection=Yes\nSenderAddress=1234\nKeepAlive=0\n";

// Runs one gateway connection against a Node SMSC peer with the statistics counters open, and adds
// helpers to deliver a message and to list an account's queue.
class SmppInboundTest : public SmppGatewayTest {
 protected:
  void SetUp() override {
    SmppGatewayTest::SetUp();
    core::InitStatCounters();
  }
  // The reverse of SetUp, with the threads stopped first so that none is still counting when the
  // counters are closed.
  void TearDown() override {
    StopThreads();
    core::CloseStatCounters();
    SmppGatewayTest::TearDown();
  }
  // Returns once the peer has seen the bind, so a test can deliver at once. A failed ASSERT leaves
  // this function alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Start(NodePeer& peer, const std::string& section, const std::string& korvel = "") {
    Configure(peer, section, korvel);
    StartSlot(1);
    ASSERT_FALSE(peer.WaitEv("bind").empty());
  }
  // One deliver_sm from 447700900123 to 1234; the status of its answer.
  int Deliver(NodePeer& peer, const std::string& text, const std::string& extra = "") {
    // The text goes into the JSON as it is, so it must hold no quotes or backslashes. The extra
    // argument is raw JSON as well and has to begin with a comma, as in ,"udh":"050003A50201".
    peer.Send(R"({"cmd":"deliver","fields":{"source_addr":"447700900123","destination_addr":"1234"},"text":")" + text +
              "\"" + extra + "}");
    std::string resp = peer.WaitEv("deliver_resp");
    // A missing answer gives -1, which no test can mistake for status 0, accepted.
    return resp.empty() ? -1 : JInt(resp, "status");
  }
  // The names are relative to the account's Q folder, so a caller puts that path back in front to
  // read a file.
  std::vector<std::string> UserQueue(const std::string& account) const {
    std::vector<std::string> out;
    for (const std::string& rel : FilesBelow(home_ + "USERS/" + account + "/Q/")) out.push_back(rel);
    return out;
  }
};

TEST_F(SmppInboundTest, DeliverSmBecomesAnInboundFileOrIsRefusedForALaterTry) {
  NodePeer peer("smsc.js", "{}");
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection));
  EXPECT_EQ(Deliver(peer, "hi"), 0);
  ASSERT_EQ(InboundFiles("in").size(), 1u);
  // The whole file is compared, which also proves that a plain message leaves no UDH, pid, dcs or
  // service type line behind.
  EXPECT_EQ(ReadText(InboundFiles("in")[0]), "[SMS-IN]\r\nModemName=" + connection_ +
                                                 "\r\nSender=447700900123\r\nPhoneNumber=1234\r\nData=hi\r\n");
  EXPECT_NE(SmsInLog().find(",447700900123," + connection_ + ","), std::string::npos) << SmsInLog();
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSINQSIZE), 1u);

  // The inbound queue cannot be written: the SMSC is told to try again
  // later (0x64) and nothing is logged or counted.
  std::filesystem::rename(home_ + "SMS-IN", home_ + "SMS-IN.kept");
  // A plain file under the folder's name makes every attempt to create something inside it fail.
  // The first message stays in the renamed folder.
  WriteText(home_ + "SMS-IN", "not a folder");
  // The sender keeps a message that is refused, so refusing it is what prevents a loss. Logging or
  // counting it now would count it twice after the second try.
  EXPECT_EQ(Deliver(peer, "again"), 0x64);
  EXPECT_EQ(CountOf(SmsInLog(), "again"), 0u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSINQSIZE), 1u);
  // Sent again once the folder is back, it is taken.
  std::filesystem::remove(home_ + "SMS-IN");
  // The test removes the blocking file but does not put the old folder back, so the receiving side
  // has to create SMS-IN itself. That is also why one file is expected next, not two.
  EXPECT_EQ(Deliver(peer, "again"), 0);
  ASSERT_EQ(InboundFiles("in").size(), 1u);
  EXPECT_NE(ReadText(InboundFiles("in")[0]).find("Data=again\r\n"), std::string::npos);
  EXPECT_EQ(CountOf(SmsInLog(), "again"), 1u);
}

// With RouteLocal set, a received message skips the inbound queue and lands in the named account's
// own queue. The RECV.FLG file marks bob as an account that takes messages.
TEST_F(SmppInboundTest, RouteLocalPutsTheMessageInTheAccountsQueue) {
  WriteText(home_ + "USERS/bob/RECV.FLG", "");
  NodePeer peer("smsc.js", "{}");
  ASSERT_NO_FATAL_FAILURE(Start(peer, std::string(kPlainSection) + "RouteLocal=bob\n"));
  EXPECT_EQ(Deliver(peer, "hi"), 0);
  std::vector<std::string> queued = UserQueue("bob");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find(".req"), std::string::npos);
  std::string file = ReadText(home_ + "USERS/bob/Q/" + queued[0]);
  EXPECT_NE(file.find("\r\nData=hi\r\nRouteToLocalUser=bob\r\n"), std::string::npos) << file;
  // Delivery to a local account is recorded in the outgoing log, with the account in place of an
  // SMSC result.
  EXPECT_NE(SmsOutLog().find("OK -- LocalUser:bob"), std::string::npos) << SmsOutLog();
  EXPECT_TRUE(InboundFiles("in").empty());
}

// A received message is queued again and submitted to the same peer with its recipient unchanged.
// Nothing may remain in the inbound queue.
TEST_F(SmppInboundTest, ReRouteReceivedSendsItBackOut) {
  NodePeer peer("smsc.js", "{}");
  ASSERT_NO_FATAL_FAILURE(Start(peer, std::string(kPlainSection) + "ReRouteReceived=Yes\n"));
  EXPECT_EQ(Deliver(peer, "bounce"), 0);
  std::string submit = peer.WaitEv("submit", 10000);
  ASSERT_FALSE(submit.empty());
  EXPECT_EQ(J(submit, "text"), "bounce");
  EXPECT_EQ(J(submit, "destination_addr"), "1234");
  // A segment keeps its place in its long message.
  EXPECT_EQ(Deliver(peer, "part one", R"(,"udh":"050003A50201")"), 0);
  // Waits for a submit that carries a header, so that the segment cannot be confused with the
  // plain message sent earlier.
  submit = peer.WaitFor([](const std::string& l) { return J(l, "ev") == "submit" && J(l, "udh") != ""; }, 10000);
  ASSERT_FALSE(submit.empty());
  EXPECT_EQ(J(submit, "udh"), "0003A50201");  // the elements, as the peer shows them
  // The queue file of a segment is named after its sender, reference, count and number, here a5, 2
  // and 1. The log line may follow the submit, hence the polling.
  ASSERT_TRUE(WaitUntil([&] { return SmsOutLog().find(",SAR-447700900123-a5-2-1.req,") != std::string::npos; }))
      << SmsOutLog();
  EXPECT_TRUE(InboundFiles("in").empty());
}

// Routing also applies to messages going out: a recipient that matches a local account's pattern
// is moved to that account's queue rather than submitted.
TEST_F(SmppInboundTest, QueuedMessagesForLocalAccountsStayHere) {
  NodePeer peer("smsc.js", "{}");
  ASSERT_NO_FATAL_FAILURE(Start(peer, std::string(kPlainSection) + "[Inbound SMS Routing]\nsupport=+447*\n",
                                "DuplicateUserMessagesFor2Way=Yes\n"));
  Queue("A0000001.req", "+447700900123", "SubmitUser=alice\r\n", "hi");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
  ASSERT_TRUE(WaitUntil([&] { return UserQueue("support").size() == 1; }));
  // The 2-way copy asked for by DuplicateUserMessagesFor2Way is the one file here, beside the copy
  // in support's queue.
  ASSERT_EQ(InboundFiles("in").size(), 1u);
  EXPECT_NE(ReadText(InboundFiles("in")[0]).find("\r\nDuplicateMessageFor2Way=Yes\r\n"), std::string::npos);
  EXPECT_NE(SmsOutLog().find(",OK -- LocalUser:support,SubmitUser=alice"), std::string::npos) << SmsOutLog();
  // Another number leaves over the SMSC.
  Queue("A0000002.req", "+3312345");
  // +3312345 does not match +447*, so this message is submitted and support's queue stays at one
  // file.
  EXPECT_FALSE(peer.WaitEv("submit", 10000).empty());
  EXPECT_EQ(UserQueue("support").size(), 1u);
}

// The peer refuses with status 11, which appears in the receipt as err:00B, in three hex digits.
TEST_F(SmppInboundTest, RefusedMessageGivesARejectionReceipt) {
  NodePeer peer("smsc.js", R"({"rejectStatus":11})");
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection, "DuplicateUserReceiptsFor2Way=Yes\n"));
  Queue("B0000001.req", "+447700900123", "SubmitUser=alice\r\nReceiptRequested=Yes\r\n",
        "Hello there, this text is longer than nineteen characters", "4477");
  // Two files are expected: the receipt for alice and the duplicate that
  // DuplicateUserReceiptsFor2Way adds for 2-way commands.
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("REC").size() == 2; }));
  std::string first = ReadText(InboundFiles("REC")[0]), second = ReadText(InboundFiles("REC")[1]);
  // The order in which the files are listed is not relied on. The one naming a local user is made
  // the first.
  if (first.find("RouteToLocalUser") == std::string::npos) std::swap(first, second);
  // A receipt travels the other way, so the addresses are exchanged: the message's recipient is
  // the Sender and its sender 4477 the PhoneNumber.
  EXPECT_NE(first.find("\r\nRouteToLocalUser=alice\r\nSender=+447700900123\r\nPhoneNumber=4477\r\n"), std::string::npos)
      << first;
  // The quoted text stops after 19 characters, which is in the middle of the word "text".
  EXPECT_NE(first.find(" stat:REJECTD err:00B text:Hello there, this t\r\n"), std::string::npos) << first;
  // The id is the name of the queue file without its .req ending.
  EXPECT_NE(first.find("\r\nReceiptMessageId=B0000001\r\n"), std::string::npos) << first;
  EXPECT_NE(second.find("\r\nDuplicateMessageFor2Way=Yes\r\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("RouteToLocalUser"), std::string::npos) << second;
}

// 200 characters are more than the 160 a single 7-bit SMS holds, so the reply needs two segments,
// the number BuildSMSReply returns.
TEST_F(SmppInboundTest, LongReplyArrivesAsSegmentsThatJoin) {
  NodePeer peer("smsc.js", "{}");
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection));
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('A' + i % 26);
  ASSERT_EQ(gw::BuildSMSReply("447700900123", "1234", text.c_str(), "", ""), 2u);
  // The two waits run from left to right, so this also expects the segments to be submitted in
  // order.
  std::string first = peer.WaitEv("submit", 10000), second = peer.WaitEv("submit", 10000);
  ASSERT_FALSE(second.empty()) << first;
  EXPECT_EQ(J(first, "destination_addr"), "447700900123");
  // The peer shows the header without its length octet: 0003, the reference, the count, the
  // number. From position 6 on that leaves count and number, while the first six digits hold the
  // reference both segments must share.
  EXPECT_EQ(J(first, "udh").substr(6), "0201");
  EXPECT_EQ(J(second, "udh").substr(6), "0202");
  EXPECT_EQ(J(first, "udh").substr(0, 6), J(second, "udh").substr(0, 6));
  EXPECT_EQ(J(first, "text") + J(second, "text"), text) << first << "\n" << second;
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }));
}

TEST_F(SmppInboundTest, KeywordIsAnsweredAndSegmentsJoinEndToEnd) {
  NodePeer peer("smsc.js", "{}");
  // The setting has three parts divided by tabs: the keyword, the command and Yes. The command
  // prints its argument, and what it prints is sent as the reply, so the reply shows exactly what
  // @@SMS@@ was replaced with.
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection,
                                "ReceiveSMS=Yes\nReceiveSMSCommand1=HELP\t/usr/bin/python3 -c \"import sys; "
                                "print(sys.argv[1])\" @@SMS@@\tYes\n"));
  // The same state is handed to each pass of this test and its connection is closed at the end.
  gw::TwoWayThreadState state;
  EXPECT_EQ(Deliver(peer, "HELP me please"), 0);
  EXPECT_EQ(gw::ProcessInboundQueuePass(gw::kInboundMaster, state), 1u);
  std::string submit = peer.WaitEv("submit", 10000);
  ASSERT_FALSE(submit.empty());
  // The keyword itself is taken off before the text reaches the command.
  EXPECT_EQ(J(submit, "text"), "me please");
  // The reply goes back to the sender, from the number the message was sent to.
  EXPECT_EQ(J(submit, "destination_addr"), "447700900123");
  EXPECT_EQ(J(submit, "source_addr"), "1234");

  // Three segments out of order: one message, its parts in order.
  EXPECT_EQ(Deliver(peer, "c", R"(,"udh":"050003B70303")"), 0);
  // The keyword is in segment 1, which arrives second. The command can answer with a,b,c only if
  // the parts are put in order before keywords are looked up.
  EXPECT_EQ(Deliver(peer, "HELP a,", R"(,"udh":"050003B70301")"), 0);
  EXPECT_EQ(Deliver(peer, "b,", R"(,"udh":"050003B70302")"), 0);
  // This pass just joins the segments and leaves the result as one new inbound file. The pass
  // after it answers that file, so both are needed.
  gw::ProcessInboundQueuePass(gw::kInboundMaster, state);  // segments in, joined
  ASSERT_EQ(InboundFiles("in").size(), 1u);
  EXPECT_NE(ReadText(InboundFiles("in")[0]).find("\r\nRecombineFlag=Yes\r\n"), std::string::npos);
  EXPECT_EQ(gw::ProcessInboundQueuePass(gw::kInboundMaster, state), 1u);
  submit = peer.WaitEv("submit", 10000);
  ASSERT_FALSE(submit.empty());
  EXPECT_EQ(J(submit, "text"), "a,b,c");
  gw::CloseTwoWayConnection(state, false);
}

TEST_F(SmppInboundTest, ReceiptOfASentMessageIsMatchedAndAnswered) {
  NodePeer peer("smsc.js", R"({"receipts":true})");
  // The pattern id:* catches the text of a delivery receipt, which begins with id:, and the
  // command replies with the id of the message the receipt belongs to.
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection,
                                "ReceiveSMS=Yes\nReceiveSMSCommand1=id:*\t/usr/bin/python3 -c \"import sys; "
                                "print(sys.argv[1])\" @@RECEIPTMESSAGEID@@\tYes\n"));
  Queue("C0000001.req", "+447700900123", "SubmitUser=alice\r\nReceiptRequested=Yes\r\n");
  ASSERT_FALSE(peer.WaitEv("submit", 10000).empty());
  ASSERT_FALSE(peer.WaitEv("deliver_resp", 10000).empty());
  // A receipt may be left as either a rec or a rct file, so the sum of both is awaited.
  ASSERT_TRUE(WaitUntil([&] { return InboundFiles("rec").size() + InboundFiles("rct").size() == 1; }));
  // Whichever form the receiving side left, the inbound threads match it to
  // C0000001; the 2-way command names that message.
  gw::TwoWayThreadState state;
  // Both passes run because either form may be waiting. Once they are done neither kind of file
  // may be left.
  gw::ProcessReceiptPass(state);
  gw::ProcessInboundQueuePass(gw::kInboundReceipts, state);
  std::string submit = peer.WaitEv("submit", 10000);
  ASSERT_FALSE(submit.empty());
  // Here the id has the .req ending, so it names the queue file in full.
  EXPECT_EQ(J(submit, "text"), "C0000001.req");
  EXPECT_TRUE(InboundFiles("rec").empty());
  EXPECT_TRUE(InboundFiles("rct").empty());
}

// With RECV.FLG present, alice gets the receipt in her own queue instead of the inbound queue.
TEST_F(SmppInboundTest, MatchedReceiptGoesToTheSubmittersQueue) {
  // The engine matches the receipt to C0000002 itself; the account the
  // message was sent for comes from the same store entry.
  WriteText(home_ + "USERS/alice/RECV.FLG", "");
  NodePeer peer("smsc.js", R"({"receipts":true})");
  ASSERT_NO_FATAL_FAILURE(Start(peer, kPlainSection));
  Queue("C0000002.req", "+447700900123", "SubmitUser=alice\r\nReceiptRequested=Yes\r\n");
  ASSERT_FALSE(peer.WaitEv("submit", 10000).empty());
  ASSERT_FALSE(peer.WaitEv("deliver_resp", 10000).empty());
  // A receipt that overtakes the stored message id is left for the inbound
  // threads, which match it to the same entry.
  ASSERT_TRUE(WaitUntil([&] {
    return !UserQueue("alice").empty() || InboundFiles("rec").size() + InboundFiles("rct").size() == 1;
  }));
  // Noted before the passes run, since they fill the same queue and the two ways could not be told
  // apart afterwards.
  const bool matchedOnArrival = !UserQueue("alice").empty();
  if (!matchedOnArrival) {
    gw::TwoWayThreadState state;
    gw::ProcessReceiptPass(state);
    gw::ProcessInboundQueuePass(gw::kInboundReceipts, state);
  }
  ASSERT_TRUE(WaitUntil([&] { return !UserQueue("alice").empty(); })) << "no receipt in alice's queue";
  std::vector<std::string> queued = UserQueue("alice");
  ASSERT_EQ(queued.size(), 1u);
  std::string file = ReadText(home_ + "USERS/alice/Q/" + queued[0]);
  EXPECT_NE(file.find("C0000002"), std::string::npos) << file;
  // The RouteToLocalUser line is checked just for a receipt matched on arrival. For the other way
  // the message id and the right queue are enough.
  if (matchedOnArrival) {
    EXPECT_NE(file.find("RouteToLocalUser=alice\r\n"), std::string::npos) << file;
  }
  EXPECT_TRUE(InboundFiles("rec").empty());
}

}  // namespace
