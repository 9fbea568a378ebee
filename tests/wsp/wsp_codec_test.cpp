// The WSP PDUs of the client: requests built from HTTP-style text, replies
// read back into HTTP-style text, malformed replies refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/wsp/wsp_pdu.h"

namespace {

using Octets = std::vector<uint8_t>;

Octets Bytes(const std::string& s) { return Octets(s.begin(), s.end()); }

TEST(WSPCodec, RequestsCarryTheirHeadersAsTextAndTheTypeByCode) {
  std::string post =
      "POST http://mmsc.example/send HTTP/1.1\r\nContent-Length: 3\r\nHost: mmsc.example\r\n"
      "Content-Type: application/vnd.wap.mms-message\r\nX-Id: 7\r\nbad name: x\r\n\r\nabcTRAILING";
  Octets raw = Bytes(post);
  std::optional<core::HTTPRequestText> r = core::ParseHTTPRequestText(raw.data(), raw.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, Bytes("abc"));  // cut to Content-Length
  std::optional<Octets> pdu = core::BuildWSPMethod(*r);
  ASSERT_TRUE(pdu);
  const std::string uri = "http://mmsc.example/send";
  // Post, uri length, headers length (type + "X-Id\07\0"), uri, 0xBE, headers, body.
  Octets expected = {0x60, static_cast<uint8_t>(uri.size()), 1 + 7};
  expected.insert(expected.end(), uri.begin(), uri.end());
  expected.push_back(0xBE);
  for (char c : std::string("X-Id\0" "7\0", 7)) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), {'a', 'b', 'c'});
  EXPECT_EQ(*pdu, expected);

  Octets get = Bytes("GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n");
  r = core::ParseHTTPRequestText(get.data(), get.size());
  ASSERT_TRUE(r);
  pdu = core::BuildWSPMethod(*r);
  ASSERT_TRUE(pdu);
  EXPECT_EQ(*pdu, (Octets{0x40, 2, '/', 'x', 'A', 'c', 'c', 'e', 'p', 't', 0, '*', '/', '*', 0}));

  for (const char* bad : {"GET\r\n\r\n", "GET /x HTTP/1.1\r\nno end", "BREW /pot HTTP/1.1\r\n\r\n"}) {
    Octets b = Bytes(bad);
    std::optional<core::HTTPRequestText> p = core::ParseHTTPRequestText(b.data(), b.size());
    EXPECT_FALSE(p && core::BuildWSPMethod(*p)) << bad;
  }
}

TEST(WSPCodec, RepliesReadIntoHTTPText) {
  struct Case {
    Octets pdu;
    std::string text;
  };
  const Case cases[] = {
      // 200, mms type by code, Content-Length and Date headers, body.
      {{0x04, 0x20, 0x09, 0xBE, 0x8D, 0x81, 0x92, 0x04, 0x65, 0x5F, 0x2E, 0x80, 'x'},
       "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n"
       "Date: Thu, 23 Nov 2023 10:50:40 GMT\r\nContent-Length: 1\r\n\r\nx"},
      // 404, general form with charset, a text-named header with CR LF inside.
      {{0x04, 0x44, 0x0D, 0x03, 0x83, 0x81, 0xEA, 'X', '-', 'A', 0, 'b', '\r', '\n', 'c', 0},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-A: bc\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::optional<core::WSPReply> reply = core::DecodeWSPReply(c.pdu.data(), c.pdu.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(core::BuildHTTPReplyText(*reply), c.text);
  }
  const Octets malformed[] = {
      {0x04},                          // no status
      {0x04, 0x20, 0x05, 0xBE},        // headers past the end
      {0x04, 0x01, 0x00},              // no such status
      {0x04, 0x20, 0x03, 'a', 'b', 'c'},  // a type without its NUL
      {0x02, 0x20, 0x00},              // not a Reply
  };
  for (const Octets& m : malformed) EXPECT_FALSE(core::DecodeWSPReply(m.data(), m.size()));
  EXPECT_EQ(core::DecodeWSPConnectReply(Octets{0x02, 0x81, 0x05, 0, 0}.data(), 5), std::optional<uint32_t>(0x85));
  EXPECT_FALSE(core::DecodeWSPConnectReply(Octets{0x02, 0x81, 0x05, 3, 0}.data(), 5));
}

}  // namespace
