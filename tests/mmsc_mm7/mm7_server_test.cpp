// ProcessMM7Request on one end of a socket pair, over a real store in a
// temporary data folder: every refusal in its dialect with nothing stored,
// the dialects' answers, recipients, reports mapped through the tracking
// index (tshark of the pushed report), the PAP form and the login pages.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/wait_knobs.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/vasp_login.h"
#include "mmsc/vasp/mm7_server.h"
#include "platform/dravon/dravon.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

constexpr const char* kSchema12 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";

struct Reply {
  int status = 0;
  std::string head, body;
  bool Has(const std::string& s) const { return body.find(s) != std::string::npos; }
};

std::string Envelope(const std::string& element, const std::string& inner, const std::string& tid = "T1") {
  return "<?xml version=\"1.0\"?>\r\n<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
         "<env:Header><mm7:TransactionID xmlns:mm7=\"" + std::string(kSchema12) + "\">" + tid +
         "</mm7:TransactionID></env:Header>\r\n<env:Body>\r\n<mm7:" + element + " xmlns:mm7=\"" + kSchema12 +
         "\">\r\n<MM7Version>5.3.0</MM7Version>\r\n" + inner + "\r\n</mm7:" + element + ">\r\n</env:Body>\r\n</env:Envelope>";
}

std::string Numbers(int n) {
  std::string to = "<Recipients><To>";
  for (int i = 0; i < n; ++i) to += "<Number>+47900001" + std::to_string(10 + i) + "</Number>";
  return to + "</To></Recipients>";
}

const std::string kImagePart = "Content-Type: image/gif\r\nContent-ID: <img>\r\n\r\nGIF89a-picture";

std::string Multipart(const std::string& soap, const std::string& content = kImagePart) {
  return "--MB\r\nContent-Type: text/xml\r\n\r\n" + soap + "\r\n--MB\r\n" + content + "\r\n--MB--\r\n";
}

class MM7ServerTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini("[MMSC]\r\nHostName=mmsc.example\r\nVASPConfigDir=" + home_ + "\r\n");
    SetNow(2024, 1, 31, 7, 10);
    core::WaitKnobsForTests().failedLoginDelayUnitMs = 1;
    mmsc::ClearVASPLoginThrottleForTests();
    Account("acme", "pw");
  }
  void TearDown() override {
    core::WaitKnobsForTests().failedLoginDelayUnitMs = 1000;
    StoreTest::TearDown();
  }
  void Account(const char* name, const char* password, const std::string& settings = "", const char* allowed = "") {
    VASPUserRecord r{};
    std::strcpy(r.name, name);
    std::strcpy(r.password, password);
    std::strcpy(r.allowedAddresses, allowed);
    r.allowMM7 = 1;
    ASSERT_TRUE(VASPWriteUserRecord(&r));
    if (!settings.empty()) {
      std::string path = home_ + "VASPIN/" + name + "/VASP.INI";
      WriteText(path, ReadText(path) + settings);
      ini::Forget(path);
    }
  }
  Reply Serve(const std::string& method, const std::string& path, const std::string& headers,
              const std::string& body, const char* peer = "127.0.0.1") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + headers +
                       (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n";
    size_t headerLength = text.size();
    text += body;
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    mmsc::WebRequest req;
    req.socket = fds[0];
    req.text = text.data();
    req.headerLength = headerLength;
    req.length = text.size();
    req.peer = peer;
    req.http11 = true;
    req.keepAlive = true;
    mmsc::ProcessMM7Request(req);
    close(fds[0]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[1]);
    Reply r;
    size_t end = out.find("\r\n\r\n");
    r.head = out.substr(0, end + 4);
    r.body = end == std::string::npos ? "" : out.substr(end + 4);
    r.status = std::atoi(out.c_str() + 9);
    size_t cl = r.head.find("Content-Length: ");
    EXPECT_NE(cl, std::string::npos) << out;
    if (cl != std::string::npos) {
      EXPECT_EQ(std::stoul(r.head.substr(cl + 16)), r.body.size()) << out;
    }
    EXPECT_EQ(r.head.find("Connection: close"), std::string::npos);  // a kept connection stays
    return r;
  }
  Reply Post(const std::string& body, const std::string& type = "multipart/related; boundary=\"MB\"",
             const std::string& auth = "Authorization: Basic YWNtZTpwdw==\r\n") {  // acme:pw
    return Serve("POST", "/mm7", (type.empty() ? "" : "Content-Type: " + type + "\r\n") + auth, body);
  }
  size_t StoredMessages() {
    size_t n = 0;
    if (!fs::exists(home_ + "MMSCDATA")) return 0;
    for (const auto& e : fs::recursive_directory_iterator(home_ + "MMSCDATA")) {
      if (e.path().extension() == ".MMS") ++n;
    }
    return n;
  }
  std::string StoredFor(const Reply& r) {
    size_t at = r.body.find("<MessageID>");
    if (at == std::string::npos) return "";
    return r.body.substr(at + 11, 20);
  }
  // The data of the SMS notifications and reports pushed to phones.
  std::vector<std::string> QueuedPushes() {
    std::map<std::string, std::string> data;
    if (!fs::exists(home_ + "Q")) return {};
    for (const auto& e : fs::recursive_directory_iterator(home_ + "Q")) {
        if (e.path().extension() != ".req") continue;
        std::string text = ReadText(e.path());
        auto value = [&](const char* key) {
          size_t at = text.find(std::string("\r\n") + key + "=");
          return at == std::string::npos ? "" : text.substr(at + strlen(key) + 3, text.find("\r\n", at + 2) - at - strlen(key) - 3);
        };
        data[value("PhoneNumber") + value("UDH")] += value("Data");
    }
    std::vector<std::string> out;
    for (auto& [k, v] : data) out.push_back(v);
    return out;
  }
};

TEST_F(MM7ServerTest, RefusalsInTheDialectAndNothingStored) {
  std::string soap = Envelope("SubmitReq", Numbers(1));
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<x>";
  std::string wide = "Content-Type: multipart/mixed; boundary=w\r\n\r\n";
  for (int i = 0; i < 1002; ++i) wide += "--w\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  wide += "--w--";
  struct Case {
    const char* what;
    std::string body, type, error;
  } cases[] = {
      {"no content type", Multipart(soap), "", "Missing Content-type header"},
      {"other type", "x", "text/plain", "Unsupported content type in request"},
      {"no boundary", Multipart(soap), "multipart/related", "Multipart MIME boundary invalid or missing"},
      {"wrong boundary", Multipart(soap), "multipart/related; boundary=XX", "Invalid MIME boundary"},
      {"one delimiter", "--MB\r\n" + soap, "multipart/related; boundary=MB", "Closing MIME boundary not found"},
      {"nothing after", "--MB\r\n" + soap + "\r\n--MB", "multipart/related; boundary=MB", "Second MIME content part not found"},
      {"no closing", "--MB\r\n" + soap + "\r\n--MB\r\n" + kImagePart, "multipart/related; boundary=MB",
       "Closing MIME boundary for second content part not found"},
      {"no recipients", Multipart(Envelope("SubmitReq", "")), "multipart/related; boundary=MB", "No valid recipients"},
      {"not XML", Multipart("\x01\x02 binary <<<"), "multipart/related; boundary=MB", "No valid recipients"},
      {"10,000 deep", Multipart(deep + "<To>+1</To>"), "multipart/related; boundary=MB", "No valid recipients"},
      {"1002 parts", Multipart(soap, wide), "multipart/related; boundary=MB", "Too many parts in multipart content"},
      {"plain: no transaction", Envelope("DeliveryReportReq", "", ""), "text/xml", "Missing transaction id in request"},
      {"plain: submit", soap, "text/xml", "Unsupported MM7 transaction"},
  };
  for (const Case& c : cases) {
    Reply r = Post(c.body, c.type);
    EXPECT_EQ(r.status, 500) << c.what << r.body;
    EXPECT_TRUE(r.Has("<faultstring>" + c.error + "</faultstring>")) << c.what << r.body;
    EXPECT_TRUE(r.Has("<StatusCode>4003</StatusCode>")) << c.what;
    EXPECT_TRUE(r.Has("<RSErrorRsp xmlns=\"" + std::string(kSchema12) + "\">")) << c.what;
  }
  Reply get = Serve("GET", "/mm7", "Authorization: Basic YWNtZTpwdw==\r\n", "");
  EXPECT_TRUE(get.Has("<Details>HTTP GET not supported on MM7 interface</Details>")) << get.body;
  // The size limit counts from the content part on.
  Ini("[MMSC]\r\nHostName=mmsc.example\r\nVASPConfigDir=" + home_ + "\r\nMMSMessageSizeLimit=1\r\n");
  Reply big = Post(Multipart(soap, "Content-Type: image/gif\r\n\r\n" + std::string(1100, 'x')));
  EXPECT_TRUE(big.Has("<Details>Message exceeds maximum allowed size</Details>")) << big.body;
  EXPECT_EQ(StoredMessages(), 0u);
  EXPECT_TRUE(QueuedPushes().empty());
}

TEST_F(MM7ServerTest, SubmissionsInEachDialect) {
  // Eleven recipients: no To or Cc field, every recipient told.
  Reply r = Post(Multipart(Envelope("SubmitReq", "<SenderIdentification><VASPID>v1</VASPID><SenderAddress>"
                                                 "<Number>+4790000001</Number></SenderAddress></SenderIdentification>" +
                                                     Numbers(11) + "<Subject>A &amp; B</Subject>")));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.Has("<StatusCode>1000</StatusCode>"));
  std::string local = StoredFor(r);
  EXPECT_EQ(local.substr(0, 12), "20240131/07/");
  EXPECT_TRUE(r.Has(local + "@mmsc.example</MessageID>"));
  std::string pdu = ReadText(home_ + "MMSCDATA/" + local + ".MMS");
  EXPECT_EQ(pdu.find("+4790000110"), std::string::npos);
  EXPECT_NE(pdu.find(std::string("\x96" "A & B\0", 7)), std::string::npos);
  EXPECT_NE(pdu.find(std::string("\xA3\x01", 2)), std::string::npos);  // one part, wrapped
  std::string record = ReadText(home_ + "MMSCDATA/" + local + ".INI");
  for (int i = 0; i < 11; ++i) EXPECT_NE(record.find("+47900001" + std::to_string(10 + i)), std::string::npos) << i;
  // The same document on one line is answered on one line.
  std::string oneLine = Envelope("SubmitReq", Numbers(1));
  oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
  oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\r'), oneLine.end());
  r = Post(Multipart(oneLine));
  EXPECT_EQ(r.body.find('\n'), std::string::npos) << r.body;
  // The MultiMedia and lower-case dialects.
  r = Post(Multipart(Envelope("MultiMediaSubmit", Numbers(1), "T&lt;&amp;&gt;")));
  EXPECT_TRUE(r.Has("<Transaction-ID xsi:type=\"xsd:string\">T&lt;&amp;&gt;</Transaction-ID>")) << r.body;
  EXPECT_TRUE(r.Has("<Request-Status xsi:type=\"xsd:string\">1000</Request-Status>")) << r.body;
  EXPECT_TRUE(r.Has("<Message-ID xsi:type=\"xsd:string\">20240131/07/"));
  r = Post(Multipart(Envelope("submitRequest", Numbers(1))));
  EXPECT_TRUE(r.Has("<mm7:submitResponse")) << r.body;
  EXPECT_TRUE(r.Has("<Status-Text>Success - OK</Status-Text>"));
  r = Post(Multipart(Envelope("MultiMediaDeliver", "")));
  EXPECT_TRUE(r.Has("Unsupported request -No valid recipients")) << r.body;
  EXPECT_EQ(StoredMessages(), 4u);
}

TEST_F(MM7ServerTest, AccountSchemasAndDefaultRecipient) {
  Account("old", "pw", "MM7Schema=http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1\r\n");
  Account("oldest", "pw",
          "MM7Schema=http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0\r\n"
          "ServiceCode=svc\r\nMMSRouting=~LOCALONLY\r\nDefaultRecipient=+4790000009\r\n");
  Reply r = Post(Multipart(Envelope("SubmitReq", Numbers(1))), "multipart/related; boundary=MB",
                 "Authorization: Basic b2xkOnB3\r\n");  // old:pw
  EXPECT_TRUE(r.Has("<MessageID>20240131-x2Fx-07-x2Fx-")) << r.body;
  EXPECT_TRUE(r.Has("-x40x-mmsc.example</MessageID>"));
  r = Post(Multipart(Envelope("SubmitReq", Numbers(1))), "multipart/related; boundary=MB",
           "Authorization: Basic b2xkZXN0OnB3\r\n");  // oldest:pw
  EXPECT_TRUE(r.Has("<StatusCode>1000</StatusCode>")) << r.body;
  EXPECT_FALSE(r.Has("<MessageID>"));
  r = Post(Multipart(Envelope("DeliverReq", "<Sender><Number>+4790000001</Number></Sender>")),
           "multipart/related; boundary=MB", "Authorization: Basic b2xkZXN0OnB3\r\n");
  EXPECT_TRUE(r.Has("<DeliverRsp xmlns=")) << r.body;
  EXPECT_TRUE(r.Has("<ServiceCode>svc</ServiceCode><MessageID>") || r.Has("<ServiceCode>svc</ServiceCode></DeliverRsp>"))
      << r.body;
  std::string pushes;
  for (const std::string& p : QueuedPushes()) pushes += p;
  EXPECT_FALSE(pushes.empty());
}

TEST_F(MM7ServerTest, ReportsReferToTheLocalId) {
  // A message that left over an MM7 route, and its report coming back.
  ASSERT_TRUE(mmsc::AddMM7MessageIDTracking("peer-42", "20240131/06/0A1B2C3D"));
  std::string report = Envelope("DeliveryReportReq",
                                "<MessageID>peer-42</MessageID><Recipient><Number>+4790000002</Number></Recipient>"
                                "<Sender><Number>+4790000001</Number></Sender><MMStatus>Retrieved</MMStatus>");
  Reply r = Post(report, "text/xml");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.Has("<DeliveryReportRsp xmlns=")) << r.body;
  std::vector<std::string> pushes = QueuedPushes();
  ASSERT_EQ(pushes.size(), 1u);
  if (HaveTshark()) {
    std::string shown = TsharkPushes(pushes);
    for (const char* line : {"X-Mms-Message-Type: m-delivery-ind", "Message-Id: 20240131/06/0A1B2C3D",
                             "To: +4790000002/TYPE=PLMN", "Status: Retrieved"})
      EXPECT_NE(shown.find(line), std::string::npos) << line << shown.substr(0, 4000);
  }
  // An id known nowhere is refused unless it has the local form.
  std::string unknown = report;
  unknown.replace(unknown.find("peer-42"), 7, "../../x");
  r = Post(unknown, "text/xml");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Has("<Details>Unknown MessageID in request</Details>")) << r.body;
  EXPECT_EQ(QueuedPushes().size(), 1u);
  // A read reply.
  std::string read = Envelope("ReadReplyReq",
                              "<MessageID>20240131/05/0000BEEF@mmsc.example</MessageID><Recipient><Number>+4790000002"
                              "</Number></Recipient><Sender><Number>+4790000001</Number></Sender><MMStatus>Read</MMStatus>");
  r = Post(read, "text/xml");
  EXPECT_TRUE(r.Has("<ReadReplyRsp xmlns=")) << r.body;
}

TEST_F(MM7ServerTest, PAPForm) {
  auto pap = [&](const std::string& type) {
    std::string control =
        "<?xml version=\"1.0\"?>\r\n<pap>\r\n<push-message push-id=\"&quot;42\">\r\n"
        "<address address-value=\"WAPPUSH=+4790000002/TYPE=SMS::x@ppg\"/>\r\n</push-message>\r\n</pap>";
    return Post(Multipart(control, "Content-Type: text/plain\r\nX-Mms-Message-Type: " + type +
                                       "\r\nFrom: +4790000001\r\n\r\nhello"));
  };
  Reply r = pap("m-notification-ind");
  EXPECT_EQ(r.status, 202);
  EXPECT_TRUE(r.Has("<push-response push-id=\"&quot;42\">")) << r.body;
  EXPECT_TRUE(r.Has("<response-result code=\"2000\" desc=\"Unsupported Logica PAP request\"/>")) << r.body;
  EXPECT_EQ(StoredMessages(), 0u);
  r = pap("m-send-req");
  EXPECT_TRUE(r.Has("<response-result code=\"1000\" message-id=\"20240131/07/")) << r.body;
  EXPECT_EQ(StoredMessages(), 1u);
  // A control part without push-message is no PAP request.
  r = Post(Multipart("<pap><address address-value=\"+4790000002\"/></pap>"));
  EXPECT_TRUE(r.Has("<Details>No valid recipients</Details>")) << r.body;
}

TEST_F(MM7ServerTest, Logins) {
  std::string soap = Multipart(Envelope("SubmitReq", Numbers(1)));
  // A client that waits for the challenge asks without credentials first;
  // that is no failed login.
  Reply none = Post(soap, "multipart/related; boundary=MB", "");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(Post(soap).status, 200);
  // A password differing in case is wrong; the next try while held is
  // refused without a look at the password.
  core::WaitKnobsForTests().failedLoginDelayUnitMs = 60000;
  Reply wrong = Post(soap, "multipart/related; boundary=MB", "Authorization: Basic YWNtZTpQVw==\r\n");  // acme:PW
  EXPECT_EQ(wrong.status, 401);
  Reply held = Post(soap);
  EXPECT_EQ(held.status, 401);
  EXPECT_NE(held.head.find("Retry-After: "), std::string::npos) << held.head;
  mmsc::ClearVASPLoginThrottleForTests();
  core::WaitKnobsForTests().failedLoginDelayUnitMs = 1;
  EXPECT_NE(wrong.head.find("WWW-Authenticate: Basic realm=MM7\r\n"), std::string::npos);
  EXPECT_EQ(wrong.body, "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>");
  usleep(20000);
  Reply path = Serve("POST", "/mm7/acme=pw", "Content-Type: multipart/related; boundary=MB\r\n", soap);
  EXPECT_EQ(path.status, 200) << path.body;
  Account("127.0.0.1", "");
  none = Post(soap, "multipart/related; boundary=MB", "");
  EXPECT_EQ(none.status, 200) << none.body;
  // An account's address list.
  Account("acme", "pw", "", "10.0.0.*");
  Reply far = Post(soap);
  EXPECT_EQ(far.status, 403);
  EXPECT_NE(far.body.find("Access not allowed for account acme from IP address 127.0.0.1"), std::string::npos);
  Ini("[MMSC]\r\nHostName=mmsc.example\r\nVASPConfigDir=" + home_ + "\r\nMM7SSLRequired=Yes\r\n");
  Reply plain = Post(soap);
  EXPECT_EQ(plain.status, 403);
  EXPECT_NE(plain.body.find("SSL/TLS is required for MM7 connections"), std::string::npos);
}

}  // namespace
