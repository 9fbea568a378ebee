// The MM7 requests an outbound route builds from a queued PDU and the
// reading of a peer's reply: schema switches, the address rule, the To/Cc/
// Bcc layout, escaping of every outside text (checked well-formed with
// xmllint), the multipart body, the reports, and the reply outcomes.
#include "mmsc/vasp/mm7_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mmsc/route_fixture.h"
#include "tests/mmsc_vasp/route_pdu.h"

namespace {

using mmsc::MM7ReplyKind;
using mmsc::MM7Request;
using mmsc::MM7RequestKind;

// Schema names below are this base plus a release suffix; a suffix without the base sets no flag.
const std::string kBase = mmsc::kMM7SchemaBase;

// Build overwrites most of in_ but leaves sender, messageId and additional alone, so a test sets
// those itself and they carry over from one build to the next.
class MM7ClientTest : public RouteTest {
 protected:
  // Writes the route, reads its settings back and hands the filled input to BuildMM7Request. The
  // type is given apart from the PDU and must be passed for anything but 0x80. in_.pdu borrows the
  // caller's bytes: a temporary PDU lasts until the statement ends, so a later
  // BuildMM7Request(in_) needs a named one.
  MM7Request Build(const std::string& lines, const std::vector<uint8_t>& pdu, std::vector<std::string> recipients,
                   std::vector<std::string> header = {}, uint8_t type = 0x80) {
    Route("r", "Protocol=MM7\r\nServer=h/mm7\r\n" + lines);
    snap_ = mmsc::ReadVASPRouteSettings("r");
    // Points into a member, not a local, so that a test can change in_ after Build returns and
    // build again from it.
    in_.settings = &snap_.settings;
    in_.request = mmsc::ReadVASPRequestSettings("r");
    in_.pdu = pdu.data();
    in_.pduSize = pdu.size();
    in_.messageType = type;
    in_.recipients = std::move(recipients);
    in_.headerRecipients = std::move(header);
    in_.transactionId = "0000000A0000000B";
    // Has three dashes of its own; the two that a multipart delimiter adds make the five seen in
    // the bodies below.
    in_.boundary = "---mime-boundary-1.2";
    in_.utc = TmOf(2024, 1, 31, 7, 10, 5);
    return mmsc::BuildMM7Request(in_);
  }
  // The SOAP document of a request (the first part of a multipart body).
  static std::string Soap(const MM7Request& r) {
    size_t start = r.body.find("<?xml");
    // The 17 below is the length of this closing tag with its CRLF. The soap-env closing is 22
    // characters long, so moving its position on by 5 makes the same 17 reach its end.
    size_t end = r.body.find("</env:Envelope>\r\n");
    if (end == std::string::npos) end = r.body.find("</soap-env:Envelope>\r\n") + 5;
    return r.body.substr(start, end + 17 - start);
  }
  // xmllint's verdict on a document: empty when well-formed.
  std::string Lint(const std::string& xml) {
    WriteText(home_ + "doc.xml", xml);
    // The 2>&1 brings xmllint's complaints into the returned text, so here even a warning makes
    // the result non-empty.
    return RunCommand("xmllint --noout " + home_ + "doc.xml 2>&1");
  }
  mmsc::VASPRouteSnapshot snap_;
  mmsc::MM7RequestInput in_;
};

TEST(MM7Schema, FlagsFollowTheNamespace) {
  struct Case {
    std::string schema;
    bool escaped, timeStamp, applic;
  };
  // The schema matches without regard to case. The final number is read whole: 1-12 gets the
  // application ids of 1-4, not the time stamp of 1-1, and 1-x sets no flag.
  const Case cases[] = {
      {kBase + "REL-5-MM7-1-0", true, false, false},  {kBase + "rel-5-mm7-1-1", true, false, false},
      {kBase + "REL-5-MM7-1-2", false, false, false}, {kBase + "REL-5-MM7-1-4", false, true, false},
      {kBase + "REL-6-MM7-1-1", false, true, false},  {kBase + "REL-6-MM7-1-3", false, false, false},
      {kBase + "REL-6-MM7-1-4", false, false, true},  {kBase + "REL-6-MM7-1-12", false, false, true},
      {kBase + "REL-6-MM7-1-x", false, false, false}, {"REL-5-MM7-1-0", false, false, false},
  };
  for (const Case& c : cases) {
    mmsc::MM7SchemaFlags f = mmsc::GetMM7SchemaFlags(c.schema);
    EXPECT_EQ(f.escapedIds, c.escaped) << c.schema;
    EXPECT_EQ(f.timeStamp, c.timeStamp) << c.schema;
    EXPECT_EQ(f.applicationIds, c.applic) << c.schema;
  }
}

TEST(MM7Address, ElementForms) {
  struct Case {
    const char* address;
    bool escaped, alpha;
    const char* out;
  };
  // The /TYPE=PLMN suffix is dropped in either case and an address with @ becomes RFC2822Address.
  // Of the plain digit strings, four digits give ShortCode and seven give Number. Escaped ids lose
  // the leading +, except that the alpha switch keeps it for +Alpha. Markup is escaped and does
  // not end the element.
  const Case cases[] = {
      {"4567", false, false, "<ShortCode>4567</ShortCode>"},
      {"1234567", false, false, "<Number>1234567</Number>"},
      {"+4790000002/TYPE=PLMN", false, false, "<Number>+4790000002</Number>"},
      {"+4790000002/type=plmn", true, false, "<Number>4790000002</Number>"},
      {"+Alpha", true, true, "<Number>+Alpha</Number>"},
      {"+Alpha", true, false, "<Number>Alpha</Number>"},
      {"a<b>@x.example", false, false, "<RFC2822Address>a&lt;b&gt;@x.example</RFC2822Address>"},
      {"12</Number><x>", false, false, "<Number>12&lt;/Number&gt;&lt;x&gt;</Number>"},
  };
  for (const Case& c : cases) {
    std::string out;
    mmsc::WriteMM7Address(out, c.address, "", {c.escaped, 6, c.alpha}, false);
    EXPECT_EQ(out, c.out) << c.address;
  }
  std::string out;
  // The attribute text goes in as given, so it brings its own leading space; the last argument
  // adds the CRLF that the rows above do without.
  mmsc::WriteMM7Address(out, "4567", " displayOnly=\"true\"", {}, true);
  EXPECT_EQ(out, "<ShortCode displayOnly=\"true\">4567</ShortCode>\r\n");
}

TEST_F(MM7ClientTest, SubmitReqInItsOrderWithToCcAndBcc) {
  auto pdu = Pdu(0x80, {Text(0x96, "Hi & bye"), {0x8A, 0x81}, {0x86, 0x80}, {0x90, 0x80}, {0x8F, 0x82}});
  in_.sender = "+4790000001/TYPE=PLMN";
  // The header list sorts the recipients. The number ending in 2 is named as TO and goes to To;
  // the one ending in 3 is in no header entry and goes to Bcc; the one ending in 9 is in the
  // header but not a recipient, so Cc shows it as displayOnly.
  MM7Request r = Build("VASPID=acme\r\nServiceCode=sc1\r\nReverseCharging=Yes\r\n", pdu,
                       {"+4790000002", "+4790000003"}, {"TO:+4790000002", "CC:+4790000009"});
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  EXPECT_EQ(r.kind, MM7RequestKind::SubmitReq);
  EXPECT_TRUE(r.deliveryReportRequested);
  EXPECT_EQ(r.subject, "Hi & bye");
  const std::string soap = Soap(r);
  EXPECT_EQ(Lint(soap), "");
  // One long string pins the element order as well as the values. The route has no MM7Schema line,
  // so REL-5-MM7-1-2 is the default namespace, and the unset VASID leaves no element. Class,
  // reports and priority come from the PDU's header pairs, such as 0x8F 0x82 for High.
  const std::string expected =
      "<env:Header>\r\n<TransactionID xmlns=\"" + kBase +
      "REL-5-MM7-1-2\" env:mustUnderstand=\"1\">0000000A0000000B</TransactionID>\r\n</env:Header>\r\n<env:Body>\r\n"
      "<SubmitReq xmlns=\"" + kBase + "REL-5-MM7-1-2\">\r\n<MM7Version>5.5.0</MM7Version>\r\n"
      "<SenderIdentification>\r\n<VASPID>acme</VASPID>\r\n<SenderAddress><Number>+4790000001</Number></SenderAddress>\r\n"
      "</SenderIdentification>\r\n<Recipients>\r\n<To>\r\n<Number>+4790000002</Number>\r\n</To>\r\n"
      "<Cc>\r\n<Number displayOnly=\"true\">+4790000009</Number>\r\n</Cc>\r\n<Bcc>\r\n<Number>+4790000003</Number>\r\n"
      "</Bcc>\r\n</Recipients>\r\n<ServiceCode>sc1</ServiceCode>\r\n<MessageClass>Advertisement</MessageClass>\r\n"
      "<DeliveryReport>true</DeliveryReport>\r\n<ReadReply>true</ReadReply>\r\n<Priority>High</Priority>\r\n"
      "<Subject>Hi &amp; bye</Subject>\r\n<ChargedParty>Recipient</ChargedParty>\r\n"
      "<Content href=\"cid:mms_cid\" />\r\n</SubmitReq>\r\n</env:Body>\r\n</env:Envelope>\r\n";
  EXPECT_NE(soap.find(expected), std::string::npos) << soap;

  // The multipart body: the SOAP part, then the message as one part.
  EXPECT_EQ(r.body.rfind("-----mime-boundary-1.2\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <mm7_msg>\r\n\r\n<?xml", 0), 0u);
  EXPECT_NE(r.body.find("\r\n-----mime-boundary-1.2\r\nContent-Type: multipart/mixed; boundary="), std::string::npos);
  EXPECT_NE(r.body.find("Content-ID: <mms_cid>\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("hello"), std::string::npos);
  // 28 counts the CRLF, five dashes, the 17 characters of mime-boundary-1.2, two closing dashes
  // and the last CRLF.
  EXPECT_EQ(r.body.substr(r.body.size() - 28), "\r\n-----mime-boundary-1.2--\r\n");
  EXPECT_EQ(r.headFields, "SOAPAction: \"\"\r\nContent-Length: " + std::to_string(r.body.size()) +
                              "\r\nContent-Type: multipart/related; boundary=\"---mime-boundary-1.2\"; "
                              "type=\"text/xml\"; start=\"<mm7_msg>\"\r\n");
}

TEST_F(MM7ClientTest, OutsideTextsCannotAddElements) {
  // A phone-supplied application id, settings and addresses full of markup.
  auto pdu = Pdu(0x80, {Text(0xB7, "app</ApplicID><Evil/>"), Text(0xB8, "r&ply"), Text(0x96, "<b>x</b>\x01")});
  in_.sender = "x\"<y>@mail.example";
  MM7Request r = Build(
      "MM7Schema=" + kBase + "REL-6-MM7-1-4\r\nVASPID=v<1>\r\nVASID=&\r\nServiceCode=]]>\r\nMessageClass=<c>\r\n"
      "ChargedParty='p'\r\n[AdditionalSettings]\r\nGood=a<b\r\nEmpty=\r\nbad name=1\r\n1st=2\r\nx><y=3\r\n",
      pdu, {"+4790000002"}, {}, 0x80);
  // Set by hand after Build, so the request is built again from the same in_. Three of these names
  // cannot be XML element names: one has a space, one starts with a digit, one holds angle
  // brackets. Escaping cannot mend a name, so such entries are left out.
  in_.additional = {{"Good", "a<b"}, {"Empty", ""}, {"bad name", "1"}, {"1st", "2"}, {"x><y", "3"}};
  r = mmsc::BuildMM7Request(in_);
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  const std::string soap = Soap(r);
  EXPECT_EQ(Lint(soap), "") << soap;
  EXPECT_EQ(soap.find("<Evil/>"), std::string::npos);
  EXPECT_NE(soap.find("<ApplicID>app&lt;/ApplicID&gt;&lt;Evil/&gt;</ApplicID>"), std::string::npos);
  EXPECT_NE(soap.find("<ReplyApplicID>r&amp;ply</ReplyApplicID>"), std::string::npos);
  // The 0x01 byte is removed rather than escaped, since XML 1.0 has no way to write it.
  EXPECT_NE(soap.find("<Subject>&lt;b&gt;x&lt;/b&gt;</Subject>"), std::string::npos);
  // Empty stands right before the closing SubmitReq tag, which shows that the three unusable names
  // left nothing behind.
  EXPECT_NE(soap.find("<Good>a&lt;b</Good>\r\n<Empty/>\r\n</SubmitReq>"), std::string::npos) << soap;
  EXPECT_EQ(r.applicId, "app</ApplicID><Evil/>");
  EXPECT_EQ(r.replyApplicId, "r&ply");
}

TEST_F(MM7ClientTest, EscapedIdsSchemaAndDeliverReq) {
  auto pdu = Pdu(0x84, {{0x86, 0x81}, {0x90, 0x81}});
  in_.sender = "+4790000001/TYPE=PLMN";
  MM7Request r = Build("MM7Schema=" + kBase + "REL-5-MM7-1-1\r\nSupportCC=No\r\nmm7SubmitReq=Yes\r\n", pdu,
                       {"+4790000002", "4567"});
  const std::string soap = Soap(r);
  EXPECT_EQ(Lint(soap), "");
  // In this schema the sender is plain text and keeps its +, while the Number elements lose
  // theirs. With SupportCC=No both recipients go to To.
  EXPECT_NE(soap.find("<SenderAddress>+4790000001</SenderAddress>"), std::string::npos) << "bare sender";
  EXPECT_NE(soap.find("<To>\r\n<Number>4790000002</Number>\r\n<ShortCode>4567</ShortCode>\r\n</To>"), std::string::npos);
  EXPECT_EQ(soap.find("<DeliveryReport>"), std::string::npos) << "false left out";
  EXPECT_EQ(soap.find("<ReadReply>"), std::string::npos);

  // An m-retrieve-conf is a DeliverReq unless the route says otherwise; ForceBCC.
  r = Build("ForceBCC=Yes\r\nFirstHop=Yes\r\nSingleLevelMultipart=Yes\r\n", pdu, {"+4790000002"}, {}, 0x84);
  // The route is written anew without the escaped-ids schema, so the numbers below keep their +.
  // These settings also change the envelope prefix to soap-env, the second closing that Soap looks
  // for.
  EXPECT_EQ(r.kind, MM7RequestKind::DeliverReq);
  EXPECT_EQ(Lint(Soap(r)), "");
  EXPECT_NE(r.body.find("<soap-env:Envelope xmlns:soap-env="), std::string::npos);
  EXPECT_NE(r.body.find("<Sender>\r\n<Number>+4790000001</Number>\r\n</Sender>\r\n<Recipients>\r\n<Bcc>"),
            std::string::npos);
  EXPECT_NE(r.body.find("Content-ID: <mm7-submit>"), std::string::npos);
  EXPECT_EQ(r.body.find("<mms_cid>"), std::string::npos) << "single level: the content's own parts";
  EXPECT_NE(r.headFields.find("start=\"mm7-submit\""), std::string::npos);
}

TEST_F(MM7ClientTest, ReportsAndRefusals) {
  in_.sender = "+4790000001/TYPE=PLMN";
  in_.messageId = "20240131/07/0A1B2C3D";
  MM7Request r = Build("MM7Schema=" + kBase + "REL-5-MM7-1-1\r\n", Pdu(0x86, {{0x95, 0x81}}, false), {"+4790000002"},
                       {}, 0x86);
  ASSERT_EQ(r.status, MM7Request::Status::Ready);
  EXPECT_EQ(r.kind, MM7RequestKind::DeliveryReportReq);
  EXPECT_STREQ(r.LogKind(), "MMSOUT-DeliveryReport");
  EXPECT_EQ(Lint(r.body), "");
  // A slash is byte 0x2F, so with escaped ids it is written as -x2Fx-. The report turns the roles
  // round: in_.sender becomes Recipient and the entry of the recipient list becomes Sender.
  EXPECT_NE(r.body.find("<MessageID>20240131-x2Fx-07-x2Fx-0A1B2C3D</MessageID>\r\n<Recipient>\r\n<Number>4790000001"
                        "</Number>\r\n</Recipient>\r\n<Sender>\r\n<Number>4790000002</Number>\r\n</Sender>\r\n"
                        "<Date>2024-01-31T07:10:05Z</Date>\r\n<MMStatus>Retrieved</MMStatus>\r\n"
                        "<StatusText>Retrieved</StatusText>\r\n</DeliveryReportReq>"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.headFields.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);

  r = Build("", Pdu(0x87, {{0x9B, 0x81}}, false), {"+4790000002"}, {}, 0x87);
  EXPECT_EQ(r.kind, MM7RequestKind::ReadReplyReq);
  EXPECT_NE(r.body.find("<TimeStamp>2024-01-31T07:10:05Z</TimeStamp>\r\n<MMStatus>Deleted</MMStatus>"),
            std::string::npos);
  // A report that the route has turned off gets a status of its own, apart from the InvalidMessage
  // of a message that cannot be sent.
  EXPECT_EQ(Build("DisableDeliveryReport=Yes\r\n", Pdu(0x88, {}, false), {"+1"}, {}, 0x88).status,
            MM7Request::Status::DropReport);

  // A message without Content-Type is refused as it stands.
  EXPECT_EQ(Build("", Pdu(0x80, {}, false), {"+4790000002"}).status, MM7Request::Status::InvalidMessage);
}

TEST(MM7Reply, StatusCodeDecidesBeforeMessageID) {
  struct Case {
    const char* name;
    std::string body;
    MM7ReplyKind kind;
    std::string id;
    std::string error;
  };
  const std::string big(100000, '7');
  // The id is kept just on acceptance: 4004 with p1 is Refused with an empty id. The code is
  // compared whole, so 10001 and 10a0 are not 1000. An element without its closing tag counts as
  // absent. An over-long id is cut to 2047 characters, but an over-long StatusText is left out
  // altogether.
  const Case cases[] = {
      {"id alone", "<SubmitRsp><MessageID>p1</MessageID></SubmitRsp>", MM7ReplyKind::Accepted, "p1", ""},
      {"1000 and id", "<Status><StatusCode>1000</StatusCode></Status><MessageID> p&amp;2 </MessageID>",
       MM7ReplyKind::Accepted, "p&2", ""},
      {"1000 alone", "<StatusCode>1000</StatusCode>", MM7ReplyKind::Accepted, "", ""},
      {"listed success", "<StatusCode>1100</StatusCode>", MM7ReplyKind::Accepted, "", ""},
      {"refusal with an id", "<StatusCode>4004</StatusCode><MessageID>p1</MessageID>", MM7ReplyKind::Refused, "",
       "FAILED - MM7 returned StatusCode=4004"},
      {"retry with text", "<StatusCode>4006</StatusCode><StatusText>busy</StatusText>", MM7ReplyKind::Retry, "",
       "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\""},
      {"details", "<StatusCode>2007</StatusCode><StatusText>no\x01way</StatusText><Details>d</Details>",
       MM7ReplyKind::Refused, "", "FAILED - MM7 returned StatusCode=2007;StatusText=\"noway\";Details=\"d\""},
      {"3003", "<StatusCode>3003</StatusCode><MessageID>p</MessageID>", MM7ReplyKind::MaxRecipsOne, "",
       "MM7 - got status code 3003 - multiple recipients not supported"},
      {"letters in the code", "<StatusCode>10a0</StatusCode><MessageID>p</MessageID>", MM7ReplyKind::Refused, "",
       "FAILED - MM7 returned StatusCode=10a0"},
      {"1000 and more digits", "<StatusCode>10001</StatusCode>", MM7ReplyKind::Refused, "",
       "FAILED - MM7 returned StatusCode=10001"},
      {"nothing", "not xml at all", MM7ReplyKind::Refused, "", "FAILED - MM7 returned StatusCode="},
      {"unclosed", "<MessageID>p1", MM7ReplyKind::Refused, "", "FAILED - MM7 returned StatusCode="},
      {"huge id is cut", "<MessageID>" + big + "</MessageID>", MM7ReplyKind::Accepted, std::string(2047, '7'), ""},
      {"ten megabytes unclosed", "<StatusCode>4000</StatusCode><Details>" + std::string(10 << 20, 'd'),
       MM7ReplyKind::Retry, "", "MM7 Retry Pending - MM7 returned StatusCode=4000"},
      {"huge status text is left out", "<StatusCode>4000</StatusCode><StatusText>" + big + "</StatusText>",
       MM7ReplyKind::Retry, "", "MM7 Retry Pending - MM7 returned StatusCode=4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1100 is the listed success and the last argument holds the retry codes. 1000 is accepted
    // without being listed, 4004 is in neither list and is refused, and 3003 has an outcome of its
    // own.
    mmsc::MM7ReplyOutcome r = mmsc::HandleMM7Reply(c.body, {}, "1100", "2001,4000,4006,4007");
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.messageId, c.id);
    EXPECT_EQ(r.errorText, c.error);
  }
  mmsc::MM7SchemaFlags escaped;
  escaped.escapedIds = true;
  // Undoes the escaping seen in the report test: -x2Fx- becomes a slash again. An id alone is
  // enough even with both code lists empty.
  EXPECT_EQ(mmsc::HandleMM7Reply("<MessageID>20240131-x2Fx-07</MessageID>", escaped, "", "").messageId, "20240131/07");
  EXPECT_EQ(mmsc::HandleMM7Reply("<StatusCode>4006</StatusCode><StatusText>busy</StatusText>", {}, "", "4006").statusText,
            "busy");
}

}  // namespace
