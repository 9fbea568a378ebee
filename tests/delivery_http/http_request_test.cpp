// The HTTP SMSC and SDKLink send step against a loopback server: the GET
// as built from the templates (every placeholder, its order and encoding),
// how answers are judged, keep-alive, proxies, the long message sent in
// one piece, TLS with a verified server (openssl s_server), and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "gateway/delivery/http/http_smsc.h"
#include "gateway/delivery/send_outcome.h"
#include "http_fixture.h"
#include "http_stub.h"
#include "platform/base/spawn.h"
#include "platform/sarvek/bind.h"
#include "tests/common/net_util.h"

using namespace gw;

namespace {

// Drives the sender functions in the order a send needs them: Sender, HttpSetUp,
// HttpApplyDefaults, HttpSend, and HttpTearDown at the end. The state lives in the fixture, so an
// open socket and the failure count carry over between sends and can be checked afterwards.
class HttpRequestTest : public HttpSenderTest {
 protected:
  void TearDown() override {
    // The sender goes first, while the TLS library is still bound; then the flag and the binding
    // are reset so that the next test starts without TLS. state_ is null in a test that sends
    // nothing.
    if (state_) HttpTearDown(*state_);
    SetSarvekTLSReadyForTests(false);
    ResetSarvekBindingForTests();
    HttpSenderTest::TearDown();
  }
  // Sends one queued file through the connection; the state stays for
  // further sends.
  SendResult Send(const std::string& connection, const std::string& folder, const std::string& name,
                  QueuedMessage* keep = nullptr) {
    // The state is replaced only when the connection name changes. A test that needs a fresh state
    // has to use another name, and a test of keep-alive has to keep the same one.
    if (!state_ || connection != state_->connectionName) {
      if (state_) HttpTearDown(*state_);
      state_ = Sender(connection);
      HttpSetUp(*state_);
    }
    QueuedMessage local;
    // A caller that goes on to RecordSendResult passes its own message, since the local one is
    // gone when this returns.
    QueuedMessage& m = keep ? *keep : local;
    // EXPECT, because ASSERT needs a function returning void; when the file cannot be taken the
    // test fails but the send still runs.
    EXPECT_TRUE(Take(m, folder, name));
    HttpApplyDefaults(*state_, m.record);
    SendResult result;
    HttpSend(*state_, m, result);
    return result;
  }
  static std::string Conn(unsigned port) { return "HTTP - 127.0.0.1:" + std::to_string(port); }
  // The request line's target.
  static std::string Target(const std::string& request) {
    size_t sp = request.find(' ');
    // For "GET /x HTTP/1.1" the first space is at 3 and " HTTP/1.1" at 6, so two characters are
    // taken, "/x".
    return request.substr(sp + 1, request.find(" HTTP/1.1") - sp - 1);
  }
  std::unique_ptr<SenderState> state_;
};

TEST_F(HttpRequestTest, TextGetHasEveryPlaceholderInItsEncoding) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n[" + conn +
           "]\nUserName=us er\nPassword=p&w\nRemovePlus=Yes\nHTTPUseAuth=Yes\n"
           "TemplateText=/s?u=@@UserName@@&p=@@Password@@&to=@@PhoneNumber@@&from=@@Sender@@&ref=@@Ref@@"
           "&t=@@Text@@&d=@@Data@@&udh=@@UDH@@&ul=@@UDHLen@@&uld=@@UDHLendecimal@@&pid=@@PID@@&dcs=@@DCS@@"
           "&pidd=@@PIDdecimal@@&dcsd=@@DCSdecimal@@&port=@@UDHDestPort@@&portd=@@UDHDestPortDecimal@@"
           "&ub=@@UDHBin@@&db=@@DataBin@@&st=@@ServiceType@@&rr=@@ReceiptRequested@@&su=@@SubmitUser@@"
           "&sp=@@SubmitPassword@@&id=@@MessageID@@&ts=@@Teleservice@@\n");
  // Each name in this list ends with a NUL, and an empty name ends the list. The entry lets the
  // queue file's Ref key fill @@Ref@@; SetUp empties the list again for the next test.
  std::memcpy(gw::RunState.ExtraHttpArgList, "Ref\0\0", 5);
  ASSERT_NO_FATAL_FAILURE(AddAccount(AccountRecord("alice", "alice-secret")));
  // The text brings placeholders of its own: they stay text.
  Queue("alice", "ABC00000001.req",
        "PhoneNumber=+44 12-34\nSender=+4499\nSubmitUser=alice\nReceiptRequested=Yes\n"
        "Data=Tom & Jerry @ home @@Password@@ @@SubmitPassword@@\nRef=R 1\n");

  SendResult r = Send(conn, "alice", "ABC00000001.req");
  ASSERT_EQ(r.status, SendStatus::Sent) << r.errorText;
  std::vector<std::string> got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  // The text is percent-encoded except for "@", and placeholders written in it come out as they
  // stand, so a message cannot pull the connection's password into the request.
  const std::string text = "Tom%20%26%20Jerry%20@%20home%20@@Password@@%20@@SubmitPassword@@";
  // RemovePlus takes the plus from both numbers, and the recipient also loses its space and dash.
  // Without a UDH the length is still given, 00 in hex and 0 in decimal. sp stays empty although
  // alice has a password, because the link is plain HTTP.
  EXPECT_EQ(Target(got[0]), "/s?u=us%20er&p=p%26w&to=441234&from=4499&ref=R%201&t=" + text + "&d=" + text +
                                "&udh=&ul=00&uld=0&pid=0&dcs=0&pidd=0&dcsd=0&port=&portd=&ub=&db=&st=&rr=Yes"
                                "&su=alice&sp=&id=ABC00000001&ts=WMT");
  // The Basic value is the base64 of "us er:p&w", the raw texts and not their percent-encoded
  // forms.
  EXPECT_EQ(got[0].substr(got[0].find(" HTTP/1.1\r\n")),
            " HTTP/1.1\r\nUser-Agent: Vantrel SMS Gateway 1.0\r\nHost: 127.0.0.1:" + std::to_string(stub.port()) +
                "\r\nAuthorization: Basic dXMgZXI6cCZ3\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.sender, "+4499") << "the sender as logged keeps its plus";
  EXPECT_EQ(r.smscMessageId, "ABC00000001") << "@@MessageID@@ makes the own id the SMSC's";

  // The debug log shows the request without the secrets.
  std::string log = DebugLog();
  EXPECT_NE(log.find("&p=****&"), std::string::npos) << log;
  EXPECT_NE(log.find("Authorization: Basic ****"), std::string::npos);
  EXPECT_EQ(log.find("p%26w"), std::string::npos);
  EXPECT_EQ(log.find("dXMgZXI6cCZ3"), std::string::npos);
}

TEST_F(HttpRequestTest, BinaryWapPushPlaceholders) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n[" + conn +
           "]\nTemplateBinary=/b?udh=@@UDH@@&ul=@@UDHLen@@&uld=@@UDHLendecimal@@&pid=@@PID@@&dcs=@@DCS@@"
           "&pidd=@@PIDdecimal@@&dcsd=@@DCSdecimal@@&port=@@UDHDestPort@@&portd=@@UDHDestPortDecimal@@"
           "&ub=@@UDHBin@@&db=@@DataBin@@&d=@@Data@@&st=@@ServiceType@@&ts=@@Teleservice@@\n");
  // The UDH reads 06 for the length, element 05 with 04 octets, destination port 0B84 (2948) and
  // source port 23F0. UDHLen counts the length octet too, hence 07. pid and dcs are hex in the
  // file: 41 is 65 and F5 is 245.
  Queue("", "W1.req", "PhoneNumber=4412\nUDH=0605040B8423F0\npid=41\ndcs=F5\nBinary=1\nData=0102AB\n");
  Queue("", "W2.req", "PhoneNumber=4412\nUDH=0B0003A702010C03010203\ndcs=F5\nBinary=1\nData=AB\n");
  ASSERT_EQ(Send(conn, "", "W1.req").status, SendStatus::Sent);
  ASSERT_EQ(Send(conn, "", "W2.req").status, SendStatus::Sent);
  std::vector<std::string> got = stub.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Target(got[0]),
            "/b?udh=0605040B8423F0&ul=07&uld=7&pid=41&dcs=F5&pidd=65&dcsd=245&port=0B84&portd=2948"
            "&ub=%06%05%04%0B%84%23%F0&db=%01%02%AB&d=0102AB&st=WAP&ts=WMT");
  // An element besides the concatenation makes it an EMS teleservice.
  EXPECT_NE(Target(got[1]).find("&st=&ts=WEMT"), std::string::npos) << got[1];
}

// Two kinds of refusal are kept apart. After an HTTP error status forcePermanent stays false; a
// 200 whose body holds the ParseFailure text or none of the ParseSuccess texts is final. The match
// ignores case: "queued" satisfies QUEUED. The id starts after the blank behind its prefix and
// ends before ";" or the final dot.
TEST_F(HttpRequestTest, AnswersAreJudged) {
  struct Case {
    std::string keys, response, error;
    bool sent, permanent;
    std::string smscId;
  } cases[] = {
      {"", HttpStub::Reply(500, "oops"), "HTTPSMSC:  Connection failed, HTTP status code = 500.", false, false, ""},
      {"", HttpStub::Reply(401, ""), "HTTPSMSC:  Invalid user name or password", false, false, ""},
      {"", HttpStub::Reply(403, ""),
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from "
       "this IP address.",
       false, false, ""},
      {"ParseFailure=ERROR\n", HttpStub::Reply(200, "ERROR 5"), "HTTPSMSC:  Failure Response from SMSC", false, true,
       ""},
      {"ParseSuccess=ACCEPTED\nParseSuccess1=QUEUED\n", HttpStub::Reply(200, "rejected"),
       "HTTPSMSC:  SMSC Response indicates Failure", false, true, ""},
      {"ParseSuccess=ACCEPTED\nParseSuccess1=QUEUED\n", HttpStub::Reply(200, "queued MessageID= 77-A;"), "", true,
       false, "77-A"},
      {"MessageIDResponsePrefix=ID:\n", HttpStub::Reply(200, "<b>ID: abc123.</b>"), "", true, false, "abc123"},
  };
  for (const Case& c : cases) {
    HttpStub stub({c.response});
    const std::string conn = Conn(stub.port());
    WriteIni("[KORVEL]\n[" + conn + "]\n" + c.keys);
    Queue("", "J1.req", "PhoneNumber=4412\nData=x\n");
    SendResult r = Send(conn, "", "J1.req");
    EXPECT_EQ(r.status == SendStatus::Sent, c.sent) << c.response;
    EXPECT_EQ(r.errorText, c.error) << c.response;
    EXPECT_EQ(r.forcePermanent, c.permanent) << c.response;
    EXPECT_FALSE(r.connectionLevel);
    EXPECT_EQ(r.smscMessageId, c.smscId) << c.response;
    // The server did answer, so none of these counts against the connection, not even the 401.
    EXPECT_EQ(state_->failureCount, 0u);
  }
}

TEST_F(HttpRequestTest, UnreachableServerOrProxyIsAConnectionFailure) {
  const int closedPort = ReserveLoopbackPort();  // nobody listens there
  ASSERT_GT(closedPort, 0);
  const std::string conn = Conn(static_cast<unsigned>(closedPort));
  WriteIni("[KORVEL]\n");
  Queue("", "K1.req", "PhoneNumber=4412\nData=x\n");
  SendResult r = Send(conn, "", "K1.req");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_EQ(r.errorText, "HTTPSMSC:  Unable to connect to server 127.0.0.1:" + std::to_string(closedPort));
  // No answer at all is the link's fault, not the message's: the failure is marked as connection
  // level and counted, and HttpLinkSound turns false.
  EXPECT_TRUE(r.connectionLevel);
  EXPECT_EQ(state_->failureCount, 1u);
  EXPECT_FALSE(HttpLinkSound(*state_));
  std::string error;
  EXPECT_FALSE(HttpConnect(*state_, error));
  EXPECT_EQ(error, "HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:" + std::to_string(closedPort));

  // The .invalid domain is reserved and does not resolve, so only the proxy can be tried. K1.req
  // is still in the queue, because HttpSend alone does not remove it.
  WriteIni("[KORVEL]\n[HTTP - smsc.invalid:8080]\nHTTPProxy=127.0.0.1:" + std::to_string(closedPort) + "\n");
  r = Send("HTTP - smsc.invalid:8080", "", "K1.req");
  EXPECT_EQ(r.errorText, "HTTPSMSC:  Unable to connect to proxy server 127.0.0.1:" + std::to_string(closedPort));
  EXPECT_TRUE(r.connectionLevel);
  EXPECT_FALSE(HttpConnect(*state_, error));
  EXPECT_EQ(error, "HTTP Failure -- Unable to connect to HTTP proxy server at 127.0.0.1:" + std::to_string(closedPort));
}

TEST_F(HttpRequestTest, PlainProxyGetsTheAbsoluteTarget) {
  HttpStub proxy({HttpStub::Reply(200, "OK")});
  WriteIni("[KORVEL]\n[HTTP - smsc.invalid:8080]\nHTTPProxy=127.0.0.1:" + std::to_string(proxy.port()) + "\n");
  Queue("", "P1.req", "PhoneNumber=4412\nSender=me\nData=hi\n");
  SendResult r = Send("HTTP - smsc.invalid:8080", "", "P1.req");
  ASSERT_EQ(r.status, SendStatus::Sent) << r.errorText;
  std::string error;
  EXPECT_TRUE(HttpConnect(*state_, error)) << "the test reaches the proxy only";
  std::vector<std::string> got = proxy.requests();
  ASSERT_EQ(got.size(), 1u);
  // A plain proxy needs scheme, host and port in the request line. The settings hold no template,
  // so this also shows the default target.
  EXPECT_EQ(got[0],
            "GET http://smsc.invalid:8080/?PhoneNumber=4412&Sender=me&Text=hi HTTP/1.1\r\n"
            "User-Agent: Vantrel SMS Gateway 1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpRequestTest, KeepAliveReusesTheConnectionOnlyWhenTheServerKeepsIt) {
  {
    HttpStub stub({HttpStub::Reply(200, "OK", "Connection: Keep-Alive\r\n")});
    const std::string conn = Conn(stub.port());
    WriteIni("[KORVEL]\n[" + conn + "]\nUseKeepAlive=Yes\n");
    for (const char* name : {"L1.req", "L2.req", "L3.req"}) {
      Queue("", name, "PhoneNumber=4412\nData=x\n");
      ASSERT_EQ(Send(conn, "", name).status, SendStatus::Sent);
    }
    EXPECT_EQ(stub.requests().size(), 3u);
    EXPECT_EQ(stub.connections(), 1u);
    EXPECT_NE(stub.requests()[0].find("Connection: Keep-Alive\r\n"), std::string::npos);
    // The socket stays open between messages and is closed at the end of the pass.
    HttpEndOfPass(*state_, 3);
    EXPECT_NE(DebugLog().find("Closing HTTP SMSC Keep-Alive socket"), std::string::npos);
  }
  HttpStub closing({HttpStub::Reply(200, "OK", "Connection: close\r\n")});
  const std::string conn = Conn(closing.port());
  WriteIni("[KORVEL]\n[" + conn + "]\nUseKeepAlive=Yes\n");
  for (const char* name : {"M1.req", "M2.req"}) {
    Queue("", name, "PhoneNumber=4412\nData=x\n");
    ASSERT_EQ(Send(conn, "", name).status, SendStatus::Sent);
  }
  // UseKeepAlive is only a wish: after "Connection: close" each message opens its own connection,
  // and the log notes it each time.
  EXPECT_EQ(closing.connections(), 2u);
  EXPECT_EQ(CountOf(DebugLog(), "Keep-Alive socket not supported by HTTP SMSC"), 2u);
}

TEST_F(HttpRequestTest, TooLongRequestFailsForGoodAndNothingIsSent) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n");
  // Each "&" grows to "%26", so 3000 of them make 9000 characters, past the limit of 8192. No
  // retry can shorten that, hence forcePermanent.
  Queue("", "N1.req", "PhoneNumber=4412\nData=" + std::string(3000, '&') + "\n");
  SendResult r = Send(conn, "", "N1.req");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_TRUE(r.forcePermanent);
  EXPECT_EQ(r.errorText, "HTTPSMSC:  Request longer than 8192 characters");
  EXPECT_TRUE(stub.requests().empty());

  // Just below the limit goes out whole.
  Queue("", "N2.req", "PhoneNumber=4412\nData=" + std::string(2650, '&') + "\n");
  // 2650 times three is 7950, which leaves 242 characters for whatever else counts towards the
  // limit.
  r = Send(conn, "", "N2.req");
  EXPECT_EQ(r.status, SendStatus::Sent) << r.errorText;
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(CountOf(stub.requests()[0], "%26"), 2650u);
}

TEST_F(HttpRequestTest, LongMessageGoesOutInOnePiece) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n[" + conn + "]\nSendLongMessage=Yes\n");
  const char* parts[] = {"Part one, ", "part two ", "and three."};
  for (unsigned k = 1; k <= 3; ++k) {
    std::vector<uint8_t> codes(kMaxGSMSeptets);
    size_t n = UTF8ToGSMSeptets(parts[k - 1], codes.data(), 0);
    std::string hex;
    PackSeptetsToHex(codes.data(), n, hex, 6);
    char udh[16];
    // 05 is the header length, 00 03 the concatenation element, A7 the reference, 03 the number of
    // parts and k the part: the second file has 050003A70302. The file name repeats reference,
    // total and part.
    std::snprintf(udh, sizeof udh, "050003A703%02X", k);
    Queue("bob", "SAR-TST-a7-3-" + std::to_string(k) + ".req",
          std::string("PhoneNumber=4412\nSubmitUser=bob\nUDH=") + udh + "\ndcs=0\nBinary=1\nData=" + hex + "\n");
  }
  QueuedMessage m;
  // Only the first part is sent by name. The others are taken along and held in r.segments, which
  // is why it has two entries for three files.
  SendResult r = Send(conn, "bob", "SAR-TST-a7-3-1.req", &m);
  ASSERT_EQ(r.status, SendStatus::Sent) << r.errorText;
  ASSERT_EQ(r.segments.size(), 2u);
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(Target(stub.requests()[0]), "/?PhoneNumber=4412&Sender=&Text=Part%20one%2C%20part%20two%20and%20three.");

  // Recording settles the whole set: the three queue files go away and each gets its own line in
  // the log, although one request went out.
  EXPECT_EQ(RecordSendResult(*state_, m, r), SendOutcome::kSent);
  EXPECT_TRUE(Files("Q/bob").empty());
  std::string log = SmsOutLog();
  for (unsigned k = 1; k <= 3; ++k)
    EXPECT_NE(log.find(",SAR-TST-a7-3-" + std::to_string(k) + ".req,,4412,OK -- " + conn), std::string::npos) << log;

  // With a segment missing nothing goes out and nothing is recorded.
  Queue("bob", "SAR-TST-b7-2-1.req", "PhoneNumber=4412\nUDH=050003B70201\ndcs=F6\nBinary=1\nData=01\n");
  QueuedMessage lone;
  // Name and UDH both say part 1 of 2. NotRecorded is neither success nor failure, so the file
  // stays in the queue for a later attempt.
  r = Send(conn, "bob", "SAR-TST-b7-2-1.req", &lone);
  EXPECT_EQ(r.status, SendStatus::NotRecorded);
  EXPECT_EQ(RecordSendResult(*state_, lone, r), SendOutcome::kUnchanged);
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(Files("Q/bob").size(), 1u);
}

TEST_F(HttpRequestTest, SDKLinkSendsToTheRecipientsEntryAndRefusesRecipientsWithout) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  // The address comes from the recipient's line in [SDKLink], not from the connection name.
  // ParseFailure is set to the very text the stub answers, so a check of it would fail this send.
  WriteIni("[KORVEL]\n[SDKLink]\n+4412=127.0.0.1:" + std::to_string(stub.port()) +
           "\n[Modem - SDKLink - apps]\nParseFailure=OK\n");
  Queue("", "S1.req", "PhoneNumber=+4412\nData=hello\n");
  Queue("", "S2.req", "PhoneNumber=+4413\nData=hello\n");
  SendResult r = Send("SDKLink - apps", "", "S1.req");
  EXPECT_EQ(r.status, SendStatus::Sent) << "no ParseFailure check for SDKLink: " << r.errorText;
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(Target(stub.requests()[0]), "/?PhoneNumber=%2B4412&Sender=&Text=hello");
  std::string error;
  EXPECT_TRUE(HttpConnect(*state_, error)) << "nothing to test without a proxy";

  r = Send("SDKLink - apps", "", "S2.req");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_TRUE(r.forcePermanent) << "a recipient without an entry never gets one by waiting";
  EXPECT_FALSE(r.connectionLevel);
  EXPECT_EQ(r.errorText, "HTTPSMSC:  No SDKLink entry for +4413");
  EXPECT_EQ(state_->failureCount, 0u);
}

TEST_F(HttpRequestTest, SubmitPasswordOnlyOverVerifiedTls) {
  std::string cert = home_ + "peer-cert.pem", key = home_ + "peer-key.pem";
  // A self-signed certificate for the DNS name localhost. Copied into CACERTS.PEM it is its own
  // root, so the host name alone decides between the two connections below.
  SpawnResult made =
      RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                  "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                 "", "", "", 60000);
  ASSERT_EQ(made.exitCode, 0);
  WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(cert));
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  ASSERT_EQ(Sarvek.sslInitLib(), 1);
  SetSarvekTLSReadyForTests(true);
  Background server;
  ASSERT_TRUE(
      server.Start({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}));
  std::string out = server.WaitFor("ACCEPT", 20000);
  size_t colon = out.find(':', out.find("ACCEPT"));
  // Also catches a missing ACCEPT line: a search that starts at npos gives npos.
  ASSERT_NE(colon, std::string::npos) << out;
  const std::string port = std::to_string(std::atoi(out.c_str() + colon + 1));

  ASSERT_NO_FATAL_FAILURE(AddAccount(AccountRecord("alice", "alice-secret")));
  const std::string keys = "UseSSL=Yes\nTemplateText=/?u=@@SubmitUser@@&sp=@@SubmitPassword@@\n";
  WriteIni("[KORVEL]\n[HTTP - localhost:" + port + "]\n" + keys + "[HTTP - 127.0.0.1:" + port + "]\n" + keys);
  Queue("", "T1.req", "PhoneNumber=4412\nSubmitUser=alice\nData=x\n");
  SendResult r = Send("HTTP - localhost:" + port, "", "T1.req");
  ASSERT_EQ(r.status, SendStatus::Sent) << r.errorText;
  std::string log = DebugLog();
  EXPECT_NE(
      log.find("GET /?u=alice&sp=**** HTTP/1.1\r\nUser-Agent: Vantrel SMS Gateway 1.0\r\nHost: localhost:" + port),
      std::string::npos)
      << log;
  // Over TLS the account's password has a place in the request, and the log masks it as it does
  // the connection's own.
  EXPECT_EQ(log.find("alice-secret"), std::string::npos);

  // The certificate names localhost, not 127.0.0.1: refused, and the
  // server may come back with a proper one, so the message waits.
  Queue("", "T2.req", "PhoneNumber=4412\nSubmitUser=alice\nData=x\n");
  r = Send("HTTP - 127.0.0.1:" + port, "", "T2.req");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_EQ(r.errorText.rfind("HTTPSMSC:  Unable to negotiate SSL/TLS connection to 127.0.0.1:" + port + " -- ", 0), 0u)
      << r.errorText;
  EXPECT_TRUE(r.connectionLevel);

  // Through a forward proxy (the Python peer of the client tests) with
  // CONNECT.
  Background proxy;
  ASSERT_TRUE(proxy.Start({"/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/tests/core_client/stub_servers.py",
                           "proxy", home_ + "proxy.log"}));
  std::string proxyOut = proxy.WaitFor("\n", 20000);
  ASSERT_NE(proxyOut.find("PORT "), std::string::npos) << proxyOut;
  const std::string proxyPort = std::to_string(std::atoi(proxyOut.c_str() + proxyOut.find("PORT ") + 5));
  // "#2" makes another connection name for the same host. It is not part of the host: CONNECT asks
  // for localhost.
  WriteIni("[KORVEL]\n[HTTP - localhost#2:" + port + "]\nHTTPProxy=127.0.0.1:" + proxyPort + "\n" + keys);
  Queue("", "T4.req", "PhoneNumber=4412\nSubmitUser=alice\nData=x\n");
  r = Send("HTTP - localhost#2:" + port, "", "T4.req");
  ASSERT_EQ(r.status, SendStatus::Sent) << r.errorText;
  // The proxy logged one CONNECT and no GET, so the request itself went through the tunnel.
  EXPECT_EQ(ReadText(home_ + "proxy.log"), "CONNECT localhost:" + port + "\n");

  // Over plain HTTP the account's password stays out of the request.
  HttpStub plain({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(plain.port());
  WriteIni("[KORVEL]\n[" + conn + "]\nTemplateText=/?u=@@SubmitUser@@&sp=@@SubmitPassword@@\n");
  Queue("", "T3.req", "PhoneNumber=4412\nSubmitUser=alice\nData=x\n");
  ASSERT_EQ(Send(conn, "", "T3.req").status, SendStatus::Sent);
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(Target(plain.requests()[0]), "/?u=alice&sp=");
}

TEST_F(HttpRequestTest, CdmaWapPushGoesOutInParts) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n[" + conn + "]\nCDMATemplateWap=/c?pdu=@@CDMAWAPPDU@@&more=@@CDMAWAPMMTS@@\n");
  std::string data;
  for (int i = 0; i < 300; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", i & 0xFF);
    data += hex;
  }
  Queue("", "V1.req", "PhoneNumber=4412\nUDH=0605040B8423F0\ndcs=F5\nBinary=1\nData=" + data + "\n");
  ASSERT_EQ(Send(conn, "", "V1.req").status, SendStatus::Sent);
  std::vector<std::string> got = stub.requests();
  // The four port octets travel in the first part only, and 108 is added to round up: 412 / 109
  // gives 3.
  ASSERT_EQ(got.size(), 3u);  // (300 + 112) / 109
  // The prefix is 00, the total 03, the index 00, then source and destination port. With 105 data
  // octets that makes 112, as do 3 prefix octets and 109 data octets in the next part; the last
  // holds the remaining 86. Offsets are doubled because data is hex.
  EXPECT_EQ(Target(got[0]), "/c?pdu=00030023F00B84" + data.substr(0, 105 * 2) + "&more=1");
  EXPECT_EQ(Target(got[1]), "/c?pdu=000301" + data.substr(105 * 2, 109 * 2) + "&more=1");
  EXPECT_EQ(Target(got[2]), "/c?pdu=000302" + data.substr(214 * 2) + "&more=0");
}

TEST_F(HttpRequestTest, TextTakesTheConnectionsCharset) {
  HttpStub stub({HttpStub::Reply(200, "OK")});
  const std::string conn = Conn(stub.port());
  WriteIni("[KORVEL]\n[" + conn + "]\nCharset=iso-8859-1\n");
  // The file is UTF-8, and C3 A9 becomes E9. ISO 8859-1 has no euro sign; it goes out as 80, its
  // place in Windows-1252.
  Queue("", "U1.req", "PhoneNumber=4412\nData=caf\xC3\xA9 \xE2\x82\xAC\n");
  ASSERT_EQ(Send(conn, "", "U1.req").status, SendStatus::Sent);
  // The connection name is unchanged, so Send keeps the sender state. The second message must
  // still show the new charset, so a changed setting has to be picked up without a new sender.
  WriteIni("[KORVEL]\n[" + conn + "]\nCharset=utf-8\n");
  Queue("", "U2.req", "PhoneNumber=4412\nData=caf\xC3\xA9\n");
  ASSERT_EQ(Send(conn, "", "U2.req").status, SendStatus::Sent);
  ASSERT_EQ(stub.requests().size(), 2u);
  EXPECT_EQ(Target(stub.requests()[0]), "/?PhoneNumber=4412&Sender=&Text=caf%E9%20%80");
  EXPECT_EQ(Target(stub.requests()[1]), "/?PhoneNumber=4412&Sender=&Text=caf%C3%A9");
}

TEST_F(HttpRequestTest, UDHAndMessageIdPieces) {
  UDHInfo wap = ParseUDHInfo("0605040B8423F0");
  EXPECT_TRUE(wap.hasDestPort);
  EXPECT_EQ(wap.destPort, 0x0B84u);
  EXPECT_EQ(wap.sourcePort, 0x23F0u);
  EXPECT_FALSE(wap.hasConcatenation);
  // Element 00 is the concatenation and 0C counts as another element, the case that gives the WEMT
  // teleservice in a request.
  UDHInfo ems = ParseUDHInfo("0B0003A702010C03010203");
  EXPECT_TRUE(ems.hasConcatenation);
  EXPECT_TRUE(ems.hasOtherElement);
  EXPECT_FALSE(ems.hasDestPort);
  // The prefix is found in any case, blanks after it are skipped, and "," or "<" ends the id.
  EXPECT_EQ(ExtractSMSCMessageId("HTTP/1.1 200 OK\r\n\r\nmessageid=  X1,", "MessageID="), "X1");
  EXPECT_EQ(ExtractSMSCMessageId("<id>ID:abc</id>", "ID:"), "abc");
  EXPECT_EQ(ExtractSMSCMessageId("nothing", "ID:"), "");
  // An odd last digit is taken as the high half of its octet, so 8 becomes 80.
  EXPECT_EQ(HexToPercentBytes("0B8"), "%0B%80");
}

}  // namespace
