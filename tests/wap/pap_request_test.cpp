// The PAP submission reader: a request as a push initiator sends it gives
// the push id, the recipients as the address values name them and the
// content with its headers; each malformed request gives its reason.
#include "gateway/wap/pap_request.h"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

// The body is always divided by xyz, and the type argument changes only the header, which lets a
// case announce a different boundary or none. Content headers must bring their own CRLF, since
// only the blank line after them is added here.
std::string Request(const std::string& control, const std::string& contentHeaders, const std::string& content,
                    const std::string& type = "multipart/related; boundary=\"xyz\"") {
  std::string body = "--xyz\r\nContent-Type: application/xml\r\n\r\n" + control +
                     "\r\n--xyz\r\n" + contentHeaders + "\r\n" + content + "\r\n--xyz--\r\n";
  return "POST /PAP HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The addresses in the comment and in the CDATA section are decoys that must not become
// recipients. The rest varies the quoting: single quotes around a double quote, and a bare value
// with spaces around the equals sign.
const std::string kControl =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap><push-message push-id='id&lt;1\"'>"
    "<!-- <address address-value=\"9\"/> --><![CDATA[<address address-value=\"8\"/>]]>"
    "<address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example\"/>"
    "<address address-value = 127.0.0.1 /></push-message></pap>";

TEST(PAPRequest, ReadsControlAndContent) {
  PAPRequest r = ParsePAPRequest(Request(kControl,
                                         "Content-Type: \"text/vnd.wap.si\"; charset=utf-8; SEC=USERPIN; MAC=AB12\r\n"
                                         "X-Wap-Application-ID: x-wap-application:wml.ua\r\n"
                                         "X-Wap-Initiator-URI: http://app.example/\r\nPush-flag: 3\r\n",
                                         "<si>x</si>"));
  ASSERT_TRUE(r.ok) << r.reason;
  // The entity in the push id is kept as sent and not decoded.
  EXPECT_EQ(r.pushId, "id&lt;1\"");
  // From the first address only the part between WAPPUSH= and /TYPE remains, and the recipients
  // keep the order of the document.
  EXPECT_EQ(r.recipients, (std::vector<std::string>{"+447700900123", "127.0.0.1"}));
  EXPECT_EQ(r.contentType, "text/vnd.wap.si");
  EXPECT_EQ(r.charset, "utf-8");
  EXPECT_EQ(r.sec, "USERPIN");
  EXPECT_EQ(r.mac, "AB12");
  EXPECT_EQ(r.applicationId, "x-wap-application:wml.ua");
  EXPECT_EQ(r.initiatorURI, "http://app.example/");
  EXPECT_EQ(r.pushFlag, 3);
  EXPECT_EQ(r.content, "<si>x</si>");

  // A given length is cut to what is there; binary content is kept whole.
  std::string binary("\x00\x01\r\n\x02", 5);
  r = ParsePAPRequest(Request(kControl, "Content-Type: application/octet-stream\r\nContent-length: 4\r\n", binary));
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.content, binary.substr(0, 4));
  r = ParsePAPRequest(Request(kControl, "Content-Type: application/octet-stream\r\nContent-length: 99\r\n", binary));
  // With 99 announced, all that stands before the closing boundary is taken, including the CRLF
  // that belongs to the boundary: 7 octets for 5. Without a length, as in the first request, that
  // CRLF is removed.
  EXPECT_EQ(r.content, binary + "\r\n");
}

TEST(PAPRequest, MalformedRequestsGiveTheirReason) {
  // Two cases below are cut from this request. The search for the second boundary starts at the
  // pap element, because the first boundary would match as well.
  const std::string good = Request(kControl, "Content-Type: text/plain\r\n", "hi");
  struct Case {
    std::string request;
    const char* reason;
  } cases[] = {
      {"GET /PAP HTTP/1.1\r\n\r\n", "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {Request(kControl, "Content-Type: text/plain\r\n", "hi", "application/xml"),
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {Request(kControl, "Content-Type: text/plain\r\n", "hi", "multipart/related"),
       "Multipart MIME boundary invalid or missing"},
      {Request(kControl, "Content-Type: text/plain\r\n", "hi", "multipart/related; boundary=abc"),
       "Invalid MIME boundary"},
      {good.substr(0, good.find("\r\n--xyz\r\n", good.find("<pap>")) + 2), "Closing MIME boundary not found"},
      {good.substr(0, good.rfind("--xyz--")), "Closing MIME boundary for push content part not found"},
      {Request("<pap><push-message><address address-value=\"@ppg\"/></push-message></pap>",
               "Content-Type: text/plain\r\n", "hi"),
       "No valid push recipients"},
      {Request(kControl, "Content-Type: text/plain\r\n", ""), "Invalid push content"},
      {Request(kControl, "X-Wap-Application-ID: 4\r\n", "hi"), "Invalid push content"},
  };
  for (const Case& c : cases) {
    PAPRequest r = ParsePAPRequest(c.request);
    // Most cases differ from the good request in one point, so the exact reason shows which check
    // stopped the reader. An empty content and a missing content type share one reason.
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

// A number may start with a plus and may have 20 digits but not 21. A dotted address needs four
// parts, none above 255 and the first not 0. The explicit length in one case keeps the octets from
// the zero on, so the check must look at the whole string.
TEST(PAPRequest, PushAddressesArePhoneNumbersOrIPv4) {
  struct Case {
    std::string address;
    bool valid;
  } cases[] = {
      {"+447700900123", true},
      {"4790000001", true},
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {std::string(20, '9'), true},
      {std::string(21, '9'), false},
      {std::string(9000, '1'), false},
      {"../../x", false},
      {"x", false},
      {"+", false},
      {"", false},
      {"+47 900", false},
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"0.1.1.1", false},
      {std::string("47\0" "9", 4), false},
      {"+4790/../../Q", false},
  };
  // The message shows at most 40 characters, as one address is 9000 long.
  for (const Case& c : cases) EXPECT_EQ(IsPushAddress(c.address), c.valid) << c.address.substr(0, 40);
}

}  // namespace
}  // namespace gw
