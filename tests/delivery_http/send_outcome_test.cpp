// Recording the outcome of a send on real queue files: sent, retried,
// failed for good (error-queue copy, event, failure receipt), unchanged,
// and the permanence rule of each connection kind.
#include <gtest/gtest.h>

#include <string>

#include "core/stat_counters.h"
#include "gateway/delivery/send_outcome.h"
#include "http_fixture.h"

using namespace gw;

namespace {

// Checks what a finished send attempt leaves behind in the queue, the logs, the counters and the
// incoming folder. Each test writes the ini file first, since Sender reads its settings from
// there, then queues a message, takes it and hands it with a made-up SendResult to
// RecordSendResult. That call decides between sent, retry, final failure and unchanged, and it
// gives up the taken file, so a retried message has to be taken again. The last test asks
// IsPermanentFailure directly, with no queue changes, to cover the rule for each kind of
// connection.
constexpr const char* kConn = "HTTP - 127.0.0.1:1";

class SendOutcomeTest : public HttpSenderTest {};

// The other fields keep their SendResult defaults, so a test sets just the ones its case is about.
SendResult Failed(const std::string& error) {
  SendResult r;
  r.status = SendStatus::Failed;
  r.errorText = error;
  return r;
}

TEST_F(SendOutcomeTest, SentIsLoggedCountedAndDeleted) {
  WriteIni("[KORVEL]\n[HTTP - 127.0.0.1:1]\nRouteName=Web\n");
  Queue("", "A1.req", "PhoneNumber=+4412\nSender=Shop\nSubmittedBy=10.0.0.9\nSubmitUser=alice\nData=Hi there\n");
  Queue("MMSQ__mmsc", "B1.req", "PhoneNumber=+4413\nData=Note\n");
  InitStatCounters();
  // The checks below compare with this reading instead of a fixed number, so they do not depend on
  // how the counter was initialised.
  uint32_t queued = GetStatCounter(STAT_SMSQSIZE);
  auto state = Sender(kConn);

  QueuedMessage a;
  ASSERT_TRUE(Take(a, "", "A1.req"));
  SendResult ok;
  ok.status = SendStatus::Sent;
  ok.smscMessageId = "X-77";
  ok.sender = "Shop";
  EXPECT_EQ(RecordSendResult(*state, a, ok), SendOutcome::kSent);
  // The file is closed as well as deleted, so the QueuedMessage holds nothing after the call.
  EXPECT_FALSE(a.file.IsOpen());
  EXPECT_FALSE(Exists(QueuePath("", "A1.req")));
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), queued - 1);

  // A message of mmsc's own folders never counted in the queue size.
  QueuedMessage b;
  ASSERT_TRUE(Take(b, "MMSQ__mmsc", "B1.req"));
  EXPECT_EQ(RecordSendResult(*state, b, ok), SendOutcome::kSent);
  EXPECT_FALSE(Exists(QueuePath("MMSQ__mmsc", "B1.req")));
  EXPECT_EQ(GetStatCounter(STAT_SMSQSIZE), queued - 1);
  // Both messages count as sent, although just the first one lowered the queue size.
  EXPECT_EQ(GetStatCounter(STAT_SMSSENT), 2u);

  std::string log = SmsOutLog();
  // The search text covers neighbouring fields in one piece, so it also fixes their order. The
  // route name comes from the ini section of this connection, the message id from the result.
  EXPECT_NE(log.find(",A1.req,10.0.0.9,+4412,OK -- HTTP - 127.0.0.1:1,SubmitUser=alice;SMSCRouteName=Web;Sender=Shop;"
                     "SMSCMsgId=X-77;Text=\"Hi there\""),
            std::string::npos)
      << log;
}

TEST_F(SendOutcomeTest, RetriesUpToTheMaximumThenFailsForGoodWithCopyEventAndReceipt) {
  WriteIni("[KORVEL]\n");
  Queue("alice", "C1.req",
        "PhoneNumber=+4412\nSender=+4499\nSubmitUser=alice\nReceiptRequested=Yes\nData=Hello world, this is long\n");
  auto state = Sender(kConn);
  ASSERT_EQ(state->retryMaxAttempts, 20u);
  const std::string error = "HTTPSMSC:  Connection failed, HTTP status code = 500.";

  // Every attempt takes the file anew, so the retry count has to survive in the file itself:
  // attempt 1 reads 0 and leaves 1, attempt 20 reads 19 and leaves 20.
  for (int attempt = 1; attempt <= 20; ++attempt) {
    QueuedMessage m;
    ASSERT_TRUE(Take(m, "alice", "C1.req"));
    ASSERT_EQ(m.record.RetryCount, attempt - 1);
    SendResult r = Failed(error);
    ASSERT_EQ(RecordSendResult(*state, m, r), SendOutcome::kRetry) << attempt;
    std::string text = ReadText(QueuePath("alice", "C1.req"));
    // The section must be replaced, not appended, or the file would grow with each retry.
    ASSERT_EQ(CountOf(text, "[ErrorDetail]"), 1u) << text;
    EXPECT_NE(text.find("RetryCount=" + std::to_string(attempt) + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LastErrorInfo=" + error + " -- " + kConn + "\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(GetStatCounter(STAT_SMSRETRY), 1u) << "only the first retry counts";
  // No receipt may appear while the message can still be sent.
  EXPECT_TRUE(Files("SMS-IN").empty());

  // This is attempt 21. The file now holds RetryCount 20, which has reached retryMaxAttempts, so
  // the same error is final this time.
  QueuedMessage last;
  ASSERT_TRUE(Take(last, "alice", "C1.req"));
  SendResult r = Failed(error);
  EXPECT_EQ(RecordSendResult(*state, last, r), SendOutcome::kFailedForGood);
  EXPECT_FALSE(Exists(QueuePath("alice", "C1.req")));
  std::string copy = ReadText(QueuePath("alice", "C1.ERR"));
  EXPECT_NE(copy.find("PhoneNumber=+4412"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("[ErrorDetail]"), std::string::npos) << "the copy holds the message only";
  EXPECT_NE(EventLog().find("SMS message could not be sent to +4412 (HTTP - 127.0.0.1:1), " + error), std::string::npos)
      << EventLog();
  EXPECT_EQ(GetStatCounter(STAT_SMSFAILED), 1u);

  std::vector<std::string> receipts = Files("SMS-IN");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_NE(receipts[0].find(".REC"), std::string::npos);
  std::string receipt = ReadText(home_ + "SMS-IN/" + receipts[0]);
  EXPECT_EQ(receipt.rfind("[SMS-IN]\r\n", 0), 0u) << receipt;
  // The receipt travels back, so the numbers change places: Sender is the recipient of the message
  // and PhoneNumber is its original sender. The message id is the queue file name without its
  // extension.
  for (const char* line : {"ModemName=HTTP - 127.0.0.1:1\r\n", "RouteToLocalUser=alice\r\n", "Sender=+4412\r\n",
                           "PhoneNumber=+4499\r\n", "Binary=0\r\n", "ReceiptFailed=Yes\r\n", "ReceiptMessageId=C1\r\n"})
    EXPECT_NE(receipt.find(line), std::string::npos) << line << receipt;
  EXPECT_NE(receipt.find("Data=id:C1 sub:001 dlvrd:000 submit date:"), std::string::npos) << receipt;
  // The status is printed as three hex digits: 69 becomes 045. The text is cut after 19
  // characters, in the middle of "is".
  EXPECT_NE(receipt.find(" stat:REJECTD err:045 text:Hello world, this i\r\n"), std::string::npos) << receipt;

  std::string log = SmsOutLog();
  // A retry line has "Retry Pending - " before the error. The second search starts with a comma
  // directly before the error, so it matches the final line alone and not the 20 retry lines.
  EXPECT_EQ(CountOf(log, ",Retry Pending - " + error + " -- " + kConn + ","), 20u) << log;
  EXPECT_EQ(CountOf(log, "," + error + " -- " + kConn + ","), 1u) << log;
}

TEST_F(SendOutcomeTest, FailureWithoutReceiptRequestAndWithoutErrorCopy) {
  // A retention of 00 days turns the error-queue copy off, so the message is gone after the
  // failure.
  WriteIni("[KORVEL]\nErrorQRetainDays=00\n");
  Queue("", "D1.req", "PhoneNumber=+4412\nData=x\n");
  auto state = Sender(kConn);
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", "D1.req"));
  // An empty error text is logged as plain ERROR. The forced flag makes the very first failure
  // final, with no retry before it.
  SendResult r = Failed("");
  r.forcePermanent = true;
  EXPECT_EQ(RecordSendResult(*state, m, r), SendOutcome::kFailedForGood);
  EXPECT_FALSE(Exists(QueuePath("", "D1.req")));
  EXPECT_FALSE(Exists(QueuePath("", "D1.ERR")));
  EXPECT_TRUE(Files("SMS-IN").empty());
  EXPECT_NE(SmsOutLog().find(",ERROR -- HTTP - 127.0.0.1:1,"), std::string::npos) << SmsOutLog();
}

TEST_F(SendOutcomeTest, NotRecordedLeavesTheFileAsItWas) {
  WriteIni("[KORVEL]\n");
  std::string path = Queue("", "E1.req", "PhoneNumber=+4412\nData=x\n");
  std::string before = ReadText(path);
  auto state = Sender(kConn);
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", "E1.req"));
  SendResult r;
  r.status = SendStatus::NotRecorded;
  // The lock is released, but the file text stays the same and nothing is logged, so the message
  // can be picked up again with its retry count untouched.
  EXPECT_EQ(RecordSendResult(*state, m, r), SendOutcome::kUnchanged);
  EXPECT_FALSE(m.file.IsOpen());
  EXPECT_EQ(ReadText(path), before);
  EXPECT_EQ(SmsOutLog(), "");
}

TEST_F(SendOutcomeTest, NoRouteFailsAtOnceWithStatus11) {
  WriteIni("[KORVEL]\n");
  // Just the non-delivery receipt is requested here, and that is enough for a failure to produce
  // one.
  Queue("", "F1.req", "PhoneNumber=+4412\nSender=+4499\nNonDelReceiptRequested=Yes\nSMSCRoute=~~invalid~~\nData=x\n");
  auto state = Sender(kConn);
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", "F1.req"));
  RecordNoRoute(*state, m);
  EXPECT_FALSE(Exists(QueuePath("", "F1.req")));
  EXPECT_TRUE(Exists(QueuePath("", "F1.ERR")));
  EXPECT_NE(SmsOutLog().find(",Error:  No SMSC defined to route message -- HTTP - 127.0.0.1:1,"), std::string::npos);
  // No connection stands in brackets after the number, unlike the event of a failed send.
  EXPECT_NE(EventLog().find("SMS message could not be sent to +4412, Error:  No SMSC defined to route message"),
            std::string::npos);
  std::vector<std::string> receipts = Files("SMS-IN");
  ASSERT_EQ(receipts.size(), 1u);
  // Status 11 appears as hex 00B.
  EXPECT_NE(ReadText(home_ + "SMS-IN/" + receipts[0]).find("stat:REJECTD err:00B"), std::string::npos);
}

TEST_F(SendOutcomeTest, PermanenceByKind) {
  WriteIni("[KORVEL]\n[SMPP - a:1]\nSMPPRejectErrorCodes=All\n[SMPP - b:1]\n");
  std::string path = Queue("", "G1.req", "PhoneNumber=1\n");
  osf::File file;
  // IsPermanentFailure takes an open queue file besides the counts, so one minimal message is
  // opened and serves for all the cases. OpenFile returns 0 on success.
  ASSERT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, file), 0);
  // Here n is the number of retries already made. A plain failure is final once n reaches max: 19
  // of 20 retries, 20 of 20 fails, and a max of 0 fails on the first attempt. Connection-level
  // failures ignore the count. For Smpp the status code is looked at as well: 0x45 waits for the
  // count on b:1 but is final at once on a:1, where all codes are listed, while 0x58 is retried on
  // both.
  struct Case {
    ConnectionKind kind;
    const char* connection;
    uint32_t n, max;
    int32_t status;
    bool forced, connectionLevel;
    bool permanent;
  } cases[] = {
      {ConnectionKind::Http, kConn, 19, 20, 0, false, false, false},  // the 20th attempt retries
      {ConnectionKind::Http, kConn, 20, 20, 0, false, false, true},   // the 21st fails for good
      {ConnectionKind::Http, kConn, 0, 20, 0, true, false, true},     // a refusing answer at once
      {ConnectionKind::Http, kConn, 20, 20, 0, false, true, false},   // an unreachable server waits
      {ConnectionKind::Http, kConn, 500, 20, 0, false, true, false},
      {ConnectionKind::SDKLink, "SDKLink - x", 20, 20, 0, false, true, false},
      {ConnectionKind::Http, kConn, 0, 0, 0, false, false, true},
      {ConnectionKind::Modem, "COM1", 19, 20, 0, false, false, false},
      {ConnectionKind::Modem, "COM1", 20, 20, 0, false, false, true},
      {ConnectionKind::Smpp, "SMPP - b:1", 0, 20, 0x0B, false, false, true},
      {ConnectionKind::Smpp, "SMPP - b:1", 0, 20, 0x45, false, false, false},
      {ConnectionKind::Smpp, "SMPP - b:1", 20, 20, 0x58, false, false, false},  // throttled: always retried
      {ConnectionKind::Smpp, "SMPP - b:1", 20, 20, 0x45, false, false, true},
      {ConnectionKind::Smpp, "SMPP - a:1", 0, 20, 0x45, false, false, true},  // listed as a reject code
      {ConnectionKind::Smpp, "SMPP - a:1", 0, 20, 0x58, false, false, false},
      // A message the engine cannot encode fails at once, whatever the count.
      {ConnectionKind::Smpp, "SMPP - b:1", 0, 20, static_cast<int32_t>(0xFFFF0005u), false, false, true},
      {ConnectionKind::Smpp, "SMPP - b:1", 0, 20, static_cast<int32_t>(0xFFFF0001u), false, false, false},
      {ConnectionKind::Ucp, "UCP - u:1", 20, 20, 3, false, false, true},
      {ConnectionKind::Cimd, "CIMD - c:1", 1, 20, 3, false, false, false},
  };
  for (const Case& c : cases) {
    SendResult r = Failed("x");
    r.statusCode = c.status;
    r.forcePermanent = c.forced;
    r.connectionLevel = c.connectionLevel;
    EXPECT_EQ(IsPermanentFailure(c.kind, c.connection, c.n, c.max, r, file), c.permanent)
        << c.connection << " n=" << c.n << " max=" << c.max << " status=" << c.status;
  }
  // 0x0B is 11 in decimal, so Smpp, which passes its own code on, and Ucp both give 11 here. Cimd
  // and Http give 69, the value that shows up as err:045 in the receipt above.
  SendResult smpp = Failed("x");
  smpp.statusCode = 0x0B;
  EXPECT_EQ(GetFailureReceiptStatus(ConnectionKind::Smpp, smpp), 0x0B);
  EXPECT_EQ(GetFailureReceiptStatus(ConnectionKind::Ucp, smpp), 11);
  EXPECT_EQ(GetFailureReceiptStatus(ConnectionKind::Cimd, smpp), 69);
  EXPECT_EQ(GetFailureReceiptStatus(ConnectionKind::Http, smpp), 69);
}

}  // namespace
