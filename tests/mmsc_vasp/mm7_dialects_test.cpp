// The requests of the older MM7 dialects and the PHP post built from a
// queued PDU (documents checked well-formed with xmllint; outside texts
// unable to add elements, header lines or form fields), the reading of
// their peers' replies, and their send steps against a loopback peer.
#include "mmsc/vasp/mm7_dialects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/osfile.h"
#include "tests/mmsc/route_fixture.h"
#include "tests/mmsc_vasp/canned_http_peer.h"
#include "tests/mmsc_vasp/mm1_send_fixture.h"
#include "tests/mmsc_vasp/route_pdu.h"

namespace {

using mmsc::MM7Dialect;
using mmsc::MM7ReplyKind;
using mmsc::MM7Request;
using mmsc::MM7RequestKind;

const std::string kBase = mmsc::kMM7SchemaBase;
const std::string kBoundary = "---mime-boundary-1.2";

class MM7DialectTest : public RouteTest {
 protected:
  MM7Request Build(MM7Dialect dialect, const std::string& lines, const std::vector<uint8_t>& pdu,
                   std::vector<std::string> recipients, std::vector<std::string> header = {}, uint8_t type = 0x80) {
    Route("r", "Protocol=MM7\r\nServer=h/mm7\r\n" + lines);
    snap_ = mmsc::ReadVASPRouteSettings("r");
    in_.base.settings = &snap_.settings;
    in_.base.request = mmsc::ReadVASPRequestSettings("r");
    in_.base.pdu = pdu.data();
    in_.base.pduSize = pdu.size();
    in_.base.messageType = type;
    in_.base.recipients = std::move(recipients);
    in_.base.headerRecipients = std::move(header);
    // Filled just when empty, so a test can give its own id beforehand, as the LogicaCMG one does.
    if (in_.base.messageId.empty()) in_.base.messageId = "0A1B2C3D.00000001@mmsc.example";
    // This id and the next differ in one letter, A against B, so that a check can tell which one a
    // dialect writes: LogicaCMG puts the first in push-id and the second in X-Mms-transaction-ID.
    in_.base.transactionId = "20240131071005-0000000A@mmsc.example";
    in_.mmsTransactionId = "20240131071005-0000000B@mmsc.example";
    in_.base.boundary = kBoundary;
    // A different day from the one in the ids, so the Date element checked below can be traced to
    // this field.
    in_.created = TmOf(2024, 1, 30, 23, 59, 58);
    return mmsc::BuildDialectRequest(dialect, in_);
  }
  // The XML document of a request (the first part of its body).
  static std::string Doc(const MM7Request& r) {
    size_t start = r.body.find("<?xml");
    // The CRLF in front of a delimiter belongs to the delimiter, so the cut is made before it. The
    // document's own last CRLF stays in the result, as the LogicaCMG comparison expects.
    size_t end = r.body.find("\r\n--" + kBoundary, start);
    return r.body.substr(start, end - start);
  }
  // xmllint's verdict: empty when it takes the document (warnings, such as
  // the scheme-less namespace AnnyWay peers expect, do not count).
  std::string Lint(const std::string& xml) {
    WriteText(home_ + "doc.xml", xml);
    int status = 0;
    std::string out = RunCommand("xmllint --noout " + home_ + "doc.xml 2>&1", &status);
    // Goes by the exit status and not by whether there was output, because a mere warning is
    // printed with status 0.
    return status == 0 ? "" : out;
  }
  mmsc::VASPRouteSnapshot snap_;
  mmsc::DialectRequestInput in_;
};

TEST_F(MM7DialectTest, EricssonDeliverAndSubmit) {
  // These pairs come back as element text: 0x8A 0x82 as Informational, 0x8F 0x80 as Low, 0x86 0x80
  // as a True delivery report and 0x90 0x81 as a False read reply.
  auto pdu = Pdu(0x80, {Text(0x96, "Tom & Jerry"), {0x8A, 0x82}, {0x8F, 0x80}, {0x86, 0x80}, {0x90, 0x81}});
  in_.base.sender = "+4790000001/TYPE=PLMN";
  MM7Request r = Build(MM7Dialect::EricssonMM7, "mm7DeliverReq=Yes\r\nVASPID=acme\r\n", pdu, {"+4790000002"});
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  EXPECT_EQ(r.kind, MM7RequestKind::DeliverReq);
  EXPECT_TRUE(r.deliveryReportRequested);
  std::string doc = Doc(r);
  EXPECT_EQ(Lint(doc), "") << doc;
  EXPECT_EQ(doc.rfind("<?xml version='1.0' ?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
                      "soap/envelope/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://"
                      "www.w3.org/2001/XMLSchema\">\r\n<SOAP-ENV:Header>\r\n<MM7Header SOAP-ENV:encodingStyle=\"http://"
                      "schemas.xmlsoap.org/soap/encoding/\" xmlns:ns1=\"urn:xml-MM7Header\">\r\n<Transaction-ID "
                      "xsi:type=\"xsd:string\">20240131071005-0000000A@mmsc.example</Transaction-ID>\r\n",
                      0),
            0u)
      << doc;
  // Unlike the plain MM7 request, this dialect writes a false flag out, as Read-Reply shows. From
  // keeps its /TYPE=PLMN in a deliver, and Linked-ID takes the message id. The text stops at the
  // opening quote of the content's boundary, because that value is not set by the test.
  const std::string body =
      "<MultiMediaDeliver SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns=\"urn:MM7_deliver.REQ\">\r\n<Version xsi:type=\"xsd:string\">1</Version>\r\n"
      "<Message-Type xsi:type=\"xsd:string\">MM7_deliver.REQ</Message-Type>\r\n"
      "<Date xsi:type=\"xsd:dateTime\">2024-01-30T23:59:58Z</Date>\r\n"
      "<VASP-ID xsi:type=\"xsd:string\">acme</VASP-ID>\r\n"
      "<Linked-ID xsi:type=\"xsd:string\">0A1B2C3D.00000001@mmsc.example</Linked-ID>\r\n"
      "<From xsi:type=\"xsd:string\">+4790000001/TYPE=PLMN</From>\r\n"
      "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">+4790000002</Recipient>\r\n"
      "<Message-Class xsi:type=\"xsd:string\">Informational</Message-Class>\r\n"
      "<Priority xsi:type=\"xsd:string\">Low</Priority>\r\n"
      "<Delivery-Report xsi:type=\"xsd:boolean\">True</Delivery-Report>\r\n"
      "<Read-Reply xsi:type=\"xsd:boolean\">False</Read-Reply>\r\n"
      "<Subject xsi:type=\"xsd:string\">Tom &amp; Jerry</Subject>\r\n"
      "<Content-Type xsi:type=\"xsd:string\">multipart/mixed; boundary=&quot;";
  EXPECT_NE(doc.find(body), std::string::npos) << doc;
  EXPECT_NE(doc.find("</MultiMediaDeliver>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n"), std::string::npos);
  // SOAPAction names the body element, here MultiMediaDeliver and for the submit below
  // MultiMediaSubmit, where AnnyWay sends an empty one.
  EXPECT_NE(r.headFields.find("SOAPAction: \"MultiMediaDeliver\"\r\nContent-Length: " + std::to_string(r.body.size()) +
                              "\r\nContent-Type: multipart/related; boundary=\"" + kBoundary +
                              "\"; type=\"text/xml\"; start=\"<mm7_msg>\"\r\n"),
            std::string::npos);
  EXPECT_NE(r.body.find("Content-ID: <mm7_msg>\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("hello"), std::string::npos);

  // Submit (mm7SubmitReq keeps it): the recipients get "/TYPE=PLMN", the sender not; no Date.
  r = Build(MM7Dialect::EricssonMM7, "mm7DeliverReq=Yes\r\nmm7SubmitReq=Yes\r\nStripWhiteSpace=Yes\r\n", pdu,
            {"+4790000002/TYPE=PLMN", "a@b.example"});
  // Both switches are on in this route, and mm7SubmitReq wins.
  EXPECT_EQ(r.kind, MM7RequestKind::SubmitReq);
  doc = Doc(r);
  EXPECT_EQ(Lint(doc), "");
  EXPECT_NE(doc.find("<From xsi:type=\"xsd:string\">+4790000001</From>"), std::string::npos) << doc;
  // The two Recipient elements touch because StripWhiteSpace took out the line break between them.
  // The mail address gets no /TYPE=PLMN.
  EXPECT_NE(doc.find(">+4790000002/TYPE=PLMN</Recipient><Recipient Recipient-Type=\"TO\" "
                     "xsi:type=\"xsd:string\">a@b.example</Recipient>"),
            std::string::npos);
  EXPECT_EQ(doc.find('\n'), std::string::npos) << "white space stripped";
  EXPECT_EQ(doc.find("<Date"), std::string::npos);
  EXPECT_NE(r.headFields.find("SOAPAction: \"MultiMediaSubmit\"\r\n"), std::string::npos);
}

TEST_F(MM7DialectTest, AnnyWaySubmitRequest) {
  auto pdu = Pdu(0x80, {Text(0x96, "a&b"), {0x8A, 0x81}, {0x86, 0x81}, {0x90, 0x80}, {0x8F, 0x81}});
  in_.base.sender = "+4790000001/TYPE=PLMN";
  // The PDU's 0x8A 0x81 stands for Advertisement, but the route's MessageClass overrides it. The
  // second build below has no such line and gets Advertisement.
  MM7Request r = Build(MM7Dialect::AnnyWay, "MessageClass=Informational\r\nReverseCharging=Yes\r\nVASID=s<1>\r\n",
                       pdu, {"+4790000002", "4567"});
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  EXPECT_FALSE(r.deliveryReportRequested);
  const std::string doc = Doc(r);
  EXPECT_EQ(Lint(doc), "") << doc;
  const std::string ns = "//www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
  // Exact down to the two spaces after the Transaction-ID tag name and the line breaks around its
  // value. The PDU's 0x86 0x81 asks for no delivery report, so no such element appears, while 0x90
  // 0x80 gives a ReadReply of true.
  const std::string expected =
      "<SOAP-ENV:Header>\r\n<mm7:Transaction-ID  xmlns:mm7=\"" + ns +
      "\" SOAP-ENV:mustUnderstand=\"1\">\r\n20240131071005-0000000A@mmsc.example\r\n</mm7:Transaction-ID>\r\n"
      "</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n<mm7:submitRequest xmlns=\"" + ns + "\" xmlns:mm7=\"" + ns +
      "\">\r\n<MM7-Version>5.3.0</MM7-Version>\r\n<SenderIdentification>\r\n<VASID>s&lt;1&gt;</VASID>\r\n"
      "<SenderAddress><Number>+4790000001</Number></SenderAddress>\r\n</SenderIdentification>\r\n"
      "<Recipients>\r\n<To>\r\n<Number>+4790000002</Number>\r\n<ShortCode>4567</ShortCode>\r\n</To>\r\n"
      "</Recipients>\r\n<MessageClass>Informational</MessageClass>\r\n<Priority>Normal</Priority>\r\n"
      "<ReadReply>true</ReadReply>\r\n<Subject>a&amp;b</Subject>\r\n<Reverse-Charging>Recipient</Reverse-Charging>\r\n"
      "<Content href=\"cid:mms_cid\" />\r\n</mm7:submitRequest>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  EXPECT_NE(doc.find(expected), std::string::npos) << doc;
  EXPECT_EQ(doc.rfind("<?xml version='1.0' encoding='UTF-8'?>\r\n", 0), 0u);
  EXPECT_NE(r.headFields.find("SOAPAction: \"\"\r\n"), std::string::npos);

  // The Rel-5 1-0 schema: bare sender, Numbers without '+'; ForceBCC.
  r = Build(MM7Dialect::AnnyWay, "MM7Schema=" + kBase + "REL-5-MM7-1-0\r\nForceBCC=Yes\r\n", pdu, {"+4790000002"});
  EXPECT_NE(r.body.find("<SenderAddress>+4790000001</SenderAddress>"), std::string::npos);
  EXPECT_NE(r.body.find("<Bcc>\r\n<Number>4790000002</Number>\r\n</Bcc>"), std::string::npos);
  EXPECT_NE(r.body.find("<MessageClass>Advertisement</MessageClass>"), std::string::npos);
}

TEST_F(MM7DialectTest, LogicaCMGPushAndMessagePart) {
  // The subject here and the message id below hold a CRLF, which in a mail-style header would end
  // the line and start another header.
  auto pdu = Pdu(0x80, {Text(0x96, "hi\r\nBcc: evil@x.example"), {0x86, 0x80}});
  in_.base.sender = "+4790000001/TYPE=PLMN";
  in_.base.messageId = "id\r\nX-Evil: 1";
  MM7Request r = Build(MM7Dialect::LogicaCMG, "SupportCC=No\r\n", pdu, {"+4790000002/TYPE=PLMN", "+47\"9<"});
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  const std::string doc = Doc(r);
  EXPECT_EQ(Lint(doc), "") << doc;
  // The whole document is compared. The first address has lost its /TYPE=PLMN; the quote and the
  // angle bracket of the second are escaped because they stand in an attribute value.
  EXPECT_EQ(doc,
            "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" "
            "\"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n<pap>\r\n<push-message "
            "push-id=\"20240131071005-0000000A@mmsc.example\">\r\n<address address-value=\"+4790000002\"/>\r\n"
            "<address address-value=\"+47&quot;9&lt;\"/>\r\n</push-message>\r\n</pap>\r\n");
  EXPECT_EQ(r.body.rfind("--" + kBoundary + "\r\nContent-Type: application/xml\r\nContent-ID: <mm7_msg>\r\n\r\n<?xml", 0),
            0u);
  const std::string part =
      "\r\n--" + kBoundary + "\r\nContent-Type: multipart/mixed; boundary=\"";
  // The inner boundary is not set by the test, so the part is found by its opening text and the
  // header lines are then searched from there.
  size_t at = r.body.find(part);
  ASSERT_NE(at, std::string::npos) << r.body;
  // Line breaks are removed and the rest is joined on, so the text after the break stays part of
  // Subject and does not become a Bcc header. The second To keeps its quote and bracket as they
  // are, since this is a mail header and not XML.
  const std::string lines =
      "Message-ID: <idX-Evil: 1>\r\nFrom: +4790000001\r\nTo: +4790000002\r\nTo: +47\"9<\r\n"
      "Subject: hiBcc: evil@x.example\r\nMime-Version: 1.0\r\nX-Mms-Message-Type: m-send-req\r\n"
      "X-Mms-transaction-ID: 20240131071005-0000000B@mmsc.example\r\nX-Mms-MMS-Version: 1.0\r\n"
      "X-Mms-Delivery-Report: yes\r\n\r\n";
  EXPECT_NE(r.body.find(lines, at), std::string::npos) << r.body;
  EXPECT_TRUE(r.deliveryReportRequested);
  // 6 is the two dashes before the boundary plus the two dashes and the CRLF after it.
  EXPECT_EQ(r.body.substr(r.body.size() - kBoundary.size() - 6), "--" + kBoundary + "--\r\n");
  EXPECT_EQ(r.headFields, "Content-Length: " + std::to_string(r.body.size()) + "\r\nContent-Type: multipart/related; "
                          "boundary=\"" + kBoundary + "\"; type=\"application/xml\"; start=\"<mm7_msg>\"\r\n");

  // SupportCC: the header's To and Cc entries.
  r = Build(MM7Dialect::LogicaCMG, "SupportCC=Yes\r\n", pdu, {"+4790000002"}, {"TO:+4790000002", "CC:+4790000009"});
  // With SupportCC the lines follow the header list, so the number ending in 9 is written as Cc
  // although it is not among the recipients.
  EXPECT_NE(r.body.find("To: +4790000002\r\nCc: +4790000009\r\nSubject:"), std::string::npos) << r.body;
}

TEST_F(MM7DialectTest, PHPPostFormFields) {
  // The second content is six bytes, 0xFF, 0xD8 and the letters jpeg, which gives the
  // Content-Length of 6 checked below. Bytes above 0x7F have to pass unchanged.
  auto pdu = Pdu(0x80, {Text(0x96, "S\r\n--x")}, true, {{0x83, "one"}, {0x9E, "\xFF\xD8jpeg"}, {0x83, "three"}});
  in_.base.sender = "+4790000001/TYPE=PLMN";
  MM7Request r = Build(MM7Dialect::PHPPost, "", pdu, {"+4790000002/TYPE=PLMN", "+4790000003"});
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  // The common start of a form field, left open after name= so that the quoted name can follow.
  const std::string b = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=";
  // The recipients share one field, joined by a comma. The subject loses its CRLF, so its dashes
  // cannot open a line that looks like a delimiter. The first file part follows straight after the
  // three fields.
  const std::string fields = b + "\"MMSFrom\"\r\n\r\n+4790000001\r\n" + b +
                             "\"PhoneNumber\"\r\n\r\n+4790000002,+4790000003\r\n" + b +
                             "\"MMSSubject\"\r\n\r\nS--x\r\n--" + kBoundary + "\r\nContent-Type: text/plain";
  EXPECT_EQ(r.body.rfind(fields, 0), 0u) << r.body;
  size_t files = 0;
  // Resuming one character past a hit keeps the loop from finding the same field again. Each of
  // the three contents must have its own MMSFile[] field.
  for (size_t at = r.body.find("name=\"MMSFile[]\""); at != std::string::npos;
       at = r.body.find("name=\"MMSFile[]\"", at + 1))
    ++files;
  EXPECT_EQ(files, 3u);
  EXPECT_NE(r.body.find("Content-Length: 6\r\n\r\n\xFF\xD8jpeg\r\n"), std::string::npos);
  EXPECT_EQ(r.body.substr(r.body.size() - kBoundary.size() - 6), "--" + kBoundary + "--\r\n");
  EXPECT_EQ(r.headFields, "Content-Length: " + std::to_string(r.body.size()) +
                              "\r\nContent-Type: multipart/form-data; boundary=\"" + kBoundary + "\"\r\n");

  // No sender: no MMSFrom field.
  in_.base.sender.clear();
  r = Build(MM7Dialect::PHPPost, "", pdu, {"+4790000002"});
  EXPECT_EQ(r.body.find("MMSFrom"), std::string::npos);
}

TEST_F(MM7DialectTest, ReportsAndMessagesWithoutContentType) {
  // The plain MM7 builder turns 0x86 and 0x87 into requests of their own; these four dialects
  // answer DropReport to both, and to 0x88 as well.
  for (MM7Dialect d : {MM7Dialect::EricssonMM7, MM7Dialect::AnnyWay, MM7Dialect::LogicaCMG, MM7Dialect::PHPPost}) {
    for (uint8_t type : {0x86, 0x87, 0x88})
      EXPECT_EQ(Build(d, "", Pdu(type, {}, false), {"+1"}, {}, type).status, MM7Request::Status::DropReport);
    EXPECT_EQ(Build(d, "", Pdu(0x80, {}, false), {"+1"}).status, MM7Request::Status::InvalidMessage);
    // A 10,000-byte subject and a 999-digit recipient stay within their fields.
    MM7Request r = Build(d, "", Pdu(0x80, {Text(0x96, std::string(10000, 'x'))}), {std::string(999, '4')});
    ASSERT_EQ(r.status, MM7Request::Status::Ready);
    // An over-long subject is cut, to 149 bytes at most, and is no ground for refusing the
    // message.
    EXPECT_LE(r.subject.size(), 149u);
    // A PHP post is a form with no XML document in it, so Doc would find no start.
    if (d != MM7Dialect::PHPPost) {
      EXPECT_EQ(Lint(Doc(r)), "");
    }
  }
}

TEST(MM7DialectReply, EricssonAndAnnyWay) {
  struct Case {
    const char* name;
    bool ericsson, deliver;
    std::string body;
    MM7ReplyKind kind;
    std::string id, statusText, error;
  };
  // An id is enough for acceptance whatever the code: MessageID with StatusCode 4000 is Accepted,
  // where HandleMM7Reply lets the code decide. An Ericsson deliver is accepted even when the reply
  // is an HTML page, while a submit with such a reply is refused. Without an id the code decides,
  // with blanks around it ignored.
  const Case cases[] = {
      {"only an id", true, false, "<Message-ID>abc</Message-ID>", MM7ReplyKind::Accepted, "abc", "", ""},
      {"MessageID", false, false, "<MessageID>x\x01y</MessageID><StatusCode>4000</StatusCode>",
       MM7ReplyKind::Accepted, "xy", "", ""},
      {"deliver needs no id", true, true, "<html>hi</html>", MM7ReplyKind::Accepted, "", "", ""},
      {"3003", true, false, "<Request-Status>3003</Request-Status>", MM7ReplyKind::MaxRecipsOne, "", "",
       "MM7 - got status code 3003 - multiple recipients not supported"},
      {"1000", false, false, "<StatusCode> 1000 </StatusCode>", MM7ReplyKind::Accepted, "", "", ""},
      {"success list", true, false, "<StatusCode>1100</StatusCode>", MM7ReplyKind::Accepted, "", "", ""},
      {"retry", true, false, "<Request-Status>4006</Request-Status><Request-Status-Text>busy</Request-Status-Text>",
       MM7ReplyKind::Retry, "", "busy", "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\""},
      {"AnnyWay Status-Text", false, false, "<StatusCode>2000</StatusCode><Status-Text>no &amp; no</Status-Text>",
       MM7ReplyKind::Refused, "", "no & no", "FAILED - MM7 returned StatusCode=2000;StatusText=\"no & no\""},
      {"Ericsson StatusText", true, false, "<StatusCode>2000</StatusCode><StatusText>bad</StatusText>",
       MM7ReplyKind::Refused, "", "bad", "FAILED - MM7 returned StatusCode=2000;StatusText=\"bad\""},
      {"HTML", true, false, "<html><body>Error</body></html>", MM7ReplyKind::Refused, "", "",
       "FAILED - MM7 returned StatusCode="},
  };
  for (const Case& c : cases) {
    // The AnnyWay reader takes no deliver switch, so that column matters just for the Ericsson
    // rows. 1100 is the listed success and 4006 the retry code.
    mmsc::MM7ReplyOutcome r = c.ericsson ? mmsc::HandleEricssonMM7Reply(c.body, c.deliver, "1100", "4006")
                                         : mmsc::HandleAnnyWayReply(c.body, "1100", "4006");
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.messageId, c.id) << c.name;
    EXPECT_EQ(r.statusText, c.statusText) << c.name;
    EXPECT_EQ(r.errorText, c.error) << c.name;
  }
}

TEST(MM7DialectReply, LogicaCMGWalk) {
  // Also used for desc, which stands ahead of message-id, so the reader has to get past a long
  // attribute before it reaches a long id.
  const std::string big(10240, 'a');
  struct Case {
    const char* name;
    std::string body;
    // No value means that no id was found, which is kept apart from an id that is empty text.
    std::optional<std::string> id;
  };
  // Real elements count, not the same words in a comment or in the text of a page, and attribute
  // values may use either kind of quote. The id is decoded, loses its line breaks and is cut to
  // 249 characters. Where the reply ends inside the value, what was read so far is still returned:
  // abc.
  const Case cases[] = {
      {"found after others", "<?xml version=\"1.0\"?><pap><response-result code=\"1001\" message-id='m&amp;1'/></pap>",
       "m&1"},
      {"first element wins", "<response-result message-id=\"a\"/><response-result message-id=\"b\"/>", "a"},
      {"none", "<pap><response-result code=\"2000\" desc=\"x\"/></pap>", std::nullopt},
      {"in a comment", "<!-- <response-result message-id=\"c\"/> --><pap/>", std::nullopt},
      {"HTML", "<html><body>response-result message-id=1</body></html>", std::nullopt},
      {"10 KB attributes", "<response-result desc=\"" + big + "\" message-id=\"" + big + "\"/>",
       std::string(249, 'a')},
      {"control characters", "<response-result message-id=\"a\r\nb\"/>", "ab"},
      {"cut short", "<response-result message-id=\"abc", "abc"},
  };
  for (const Case& c : cases) {
    auto id = mmsc::ReadLogicaCMGMessageId(c.body);
    EXPECT_EQ(id.has_value(), c.id.has_value()) << c.name;
    // EXPECT_EQ above does not stop the test, so both values are checked before they are read.
    if (id && c.id) {
      EXPECT_EQ(*id, *c.id) << c.name;
    }
  }
}

}  // namespace

namespace {

// The send steps over a real loopback peer: each dialect's outcome and
// which failure count a reply moves.
class DialectSendTest : public MM1RouteSendTest {
 protected:
  // Writes the r1 route for one case. The port is the peer's own, so the peer must exist before
  // this is called. 4006 is a retry code in all cases.
  void Dialect(const std::string& lines, int port) {
    WriteText(home_ + "VASPOUT/r1/VASP.INI", "[VASP]\r\n" + lines + "Server=127.0.0.1:" + std::to_string(port) +
                                                 "/mm7\r\nUserName=u\r\nPassword=p\r\nRetryStatusCodes=4006\r\n");
    // The cases write the same path again and again, so this call has to come between the write
    // and the next read of the settings.
    ini::Forget(home_ + "VASPOUT/r1/VASP.INI");
  }
  // Swaps the last three characters of the message's path for INI, so the path must end in a
  // three-letter extension.
  std::string Record(const std::string& mms) { return mms.substr(0, mms.size() - 3) + "INI"; }
  static std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
};

TEST_F(DialectSendTest, RetryCodesAndReplyOutcomes) {
  const std::string retry = Ok("<Request-Status>4006</Request-Status>");
  struct Case {
    const char* lines;
    std::string reply;
    // The failure counts expected after the pass, both 0 when the message was taken.
    uint32_t connection, temporary;
    const char* error;  // LastErrorInfo, or null when the message is gone
  };
  const Case cases[] = {
      // A retry code rests an EricssonMM7 route, it only holds the message on AnnyWay.
      {"Protocol=EricssonMM7\r\n", retry, 1, 0, "MM7 Retry Pending - MM7 returned StatusCode=4006"},
      {"Protocol=MM7\r\nAnnyWay=Yes\r\n", retry, 0, 1, "MM7 Retry Pending - MM7 returned StatusCode=4006"},
      {"Protocol=MM7\r\nLogicaCMG=Yes\r\n", Ok("<pap><response-result message-id=\"L1\"/></pap>"), 0, 0, nullptr},
      {"Protocol=MM7\r\nPHPMultipartPost=Yes\r\n", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 0, 1,
       "MM7 - PHP Post - got unknown response - HTTP Status: HTTP/1.1 500 Oops"},
  };
  for (const Case& c : cases) {
    CannedHTTPPeer peer({{c.reply, true}});
    Dialect(c.lines, peer.port());
    // thread_ is kept from case to case, so its counts are cleared before the pass they are to
    // describe.
    thread_.failures = {};
    std::string mms = Queue(Pdu(0x80, {Text(0x96, "hi")}), {{"R1", "+4790000002/TYPE=VASP:r1"}});
    Pass();
    ASSERT_EQ(peer.requests().size(), 1u) << c.lines;
    const std::string req = peer.requests()[0];
    EXPECT_NE(req.find("\r\nConnection: close\r\n"), std::string::npos) << req;
    // The base64 form of u:p, the UserName and Password that Dialect writes, so this text has to
    // change along with them.
    EXPECT_NE(req.find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos) << req;
    EXPECT_EQ(thread_.failures.connection, c.connection) << c.lines;
    EXPECT_EQ(thread_.failures.temporary, c.temporary) << c.lines;
    const std::string name = mms.substr(mms.rfind('/') + 1);
    // After a failure the message must still be in the queue for another try. After a success its
    // record has no recipients left and the log holds an OK line for the number.
    if (c.error) {
      EXPECT_EQ(thread_.errorText, c.error) << c.lines;
      EXPECT_TRUE(osf::FileExists(mms)) << c.lines;
    } else {
      EXPECT_TRUE(ini::GetSection(Record(mms), "Recipients").empty()) << c.lines;
      EXPECT_NE(Log().find("+4790000002,OK," + name), std::string::npos) << Log();
    }
    // A message held by this case would go out again in the next Pass and spoil its count of one
    // request, so the queue is removed and its directory made anew.
    std::filesystem::remove_all(home_ + "VASPQ");
    std::filesystem::create_directories(home_ + "VASPQ");
  }
}

}  // namespace
