// The text side of HTTP messages: header blocks, header values, status
// codes, completeness by Content-Length and by chunks, chunk stripping and
// dates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/http_message.h"

using namespace core;

namespace {

// A writable copy with room for the NUL that the readers put after it.
std::vector<char> Buffer(const std::string& s) {
  std::vector<char> b(s.begin(), s.end());
  b.resize(s.size() + 16, '\0');
  return b;
}

TEST(HttpMessage, HeaderBlockEnds) {
  struct Case {
    std::string text;
    size_t end;        // GetHeaderEndOffset
    size_t blockLen;   // GetHeaderBlockLength
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27, 27},
      {"GET / HTTP/1.0\n\nbody", 16, 16},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 25},          // not complete yet
      {"GET / HTTP/1.1\r\nHost: a\r\n \r\nbody", 0, 28},  // a line of blanks ends the block for the body finder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = Buffer(c.text);
    EXPECT_EQ(GetHeaderEndOffset(b.data()), c.end);
    EXPECT_EQ(GetHeaderBlockLength(b.data()), c.blockLen);
  }
  auto none = Buffer("GET / HTTP/1.1\r\nHost: a");
  EXPECT_EQ(FindBodyStart(none.data()), nullptr);
}

TEST(HttpMessage, HeaderValuesComeFromTheHeaderBlockOnly) {
  auto b = Buffer("POST /x HTTP/1.1\r\ncontent-length: 12\r\nX-Note:\t two words\r\n\r\nContent-Length: 99");
  EXPECT_EQ(GetContentLength(b.data()), 12u);
  char v[64];
  ASSERT_EQ(GetHeaderValue(b.data(), "X-NOTE:", v, sizeof v), 1);
  EXPECT_STREQ(v, "two words");
  EXPECT_EQ(GetHeaderValue(b.data(), "Missing:", v, sizeof v), 0);
  EXPECT_STREQ(v, "");
  ASSERT_EQ(GetHeaderValue(b.data(), "X-Note:", v, 4), 1);  // cut to the room
  EXPECT_STREQ(v, "two");

  auto body = Buffer("POST /x HTTP/1.1\r\nHost: a\r\n\r\nContent-Length: 99");
  EXPECT_EQ(GetContentLength(body.data()), 0u);  // only inside the body
  auto huge = Buffer("POST /x HTTP/1.1\r\nContent-Length: 999999999999999999999999\r\n\r\n");
  EXPECT_EQ(GetContentLength(huge.data()), SIZE_MAX);
}

TEST(HttpMessage, StatusCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"HTTP/1.1 404 Not Found\r\n", 404}, {"  http/1.0 200 OK", 200}, {"HTTX/1.1 404 Not Found", 0},
               {"HTTP/1.1", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(GetHTTPStatusCode(c.text, nullptr), c.code) << c.text;
}

TEST(HttpMessage, ContentLengthDecidesCompleteness) {
  std::string head = "POST /send HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  struct Case {
    std::string body;
    size_t complete;
  } cases[] = {{"", 0}, {"01234", 0}, {"0123456789", head.size() + 10}, {"0123456789GET /", head.size() + 10}};
  for (const Case& c : cases) {
    std::string msg = head + c.body;
    auto b = Buffer(msg);
    EXPECT_EQ(IsHTTPRequestComplete(b.data(), msg.size()), c.complete) << c.body;
  }
}

TEST(HttpMessage, ChunkedBodyIsCompleteOnlyWithItsClosingLineAndStripsToItsData) {
  std::string head = "POST /send HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::string end : {std::string("0\r\n\r\n"), std::string("0\r\nX-Trailer: 1\r\n\r\n")}) {
    std::string msg = head + "4\r\nWiki\r\n6;name=x\r\npedia!\r\n" + end;
    SCOPED_TRACE(end);
    for (size_t n = 0; n < msg.size(); ++n) {
      auto b = Buffer(msg.substr(0, n));
      ASSERT_EQ(IsHTTPRequestComplete(b.data(), n), 0u) << "complete at " << n;
    }
    auto b = Buffer(msg + "GET /next");
    EXPECT_EQ(IsHTTPRequestComplete(b.data(), msg.size() + 9), msg.size());
    auto s = Buffer(msg);
    size_t n = msg.size();
    int invalid = 1;
    EXPECT_EQ(HttpChunkStrip(s.data(), &n, &invalid), 1);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(n, head.size() + 10);
    EXPECT_EQ(std::string(s.data()), head + "Wikipedia!");
  }
}

TEST(HttpMessage, InvalidChunkFramingStopsTheReader) {
  std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::string body : {std::string("zz\r\nabc\r\n0\r\n\r\n"), std::string("3\r\nabcdef\r\n0\r\n\r\n")}) {
    std::string msg = head + body;
    auto b = Buffer(msg);
    int invalid = 0;
    EXPECT_EQ(HttpChunkComplete(b.data(), msg.size(), &invalid), 1) << body;
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(IsHTTPRequestComplete(b.data(), msg.size()), msg.size());
  }
}

// The resumable scan that ProcessRead keeps between reads must answer as a
// fresh scan of the same bytes would, wherever the reads happen to end:
// every message here is fed in three pieces cut at every pair of points.
TEST(HttpMessage, ResumableScanAgreesWithAFreshScanWhereverTheReadsEnd) {
  static const char kNulInHeader[] = "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n";  // never completes
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string messages[] = {
      chunked + "1a;ext=\"v\"\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nxyz\r\n0\r\nX-T: 1\r\n\r\nGET /",
      chunked + "2\nab\r\n0\n\n",                           // bare LF line ends
      chunked + "0\r\nX-A: \rz\r\n\r\n",                      // a CR inside a trailer line
      chunked + "3\r\nabcdef\r\n0\r\n\r\n",                   // data longer than its size
      chunked + "4\r\nab\r\n\r\nzz\r\n",                      // size past the data, then junk
      chunked + "1000000000000000000\r\nx\r\n",               // size past size_t
      "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\nhello world!GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.0\n\n",
      "GET / HTTP/1.0\n\r\rX\n\r\n",
      std::string(kNulInHeader, sizeof kNulInHeader - 1),
  };
  for (const std::string& msg : messages) {
    SCOPED_TRACE(msg);
    const size_t len = msg.size();
    std::vector<size_t> fresh(len + 1);
    for (size_t n = 0; n <= len; ++n) {
      auto b = Buffer(msg.substr(0, n));
      fresh[n] = IsHTTPRequestComplete(b.data(), n);
    }
    for (size_t a = 0; a <= len; ++a) {
      for (size_t c = a; c <= len; ++c) {
        auto b = Buffer(msg);
        RequestScan scan;
        for (size_t n : {a, c, len}) {
          char keep = b[n];  // the scan writes its NUL at n, as the reader's buffer has
          ASSERT_EQ(ScanHTTPRequest(scan, b.data(), n), fresh[n]) << "pieces end at " << a << ", " << c;
          b[n] = keep;
        }
      }
    }
  }
}

TEST(HttpMessage, RFC1123Dates) {
  char out[64];
  FormatRFC1123Date(SystemTime{2024, 2, 4, 29, 13, 5, 9, 0}, out);
  EXPECT_STREQ(out, "Thu, 29 Feb 2024 13:05:09 GMT");
  FormatRFC1123Date(SystemTime{2024, 13, 0, 1, 0, 0, 0, 0}, out);
  EXPECT_STREQ(out, "Sun, 01 Jan 2024 00:00:00 GMT");
}

}  // namespace
