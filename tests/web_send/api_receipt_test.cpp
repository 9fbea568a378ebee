// Delivery reports handed in through the send API (ReceiptMessageId): ids
// an HTTP SMSC connection recorded become receipts queued for the account
// that sent the message; unknown ids and ids of other connections are
// refused; the login rules of any send request apply.
#include "gateway/web/api_receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tobrin/bind.h"
#include "tests/web_send/send_fixture.h"

namespace {

class ApiReceiptTest : public SendApiTest {
 protected:
  static void SetUpTestSuite() { LoadTobrinDLL(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SendApiTest::SetUp());
    ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd, nullptr) << "Tobrin.DLL must be in VANTREL_PROGRAM_DIR";
  }
  void TearDown() override {
    CloseTobrinMessageIdStores();
    SendApiTest::TearDown();
  }
};

TEST_F(ApiReceiptTest, KnownIdQueuesAReceiptForTheSubmitter) {
  // What an HTTP SMSC connection records when the SMSC answers id abc123.
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd("HTTP", "abc123", "A0000042", "bob", "Shop", "+447700900123"), 0);
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd("SMPP - x:1", "smpp1", "A0000043", "bob", "Shop", "+4477"), 0);
  struct Case {
    const char* query;
    const char* stat;
    const char* flagLine;
  } cases[] = {
      {"ReceiptMessageId=abc123", "dlvrd:001 submit date:", "ReceiptDelivered=Yes"},
      {"ReceiptMessageId=abc123&ReceiptFailed=Yes", "dlvrd:000 submit date:", "ReceiptFailed=Yes"},
      {"ReceiptMessageId=abc123&ReceiptIntransit=Yes&PhoneNumber=999", "dlvrd:000 submit date:",
       "ReceiptIntransit=Yes"},
  };
  const char* stats[] = {"stat:DELIVRD err:000", "stat:REJECTD err:3E7", "stat:ENROUTE err:000"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].query);
    for (const std::string& f : QueueFiles()) std::filesystem::remove(home_ + f);
    HttpReply r = Get(cases[i].query);
    ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
    std::string rec = OnlyRecord();
    EXPECT_TRUE(rec.rfind("[SMS]\r\n", 0) == 0) << rec;
    EXPECT_NE(rec.find("Data=id:A0000042 sub:001 " + std::string(cases[i].stat)), std::string::npos) << rec;
    EXPECT_NE(rec.find(std::string(" done date:2403100930 ") + stats[i] + "\r\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find(std::string("\r\n") + cases[i].flagLine + "\r\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\r\nReceiptMessageID=A0000042\r\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\r\nRouteToLocalUser=bob\r\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\r\nSender=Shop\r\n"), std::string::npos) << rec;
    // The stored recipient only, whatever the request named.
    EXPECT_NE(rec.find("\r\nPhoneNumber=+447700900123\r\n"), std::string::npos) << rec;
    EXPECT_EQ(rec.find("PhoneNumber=999"), std::string::npos) << rec;
  }
  // SMSWEB names the client that reported.
  EXPECT_NE(WebLog().find(",127.0.0.1,"), std::string::npos) << WebLog();

  // Unknown ids, and ids another kind of connection stored, are refused.
  for (const char* q : {"ReceiptMessageId=nope", "ReceiptMessageId=smpp1"}) {
    for (const std::string& f : QueueFiles()) std::filesystem::remove(home_ + f);
    HttpReply r = Get(q);
    EXPECT_NE(r.body.find("Invalid Parameter"), std::string::npos) << q << r.body;
    EXPECT_NE(r.body.find("ReceiptMessageId not found in our local database"), std::string::npos) << r.body;
    EXPECT_TRUE(QueueFiles().empty());
  }
}

TEST_F(ApiReceiptTest, ReceiptRequestsNeedTheLoginOfAnySendRequest) {
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd("HTTP", "abc124", "A0000044", "bob", "Shop", "+4477"), 0);
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "pw");
  EXPECT_EQ(Get("ReceiptMessageId=abc124").statusLine, "HTTP/1.0 401 Authorization Required");
  EXPECT_TRUE(QueueFiles().empty());
  // Logged in, the report is taken and SMSWEB names who reported it.
  HttpReply r = Get("ReceiptMessageId=abc124&User=anna&Password=pw");
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  EXPECT_NE(OnlyRecord().find("\r\nRouteToLocalUser=bob\r\n"), std::string::npos);
  EXPECT_NE(WebLog().find(",127.0.0.1,anna,"), std::string::npos) << WebLog();
}

TEST(ApiReceiptText, FieldsAsTheSMSCsWrite) {
  UseUtcAsLocalTime();
  EXPECT_EQ(gw::APIReceiptText("", false, false, 0, 86400 * 365),
            "id:unknown sub:001 dlvrd:000 submit date:7001010000 done date:7101010000 stat:REJECTD err:3E7");
}

}  // namespace
