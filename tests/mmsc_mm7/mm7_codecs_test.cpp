// The MM7 readers of the centre's core: the element finder and element
// text, MM7 recipients, line-break stripping, the message-id forms, the
// quoted-printable decoder and MIME content to WSP, with the hostile
// inputs a provider could post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/core/mm7_ids.h"
#include "mmsc/core/mm7_mime.h"
#include "mmsc/core/mm7_xml.h"

namespace {

using mmsc::FindXMLElement;

std::string Found(std::string_view path, size_t index, std::string_view text) {
  auto v = FindXMLElement(path, index, text);
  return v ? std::string(*v) : "<none>";
}

TEST(MM7Xml, ElementsFoundByNameWithAnyPrefix) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!-- <SubmitReq>x</SubmitReq> -->\r\n"
      "<SOAP-ENV:Envelope><SOAP-ENV:Body>\r\n <mm7:SubmitReq a=\"1>2\">\r\n"
      "  <SenderAddress><Number>+491</Number></SenderAddress>\r\n"
      "  <Sender>s</Sender><Subject/><Empty></Empty>\r\n"
      "  <Recipients><To><Number>1</Number></To><To>2<To>3</To></To></Recipients>\r\n"
      "  <Text><![CDATA[<Subject>cdata</Subject>]]></Text>\r\n"
      " </mm7:SubmitReq>\r\n</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  struct Case {
    const char* path;
    size_t index;
    const char* content;
  } cases[] = {
      {"SubmitReq", 0, nullptr},  // checked below: the whole body
      {"submitreq/SENDER", 0, "s"},
      {"SenderAddress", 0, "<Number>+491</Number>"},
      {"Body", 0, "<none>"},  // SOAP-ENV is no prefix of letters and digits
      {"Subject", 0, ""},
      {"Empty", 0, ""},
      {"Recipients/To", 0, "<Number>1</Number>"},
      {"Recipients/To", 1, "2<To>3</To>"},
      {"Recipients/To", 2, "3"},  // nested namesakes count
      {"Recipients/To", 3, "<none>"},
      {"Missing/To", 0, "<none>"},
      {"Text", 0, "<![CDATA[<Subject>cdata</Subject>]]>"},
  };
  for (const Case& c : cases) {
    if (!c.content) continue;
    EXPECT_EQ(Found(c.path, c.index, doc), c.content) << c.path << " " << c.index;
  }
  std::string body = Found("SubmitReq", 0, doc);
  EXPECT_EQ(body.substr(0, 15), "<SenderAddress>");
  EXPECT_EQ(body.substr(body.size() - 7), "</Text>");
  EXPECT_EQ(mmsc::GetXMLElementText("SenderAddress", true, doc, 250).value(), "+491");
  EXPECT_EQ(mmsc::GetXMLElementText("SenderAddress", false, doc, 5).value(), "<Num");
  EXPECT_FALSE(mmsc::GetXMLElementText("Nothing", true, doc, 250));
}

TEST(MM7Xml, HostileDocumentsEndCleanly) {
  // Unclosed, deeply nested, cut inside a tag or a quote: nothing is found,
  // nothing is read past the text.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<a>";
  deep += "<Recipients><To>+1</To></Recipients>";
  EXPECT_EQ(Found("Recipients/To", 0, deep), "+1");
  EXPECT_EQ(Found("a", 0, deep), "<none>");
  EXPECT_EQ(Found("Recipients/To", 0, "<Recipients><To>+1</To>"), "<none>");
  for (const char* cut : {"<SubmitReq", "<SubmitReq a=\"", "<SubmitReq>", "<!--", "<![CDATA[", "<"})
    EXPECT_EQ(Found("SubmitReq", 0, cut), "<none>") << cut;
  std::vector<std::string> list;
  mmsc::ParseMM7Recipients(deep, list);
  EXPECT_EQ(list, std::vector<std::string>{"TO: +1/TYPE=PLMN"});
}

TEST(MM7Xml, RecipientsOfEachKind) {
  const char* doc =
      "<Recipients><To><Number>+4917012345</Number>\r\n"
      "  <RFC2822Address displayOnly=\"true\">a@example.org</RFC2822Address></To>"
      "<Cc><Number displayOnly='TRUE'>+4917000001</Number><Number>+4917000002/TYPE=SMS::route</Number></Cc>"
      "<Bcc><RFC2822Address displayOnly=\"True\">hidden@example.org</RFC2822Address>"
      "<Number>&#43;4917000003 </Number><Number>+49&#0;1</Number><Number>x/type=DENY</Number></Bcc></Recipients>";
  std::vector<std::string> list;
  mmsc::ParseMM7Recipients(doc, list);
  std::vector<std::string> want = {"TO: +4917012345/TYPE=PLMN", "D-TO: a@example.org",
                                   "D-CC: +4917000001/TYPE=PLMN", "CC: +4917000002/TYPE=PLMN",
                                   "BCC: +4917000003/TYPE=PLMN", "BCC: +49&#0;1/TYPE=PLMN", "BCC: x/TYPE=PLMN"};
  EXPECT_EQ(list, want);
  // Older dialects: Recipient elements, no display marks.
  list.clear();
  mmsc::ParseMM7Recipients("<Recipient><Number>+1</Number></Recipient><Recipient>b@c.d</Recipient>", list);
  EXPECT_EQ(list, (std::vector<std::string>{"TO: +1/TYPE=PLMN", "TO: b@c.d"}));
  // A long list is taken in one pass, capped at a million entries.
  std::string many = "<Recipients><To>";
  for (int i = 0; i < 100000; ++i) many += "<Number>+4790" + std::to_string(i) + "</Number>";
  many += "</To></Recipients>";
  list.clear();
  mmsc::ParseMM7Recipients(many, list);
  ASSERT_EQ(list.size(), 100000u);
  EXPECT_EQ(list.back(), "TO: +479099999/TYPE=PLMN");
  list.assign(mmsc::kMM7MaxRecipients - 1, "TO: x");
  mmsc::ParseMM7Recipients("<Recipients><To><N>1</N><N>2</N></To></Recipients>", list);
  EXPECT_EQ(list.size(), mmsc::kMM7MaxRecipients);
}

TEST(MM7Xml, LineBreaksStripped) {
  std::string s = "<a>\r\n  <b>x y</b>\n\t<c/>\r\n";
  mmsc::StripLineBreaks(s);
  EXPECT_EQ(s, "<a><b>x y</b><c/>");
}

TEST(MM7Ids, TheThreeForms) {
  EXPECT_EQ(mmsc::EscapeMM7MessageID("20240131/07/0A1B2C3D@mmsc.example"),
            "20240131-x2Fx-07-x2Fx-0A1B2C3D-x40x-mmsc.example");
  for (std::string id : {std::string("20240131/07/0A1B2C3D"), std::string("a b<c>&\xC3\xA9-x2Fx--x2fx-"), std::string("\x01\xff"),
                         std::string("a-x2Fx\x80" "z")})  // a kept '-' before an escape
    EXPECT_EQ(mmsc::UnescapeMM7MessageID(mmsc::EscapeMM7MessageID(id)), id);
  EXPECT_EQ(mmsc::UnescapeMM7MessageID("a-x2fx-b-xZZx-"), "a/b-xZZx-");
  EXPECT_EQ(mmsc::ConvertMessageIDToDottedForm("20240131/07/0A1B2C3D@h"), "20240131.07.0A1B2C3D@h");
  EXPECT_EQ(mmsc::ConvertMessageIDToDottedForm("2024013/07/0A1B2C3D"), "2024013/07/0A1B2C3D");
  EXPECT_EQ(mmsc::ConvertMessageIDToLocalForm("20240131.07.0A1B2C3D"), "20240131/07/0A1B2C3D");
  EXPECT_EQ(mmsc::ConvertMessageIDToLocalForm("2024013.07.0A1B2C3D"), "2024013.07.0A1B2C3D");
  EXPECT_EQ(mmsc::ConvertMessageIDToLocalForm("20240131-x2Ex-07.0A1B2C3D"), "20240131/07/0A1B2C3D");
  // A host that holds an escape-like run reads back unchanged from the
  // dotted form: the '@' shows that the text was never escaped.
  const std::string odd = "20240131/07/0A1B2C3D@mmsc-x2Fx-07.example";
  EXPECT_EQ(mmsc::ConvertMessageIDToLocalForm(mmsc::ConvertMessageIDToDottedForm(odd)), odd);
  struct {
    const char* id;
    bool local;
  } forms[] = {{"20240131/07/0A1B2C3D", true},  {"20240131/07/0a1b2c3d@mmsc.example", true},
               {"20240131/07/0A1B2C3G", false}, {"20240131/07/0A1B2C3D@", false},
               {"20240131/07/0A1B2C3D/../x", false}, {"20240131/07/0A1B2C3D@a/b", false},
               {"../../../etc/passwd", false},  {"", false}};
  for (const auto& f : forms) EXPECT_EQ(mmsc::IsLocalMessageIdForm(f.id), f.local) << f.id;
}

TEST(MM7Mime, QuotedPrintable) {
  EXPECT_EQ(mmsc::DecodeQuotedPrintableBuffer("a=3Db=\r\nc"), "a=bc");
  EXPECT_EQ(mmsc::DecodeQuotedPrintableBuffer("x=\n\n\ny=4"), "xy4");
  EXPECT_EQ(mmsc::DecodeQuotedPrintableBuffer("cut=3"), "cut3");
  EXPECT_EQ(mmsc::DecodeQuotedPrintableBuffer(std::string_view("a\0b", 3)), "a");
}

std::string Hex(const std::vector<uint8_t>& v) {
  std::string out;
  char b[4];
  for (uint8_t c : v) {
    snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

TEST(MM7Mime, MultipartRelatedWithTwoBase64Parts) {
  const std::string entity =
      "Content-Type: multipart/related;\r\n  boundary=\"BB\"; type=\"application/smil\"; start=\"<s>\"\r\n\r\n"
      "preamble\r\n--BB\r\nContent-Type: application/smil\r\nContent-ID: <s>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PHNtaWwvPg==\r\n--BB\r\nContent-Type: image/jpeg\r\nContent-Location: p.jpg\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n/9j/2Q==\r\n--BB--\r\n";
  mmsc::WSPConversion c = mmsc::ConvertMIMEEntityToWSP(entity, "", "app.id");
  ASSERT_TRUE(c.entity) << c.error;
  const mmsc::WSPEntity& e = *c.entity;
  EXPECT_TRUE(e.multipart);
  EXPECT_EQ(e.partCount, 2u);
  // Value-length, 0xB3, type=application/smil (0x89 then the text), start,
  // then the application id the caller gave.
  ASSERT_GT(e.contentType.size(), 3u);
  EXPECT_EQ(e.contentType[0], 0x1F);  // a length past 30: 31 and a uintvar
  EXPECT_EQ(static_cast<size_t>(e.contentType[1]), e.contentType.size() - 2);
  EXPECT_EQ(e.contentType[2], 0xB3);
  std::string text(e.contentType.begin(), e.contentType.end());
  EXPECT_NE(text.find("\x89" "application/smil"), std::string::npos);
  EXPECT_NE(text.find(std::string("\x8A<s>\0", 5)), std::string::npos);
  EXPECT_NE(text.find(std::string("Application-ID\0app.id\0", 22)), std::string::npos);
  ASSERT_GT(e.body.size(), 3u);
  EXPECT_EQ(e.body[0], 2);
  std::string body(e.body.begin(), e.body.end());
  EXPECT_NE(body.find("<smil/>"), std::string::npos);
  EXPECT_NE(body.find(std::string("\xFF\xD8\xFF\xD9")), std::string::npos);
  EXPECT_NE(body.find(std::string("\x8Ep.jpg\0", 7)), std::string::npos);
  EXPECT_NE(body.find(std::string("\xC0\"<s>\0", 6)), std::string::npos);
}

TEST(MM7Mime, SinglePartsNamesAndLengths) {
  mmsc::WSPConversion c = mmsc::ConvertMIMEEntityToWSP("Content-Type: text/plain; charset=utf-8\r\n\r\nhi");
  ASSERT_TRUE(c.entity);
  EXPECT_FALSE(c.entity->multipart);
  EXPECT_EQ(Hex(c.entity->contentType), "038381EA");  // text/plain, charset utf-8
  std::string headers(c.entity->headers.begin(), c.entity->headers.end());
  ASSERT_EQ(headers.size(), 1u + 8 + 4 + 1);
  EXPECT_EQ(headers[0], '\x8E');
  EXPECT_EQ(headers.substr(9), std::string(".txt\0", 5));
  EXPECT_EQ(std::string(c.entity->body.begin(), c.entity->body.end()), "hi");
  // Named by name= only: no generated Content-Location. A Content-Length
  // that lies high is ignored, a low one cuts.
  c = mmsc::ConvertMIMEEntityToWSP("Content-Type: image/gif; name=a.gif\r\nContent-Length: 99\r\n\r\nGIF89a");
  ASSERT_TRUE(c.entity);
  EXPECT_TRUE(c.entity->headers.empty());
  EXPECT_EQ(c.entity->body.size(), 6u);
  c = mmsc::ConvertMIMEEntityToWSP("Content-Length: 3\r\nX-Extra: v\r\n\r\nGIF89a");
  ASSERT_TRUE(c.entity);
  EXPECT_EQ(c.entity->body.size(), 3u);
  std::string h(c.entity->headers.begin(), c.entity->headers.end());
  EXPECT_EQ(h.substr(0, 10), std::string("X-Extra\0v\0", 10));
}

TEST(MM7Mime, TooManyPartsOrTooDeepIsRefused) {
  std::string wide = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 1002; ++i) wide += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  wide += "--b--\r\n";
  mmsc::WSPConversion c = mmsc::ConvertMIMEEntityToWSP(wide);
  EXPECT_FALSE(c.entity);
  EXPECT_FALSE(c.error.empty());
  std::string deep = "x";
  for (int i = 0; i < 12; ++i)
    deep = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
           "\r\n" + deep + "\r\n--b" + std::to_string(i) + "--\r\n";
  c = mmsc::ConvertMIMEEntityToWSP(deep);
  EXPECT_FALSE(c.entity);
  EXPECT_FALSE(c.error.empty());
  // Ten levels are fine.
  deep = "Content-Type: text/plain\r\n\r\nx";
  for (int i = 0; i < 10; ++i)
    deep = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
           "\r\n" + deep + "\r\n--b" + std::to_string(i) + "--\r\n";
  c = mmsc::ConvertMIMEEntityToWSP(deep);
  EXPECT_TRUE(c.entity) << c.error;
}

}  // namespace
