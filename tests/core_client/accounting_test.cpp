// The accounting call-outs against Python's http.server: the
// pre-authorisation and notification queries, reply codes and texts,
// routes, route charges applied to a credit file, changes allowed by the
// reply, per-recipient and one-call modes, and the keep-alive pool.
#include <cstdint>

#include "core/accounting.h"
#include "core/credit.h"
#include "core/queue_paths.h"
#include "core/util/string_list.h"
#include "tests/core_client/client_fixture.h"

using namespace gw;

namespace {

// Drives the accounting calls end to end over a real HTTP connection and checks both what was
// asked and what was made of the answer. A test stores a named answer with Reply, points the
// published settings at it with SetURL, writes the routing settings with Ini, and then calls the
// accounting function. The outcome shows in the return code, the reply or the message, while the
// request itself is read back from the stub's log. That log grows through a whole test, so the
// request counts checked later in a test include the earlier calls.
class AccountingTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_GT(StartHttpStub(), 0);
  }
  void SetURL(const std::string& path) {
    std::string url = StubURL(path);
    // The strict comparison leaves room for the terminating zero that strcpy writes into the
    // fixed-size array.
    ASSERT_LT(url.size(), sizeof gw::GatewaySettings::SMSAccountingURL);
    // EditSettings gives a temporary copy that is published when it is destroyed at the end of
    // this statement, so the URL must be written within the same expression.
    std::strcpy(EditSettings()->SMSAccountingURL, url.c_str());
  }
  // Rewrites the whole file, so options of an earlier call are gone unless given again. The extra
  // text lands at the end of [KORVEL], and the newline after it closes its last line, so callers
  // need none. The two modems give the tests one route called fast and one called slow.
  void Ini(const std::string& extra) {
    WriteText(home_ + "KORVEL.INI",
              "[KORVEL]\nModem1=SMPP - host:2775\nModem2=COM1\n" + extra +
                  "\n[SMPP - host:2775]\nRouteName=fast\n[Modem - COM1]\nRouteName=slow\n");
  }
  // The query of the last request the stub saw.
  std::string LastQuery() {
    std::vector<std::string> log = StubLog();
    if (log.empty()) return "";
    // In a log line, field 0 is the client's port, which tells connections apart, and field 1 is
    // the request target.
    std::string target = Fields(log.back())[1];
    size_t q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
  }
  // Returned by value because a call may change the message it is given. The recipient's plus sign
  // and blank are there to need escaping: "+44 77" must arrive as %2B44%2077.
  static AccountingMessage Message() {
    AccountingMessage m;
    m.from = "alice";
    m.recipient = "+44 77";
    m.submitIP = "10.0.0.1";
    m.sender = "Shop";
    m.data = "hi there";
    m.receiptRequested = true;
    m.smppOptions = "SMPPOption_a=1; SMPPOption_x=2";
    return m;
  }
};

// Compares the complete query string, so the order of the parameters, their escaping and the
// absence of empty fields are all fixed here. The pid goes out in hex (0x41 as 41), and the "; "
// between the SMPP options becomes "&".
TEST_F(AccountingTest, PreAuthorisationSendsTheSpecifiedQuery) {
  Ini("");
  Reply("ok", "");
  SetURL("/acct/ok");
  AccountingMessage m = Message();
  m.route = "fast";
  m.pid = 0x41;
  m.acctInfo = "dept 7";
  AccountingReply r;
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 2, &r), 0);
  EXPECT_EQ(LastQuery(),
            "PreAuth=Yes&Type=SMSSend&From=alice&To=%2B44%2077&MsgCount=2&SubmitIP=10.0.0.1&SMSCRoute=fast"
            "&Sender=Shop&PID=41&Text=hi%20there&ReceiptRequested=Yes&AcctInfo=dept%207&SMPPOption_a=1"
            "&SMPPOption_x=2");
  // A URL that already has a query gets "&".
  SetURL("/acct/ok?key=k1");
  // Only a few fields are set, which shows that empty ones such as the sender and the submit
  // address leave no parameter behind.
  AccountingMessage bin;
  bin.from = "alice";
  bin.recipient = "123";
  bin.binary = true;
  bin.dcs = 0xF5;
  bin.udh = "0605040B8423F0";
  bin.data = "0A0B";
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", bin, 1, &r), 0);
  EXPECT_EQ(LastQuery(), "key=k1&PreAuth=Yes&Type=SMSSend&From=alice&To=123&MsgCount=1&Binary=1&DCS=F5"
                         "&UDH=0605040B8423F0&Data=0A0B");
  // Binary data with a GSM 7-bit dcs goes as text.
  bin.dcs = 0;
  bin.udh = "";
  // Nine octets hold 72 bits, enough for ten packed 7-bit characters: E8 and the low bits of 32
  // give "h" and "e", and the whole unpacks to "hellohello". Neither Binary nor DCS is sent in
  // this case.
  bin.data = "E8329BFD4697D9EC37";
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", bin, 1, &r), 0);
  EXPECT_EQ(LastQuery(), "key=k1&PreAuth=Yes&Type=SMSSend&From=alice&To=123&MsgCount=1&Text=hellohello");
  // UCS-2 likewise.
  bin.dcs = 8;
  // Two 16-bit units, 0068 and 0069, are "h" and "i". Unlike the 7-bit case, DCS=8 stays in the
  // query beside the text.
  bin.data = "00680069";
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", bin, 1, &r), 0);
  EXPECT_EQ(LastQuery(), "key=k1&PreAuth=Yes&Type=SMSSend&From=alice&To=123&MsgCount=1&DCS=8&Text=hi");

  // Without a URL nothing is called and nothing changes.
  EditSettings()->SMSAccountingURL[0] = '\0';
  // Counted just before the call, so that an unchanged count proves that no request was made.
  size_t calls = StubLog().size();
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  EXPECT_EQ(StubLog().size(), calls);
}

// Pairs raw reply bodies with the code and text the caller gets. Codes may be hex or decimal (0x58
// is 5 * 16 + 8 = 88), keys match in any case, and blanks before the number are skipped.
// PreAuth=Deny refuses with 88 even beside an error code of 0. A RejectMessage counts only with a
// refusal, and it ends before the next tag with its trailing blanks removed.
TEST_F(AccountingTest, ReplyCodesAndTexts) {
  Ini("");
  struct Case {
    const char* reply;
    int code;
    const char* error;
  } cases[] = {
      {"SMPPErrorCode=0x58", 88, "Request rejected by accounting callback"},
      {"SMPPErrorCode=0x0B", 11, "Request rejected by accounting callback"},
      {"smpperrorcode=  69\r\n", 69, "Request rejected by accounting callback"},
      {"SMPPErrorCode=0\r\nPreAuth=Deny\r\n", 88, "Request rejected by accounting callback"},
      {"", 0, ""},
      {"<html><body>SMPPErrorCode=45<br>RejectMessage=No credit left  </b></body></html>", 45, "No credit left"},
      {"SMPPErrorCode=0\r\nRejectMessage=ignored\r\n", 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // A name of its own for each case (r0, r1 and so on) keeps the answers apart in the stub.
    std::string name = "r" + std::to_string(n++);
    Reply(name, c.reply);
    SetURL("/acct/" + name);
    AccountingMessage m = Message();
    AccountingReply r;
    EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), c.code);
    EXPECT_EQ(r.errorText, c.error);
  }
  // The application cannot be reached: refused with the reason.
  int port = 0;
  // Listening and closing again yields a port number on which nothing answers, so the connection
  // attempt fails.
  int listener = ListenLoopback(port);
  close(listener);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/acct";
  std::strcpy(EditSettings()->SMSAccountingURL, url.c_str());
  AccountingMessage m = Message();
  AccountingReply r;
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 88);
  EXPECT_EQ(r.errorText, "Error from Accounting Callback -- HTTP Connection failed for 127.0.0.1");
  // An HTTP error status refuses too.
  SetURL("/status/500");
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 88);
  EXPECT_EQ(r.errorText, "Error from Accounting Callback -- HTTP Response Error Code 500");
}

TEST_F(AccountingTest, RoutesNamedByTheReplyMustExist) {
  Ini("SMSAccountingMustSetRoute=No");
  // This flag file is what makes localuser:carl an acceptable route; bob has none and is refused.
  WriteText(GetUserDirectory("carl") + "RECV.FLG", "");
  struct Case {
    const char* reply;
    int code;
    const char* route;
    const char* error;
    // Both calls see the same reply but report a bad route differently: the pre-authorisation
    // returns 8 with an empty route, while the notification has no code to refuse with and puts a
    // marker in the route.
    const char* afterSubmit;  // the route a notification makes of it
  } cases[] = {
      {"SMSCRoute=fast", 0, "fast", "", "fast"},
      {"SMSCRoute=smpp - HOST:2775", 0, "smpp - HOST:2775", "", "smpp - HOST:2775"},
      {"SMSCRoute=COM1", 0, "COM1", "", "COM1"},
      {"SMSCRoute=slow", 0, "slow", "", "slow"},
      {"SMSCRoute=nowhere", 8, "", "Accounting callback error - Unknown smscRoute=nowhere", "~~invalid~~"},
      {"SMSCRoute=localuser:bob", 8, "", "Accounting callback error - Unknown smscRoute=localuser:bob",
       "~~invalid~~"},
      {"SMSCRoute=localuser:carl", 0, "localuser:carl", "", "localuser:carl"},
      {"SMSCRoute=localuser:../carl", 8, "", "Accounting callback error - Unknown smscRoute=localuser:../carl",
       "~~invalid~~"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string name = "route" + std::to_string(n++);
    Reply(name, c.reply);
    SetURL("/acct/" + name);
    AccountingMessage m = Message();
    AccountingReply r;
    EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), c.code);
    EXPECT_EQ(r.route, c.route);
    EXPECT_EQ(r.errorText, c.error);
    // Starts empty for each case, so no route requested earlier can affect what the notification
    // puts there.
    std::string route;
    SMSAccountingCallback("SMSSend", m, AccountingNotice{}, &route);
    EXPECT_EQ(route, c.afterSubmit);
  }
  EXPECT_NE(DebugLog().find("localuser:bob does not receive messages"), std::string::npos);

  // A route is required: its absence refuses / makes the route invalid.
  Ini("SMSAccountingMustSetRoutePreAuth=Yes\nSMSAccountingMustSetRoute=Yes");
  // The answer arrives normally but names no route, so the refusal comes from the missing route
  // alone. The two options work separately: one governs the pre-authorisation, the other the
  // notification.
  Reply("none", "OK");
  SetURL("/acct/none");
  AccountingMessage m = Message();
  AccountingReply r;
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 8);
  EXPECT_EQ(r.errorText, "Accounting callback error - routing information is not available for message");
  std::string route;
  SMSAccountingCallback("SMSSend", m, AccountingNotice{}, &route);
  EXPECT_EQ(route, "~~invalid~~");
  // With route queues a requested route is not replaced after submission.
  Reply("other", "SMSCRoute=slow");
  SetURL("/acct/other");
  m.route = "fast";
  // The variable goes in holding the requested route, and must come out untouched although the
  // reply names slow.
  route = "fast";
  SMSAccountingCallback("SMSSend", m, AccountingNotice{}, &route);
  EXPECT_EQ(route, "fast");
}

// Follows a charge from the reply to the balance. The lists run parallel to the recipients, which
// is why a reply without a route still adds an empty entry.
TEST_F(AccountingTest, RouteChargesArePerRecipientAndCharged) {
  Ini("SMSAccountingPreAuthPerRecip=Yes");
  Reply("charge", "RouteCharge=1.5 credits\nUserData=order 12");
  SetURL("/acct/charge");
  StringList* recipients = nullptr;
  for (const char* to : {"111", "222", "333"}) StringListAdd(recipients, to);
  StringList *routes = nullptr, *charges = nullptr, *userData = nullptr;
  AccountingMessage m = Message();
  std::string error;
  // The 6 is the message count for all recipients together; split over three of them it gives the
  // MsgCount=2 checked in each request.
  ASSERT_EQ(SMSAccountingPreAuthRecipients("SMSSend", m, recipients, 6, routes, charges, userData, &error), 0);
  std::vector<std::string> log = StubLog();
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string target = Fields(log[i])[1];
    EXPECT_NE(target.find(std::string("&To=") + StringListGet(recipients, i) + "&MsgCount=2&"), std::string::npos)
        << target;
  }
  ASSERT_EQ(StringListCount(charges), 3u);
  EXPECT_STREQ(StringListGet(charges, 1), "1.5");
  EXPECT_STREQ(StringListGet(userData, 2), "order 12");
  EXPECT_STREQ(StringListGet(routes, 0), "");

  // Two segments to three recipients at 1.5 each, from a balance of 20.
  int64_t total = GetTotalRouteCharge(recipients, charges, 2);
  EXPECT_EQ(total, 9000);
  ASSERT_TRUE(EnableUserCredit("alice"));
  std::string ctr = GetUserDirectory("alice") + "SMS.CTR";
  int64_t balance = 20000;
  // The counter file is the raw eight bytes of the integer. 20000 stands for 20 credits, and
  // taking off 9000 leaves 11000, both as the return value and in the file.
  WriteText(ctr, std::string(reinterpret_cast<const char*>(&balance), 8));
  std::string text;
  EXPECT_EQ(ChargeUserCreditUncached("alice", &text, total, kCreditDebitIfEnough), 11000);
  std::string stored = ReadText(ctr);
  ASSERT_EQ(stored.size(), 8u);
  std::memcpy(&balance, stored.data(), 8);
  EXPECT_EQ(balance, 11000);

  // Charges of 1.5, none and 0.25 twice.
  StringList* mixed = nullptr;
  // An empty charge counts as one credit per segment: (1.5 + 1 + 0.25) * 2 = 5.5, or 5500. An
  // index past the end of the list and a missing list give the same default of 1000.
  for (const char* c : {"1.5", "", "0.25"}) StringListAdd(mixed, c);
  EXPECT_EQ(GetTotalRouteCharge(recipients, mixed, 2), 5500);
  EXPECT_EQ(GetRecipientRouteCharge(7, mixed), 1000);
  EXPECT_EQ(GetRecipientRouteCharge(0, nullptr), 1000);
  for (StringList** l : {&recipients, &routes, &charges, &userData, &mixed}) StringListFree(*l);
}

TEST_F(AccountingTest, RecipientModesStopAtTheFirstRefusal) {
  Reply("deny", "SMPPErrorCode=0x58");
  Reply("ok", "");
  StringList* many = nullptr;
  // The leading blanks and the number of entries both matter: 150 is above the limit up to which
  // the recipients are listed in one call.
  for (int i = 0; i < 150; ++i) StringListAdd(many, ("  4477" + std::to_string(i)).c_str());
  StringList *routes = nullptr, *charges = nullptr, *userData = nullptr;
  AccountingMessage m = Message();
  std::string error;
  // One call for all: more than 100 recipients leave To out.
  Ini("");
  SetURL("/acct/ok");
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", m, many, 150, routes, charges, userData, &error), 0);
  EXPECT_EQ(StubLog().size(), 1u);
  EXPECT_EQ(LastQuery().find("&To="), std::string::npos);
  EXPECT_EQ(StringListCount(charges), 0u);
  // Up to 100 they are joined, leading blanks removed.
  StringList* three = nullptr;
  for (const char* to : {" 1", "2", "  3"}) StringListAdd(three, to);
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", m, three, 3, routes, charges, userData, &error), 0);
  // The commas arrive escaped as %2C, and the message count is passed on whole because there is
  // only one request.
  EXPECT_NE(LastQuery().find("&To=1%2C2%2C3&MsgCount=3&"), std::string::npos) << LastQuery();
  // Per recipient: one request each, ending at the refusal.
  Ini("SMSAccountingPreAuthPerRecip=Yes");
  SetURL("/acct/ok");
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", m, many, 150, routes, charges, userData, &error), 0);
  // Two one-call requests came before, so 150 more make 152. The refusal below adds just one, for
  // 153.
  EXPECT_EQ(StubLog().size(), 152u);
  SetURL("/acct/deny");
  // Emptied so that the count below covers the refused run alone; the one entry found then shows
  // that the refused recipient is recorded too.
  StringListFree(charges);
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", m, many, 150, routes, charges, userData, &error), 88);
  EXPECT_EQ(error, "Request rejected by accounting callback");
  EXPECT_EQ(StubLog().size(), 153u);
  EXPECT_EQ(StringListCount(charges), 1u);
  for (StringList** l : {&many, &three, &routes, &charges, &userData}) StringListFree(*l);
}

// Uses the same reply with changes forbidden and then allowed, so only the setting can account for
// the difference. Among the options, an empty value removes x, y is added with its blanks trimmed,
// and a gets its new value; the result follows the order of the reply.
TEST_F(AccountingTest, AllowedChangesReplaceFieldsAndOptions) {
  Reply("change",
        "To=+4915\r\nSender=NewShop\r\nServiceType=WAP\r\nValidity=60\r\nSMPPOption_x=;\r\n"
        "SMPPOption_y= 7 ;\r\nSMPPOption_a=9;");
  SetURL("/acct/change");
  Ini("");
  AccountingMessage m = Message();
  AccountingReply r;
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  EXPECT_EQ(m.serviceType, "");  // not allowed
  EXPECT_EQ(m.smppOptions, "SMPPOption_a=1; SMPPOption_x=2");
  Ini("SMSAccountingAllowChanges=Yes");
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  EXPECT_EQ(m.recipient, "+4915");
  EXPECT_EQ(m.sender, "NewShop");
  EXPECT_EQ(m.serviceType, "WAP");
  EXPECT_EQ(m.validity, "60");
  EXPECT_EQ(m.smppOptions, "SMPPOption_y=7;SMPPOption_a=9");
  // Notifications of received messages may change them too, outbound ones not.
  AccountingMessage in = Message();
  // Changes are still allowed at this point, so the direction of the message alone decides. Each
  // call gets a fresh message, as the earlier one already carries the new service type.
  SMSAccountingCallbackIn(in, AccountingNotice{}, nullptr);
  EXPECT_EQ(in.serviceType, "WAP");
  AccountingMessage out = Message();
  SMSAccountingCallbackOut(out, AccountingNotice{}, nullptr);
  EXPECT_EQ(out.serviceType, "");
}

TEST_F(AccountingTest, NotificationQueries) {
  Ini("");
  Reply("ok", "");
  SetURL("/acct/ok");
  AccountingMessage m = Message();
  m.smppOptions = "";
  m.receiptRequested = false;
  m.route = "fast";
  AccountingNotice n;
  n.messageId = "MSG1.REQ";
  n.smscMsgId = "abc 1";
  // One status text feeds two parameters: the part before " -- " becomes Status and the rest
  // becomes SMSCName.
  n.status = "OK -- SMPP - host:2775";
  n.routeCharge = "1.5";
  n.userData = "u d";
  // Appended as it stands, without escaping, so its own "=" and "&" separate parameters.
  n.extraParams = "Extra=1&More=2";
  SMSAccountingCallbackOut(m, n, nullptr);
  EXPECT_EQ(LastQuery(),
            "Type=SMSOut&From=alice&To=%2B44%2077&MessageID=MSG1.REQ&SubmitIP=10.0.0.1&Sender=Shop&Text=hi%20there"
            "&SMSCRouteName=fast&SMSCRoute=fast&SMSCMsgId=abc%201&SMSCName=SMPP%20-%20host:2775&Status=OK"
            "&RouteCharge=1.5&UserData=u%20d&Extra=1&More=2");
  AccountingNotice in;
  in.smscName = "COM1";
  in.smscReceiptMsgIdOrig = "first";
  // With no route on the message SMSCRoute is left out, but SMSCRouteName is still sent: COM1 has
  // the RouteName slow in the settings file.
  m.route = "";
  SMSAccountingCallbackIn(m, in, nullptr);
  EXPECT_EQ(LastQuery(),
            "Type=SMSIN&From=alice&To=%2B44%2077&SubmitIP=10.0.0.1&Sender=Shop&Text=hi%20there"
            "&SMSCRouteName=slow&SMSCReceiptMsgIdOrig=first&SMSCName=COM1");
}

// Tells connections apart by the client's port in the log. The order of the calls matters, since
// /close/ and /dropnext/ act on the connection that later calls would reuse.
TEST_F(AccountingTest, KeptConnectionsAreReusedAndReplaced) {
  Ini("");
  Reply("ok", "");
  AccountingMessage m = Message();
  AccountingReply r;
  SetURL("/acct/ok");
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  EXPECT_EQ(AccountingKeepAliveCount(), 1u);
  SMSAccountingCallback("SMSSend", m, AccountingNotice{}, nullptr);
  SetURL("/close/ok");  // answered, then closed by the server
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  SetURL("/acct/ok");
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  SetURL("/dropnext/ok");  // the next request on it goes unanswered
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  SetURL("/acct/ok");
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0) << r.errorText;
  EXPECT_EQ(AccountingKeepAliveCount(), 1u);

  std::vector<std::string> log = StubLog();
  // Six calls make seven requests, because the one left unanswered is sent again. By index, 0 to 2
  // share a connection, 3 opens a new one after the server's close, 4 and 5 stay on it, and 6 is
  // the repeat on a third.
  ASSERT_EQ(log.size(), 7u);
  std::vector<std::string> ports;
  for (const std::string& line : log) ports.push_back(Fields(line)[0]);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_NE(ports[3], ports[2]);
  EXPECT_EQ(ports[4], ports[3]);
  EXPECT_EQ(ports[5], ports[4]);
  EXPECT_NE(ports[6], ports[5]);
  EXPECT_NE(DebugLog().find("Re-using keep-alive socket"), std::string::npos);

  // With AccountingKeepAlive off every call has its own connection.
  CloseAccountingKeepAlivePool();
  EditSettings()->AccountingKeepAlive = 0;
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  ASSERT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, &r), 0);
  log = StubLog();
  // Entries 7 and 8 are the two calls just made, after the seven checked before.
  EXPECT_NE(Fields(log[8])[0], Fields(log[7])[0]);
  EXPECT_EQ(AccountingKeepAliveCount(), 0u);
}

}  // namespace
