// RouteMessageToLocalUser, the queue scan's local-user step and the
// rejection receipt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/queue_file.h"
#include "core/stat_counters.h"
#include "gateway/delivery/queue_scan.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/inbound/rejected_receipt.h"
#include "inbound_fixture.h"
#include "platform/base/osfile.h"

using namespace gw;

namespace {

class LocalDeliveryTest : public InboundTest {
 protected:
  void SetUp() override {
    InboundTest::SetUp();
    record_ = std::make_unique<SMSMessageRecord>();
    SMSMessageRecord& r = *record_;
    // Zeroing the whole record makes the fields not set below empty texts or 0; the expected file
    // shows this as pid=00, dcs=00 and Binary=0 and has no ModemName line.
    memset(&r, 0, sizeof r);
    strcpy(r.PhoneNumber, "+447700900123");
    strcpy(r.Sender, "4477");
    strcpy(r.Data, "hello\r\nworld");
    strcpy(r.SubmitUser, "alice");
    strcpy(r.SubmittedBy, "127.0.0.1");
    strcpy(r.ServiceType, "CMT");
    strcpy(r.BillingInfo, "B");
    r.Flags = kFlagReceiptRequested;
  }
  std::unique_ptr<SMSMessageRecord> record_;
};

TEST_F(LocalDeliveryTest, AccountAndInboundDestinations) {
  SMSMessageRecord& r = *record_;
  ASSERT_TRUE(RouteMessageToLocalUser(r, "bob"));
  // The line break inside Data is written as the four characters \r\n, so the text stays on its
  // one line of the file.
  EXPECT_EQ(Only("USERS/bob/Q/", "req"),
            "[SMS]\r\nSender=4477\r\nPhoneNumber=+447700900123\r\nData=hello\\r\\nworld\r\npid=00\r\ndcs=00\r\n"
            "Binary=0\r\nReceiptRequested=Yes\r\nServiceType=CMT\r\nBillingInfo=B\r\n");
  EXPECT_NE(SmsOutLog().find(",127.0.0.1,+447700900123,OK -- LocalUser:bob,SubmitUser=alice"), std::string::npos)
      << SmsOutLog();
  EXPECT_NE(ReadFilesBeginning(home_ + "USERS/bob/", "SMS-").find(",bob,SMSReceive,+447700900123,4477,"), std::string::npos);

  ASSERT_TRUE(RouteMessageToLocalUser(r, "~SMSIN"));
  EXPECT_EQ(Only("SMS-IN/", "in").rfind("[SMS-IN]\r\nSender=4477\r\n", 0), 0u);
  EXPECT_NE(SmsInLog().find("4477"), std::string::npos);
  std::string inLog = SmsInLog();
  // The part after :: becomes the file's extension, and this form adds nothing to the SMSIN log.
  // An extension that is a path, such as ../x, is replaced by in, which makes the second .in file.
  ASSERT_TRUE(RouteMessageToLocalUser(r, "~SMSIN::BAD"));
  EXPECT_EQ(Files("SMS-IN/", "BAD").size(), 1u);
  EXPECT_EQ(SmsInLog(), inLog);  // no log line
  // Extensions and accounts that are paths.
  ASSERT_TRUE(RouteMessageToLocalUser(r, "~SMSIN::../x"));
  EXPECT_EQ(Files("SMS-IN/", "in").size(), 2u);
  EXPECT_FALSE(RouteMessageToLocalUser(r, "../bob"));
  EXPECT_FALSE(RouteMessageToLocalUser(r, ".bob"));
  // No counters here.
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 0u);
}

TEST_F(LocalDeliveryTest, ScanStepDeliversCopiesOrLeavesQueued) {
  SMSMessageRecord& r = *record_;
  // The pattern +447* sends +447700900123 to the account support, which needs no RECV.FLG here
  // since the routing entry names it; +33100 matches nothing and comes back as NotLocal.
  Korvel("DuplicateUserMessagesFor2Way=Yes\n", "[Inbound SMS Routing]\nsupport=+447*\n");
  EXPECT_EQ(DeliverToLocalUserHook, &DeliverQueuedMessageToLocalUser);
  EXPECT_EQ(DeliverQueuedMessageToLocalUser(r, "A1.req"), LocalDelivery::Delivered);
  EXPECT_EQ(Files("USERS/support/Q/", "req").size(), 1u);
  EXPECT_NE(Only("SMS-IN/", "in").find("\r\nDuplicateMessageFor2Way=Yes\r\n"), std::string::npos);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 1u);

  strcpy(r.PhoneNumber, "+33100");
  EXPECT_EQ(DeliverQueuedMessageToLocalUser(r, "A2.req"), LocalDelivery::NotLocal);

  // A queue that cannot be written leaves the message queued.
  strcpy(r.PhoneNumber, "+447700900123");
  // Clears the copy mark whatever the earlier calls left in it. The number matches the route
  // again, so an unwritable account folder must give Failed and not NotLocal, and no further copy
  // may appear in SMS-IN.
  r.DuplicateMessageFor2Way = 0;
  std::filesystem::remove_all(home_ + "USERS/support");
  WriteText(home_ + "USERS/support", "not a folder");
  EXPECT_EQ(DeliverQueuedMessageToLocalUser(r, "A3.req"), LocalDelivery::Failed);
  EXPECT_EQ(Files("SMS-IN/", "in").size(), 1u);
}

TEST_F(LocalDeliveryTest, RejectionReceiptAndItsCopy) {
  Korvel("DuplicateUserReceiptsFor2Way=Yes\n");
  std::string queued = home_ + "Q/A0000042.req";
  WriteText(queued, "[SMS]\r\n");
  osf::File file;
  ASSERT_EQ(osf::OpenFile(queued, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, file), 0);
  std::string account = "alice";
  // The receipt's id is the queue file's name without its extension, and the code 0x0B is written
  // as three hex digits, 00B. The text is cut to 19 characters, not bytes: the two-byte é counts
  // once, leaving "Café au lait, une t".
  WriteRejectedReceipt(file, queued.c_str(), "SMPP - main", account, "4477", "+447700900123", 0x0B,
                       "Caf\xC3\xA9 au lait, une tasse s'il vous plait");
  EXPECT_EQ(account, "");  // emptied for the second copy
  std::vector<std::string> files = Files("SMS-IN/", "REC");
  ASSERT_EQ(files.size(), 2u);
  std::string first = ReadText(files[0]), second = ReadText(files[1]);
  // Which of the two files is listed first is not fixed, so the one addressed to alice is moved to
  // the front. The receipt runs the other way from the message, hence the message's recipient as
  // Sender.
  if (first.find("RouteToLocalUser") == std::string::npos) std::swap(first, second);
  EXPECT_EQ(first.rfind("[SMS-IN]\r\nModemName=SMPP - main\r\nRouteToLocalUser=alice\r\nSender=+447700900123\r\n"
                        "PhoneNumber=4477\r\nData=id:A0000042 sub:001 dlvrd:000 submit date:",
                        0),
            0u)
      << first;
  EXPECT_NE(first.find(" stat:REJECTD err:00B text:Caf\xC3\xA9 au lait, une t\r\nBinary=0\r\nReceiptFailed=Yes\r\n"
                       "ReceiptMessageId=A0000042\r\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(second.find("RouteToLocalUser"), std::string::npos);
  EXPECT_NE(second.find("\r\nDuplicateMessageFor2Way=Yes\r\n"), std::string::npos);
  EXPECT_EQ(GetStatCounter(STAT_SMSINQSIZE), 2u);
  EXPECT_EQ(CountOf(SmsInLog(), "stat:REJECTD"), 1u) << SmsInLog();

  // Without an account there is one copy.
  std::string none;
  WriteRejectedReceipt(file, queued.c_str(), "", none, "4477", "+447700900123", 11, "x");
  EXPECT_EQ(Files("SMS-IN/", "REC").size(), 3u);
}

TEST(RejectedReceiptTextTest, DatesCodeAndText) {
  // The dates are written in local time, so the zone is fixed first; otherwise the expected 2105
  // and 2107 would depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-14 21:05 and 21:07 UTC.
  time_t submitted = 1797282300, done = 1797282420;
  // Just the last three hex digits of the code are kept, 0x1234 giving 234, and the text again
  // ends after 19 characters, at i.
  EXPECT_EQ(RejectedReceiptText("A1", submitted, done, 0x1234, "0123456789abcdefghijKLM"),
            "id:A1 sub:001 dlvrd:000 submit date:2612142105 done date:2612142107 stat:REJECTD err:234 "
            "text:0123456789abcdefghi");
}

}  // namespace
