// FastCGI records as bytes on the wire, the resumable record reader, and
// the split of a script's output into status, header block and body.
#include <gtest/gtest.h>

#include <string>

#include "gateway/web/fastcgi_records.h"

namespace {

using gw::FcgiReader;
using gw::FcgiType;

// Takes ints so that values above 127 can be listed without a narrowing error. Bytes are appended
// one at a time, so zeros are kept and do not end the string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A record as a worker sends it, with padding.
std::string WorkerRecord(FcgiType type, uint16_t id, const std::string& content, int padding = 0) {
  // The eight header bytes are version, type, request id, content length, padding length and one
  // reserved byte, with the high byte first in the two-byte fields. Content must stay below 65536
  // bytes to fit its length field.
  std::string r = Bytes({1, static_cast<int>(type), id >> 8, id & 0xFF, static_cast<int>(content.size() >> 8),
                         static_cast<int>(content.size() & 0xFF), padding, 0});
  // Padding is filled with a visible letter, so padding that leaked into the output would make the
  // comparison fail.
  return r + content + std::string(static_cast<size_t>(padding), 'P');
}

TEST(FastCGIRecords, RequestBytes) {
  // The id 0x0102 has two different bytes, which would reveal a swapped order. The second value is
  // 128 bytes long, the first length that needs the four-byte form.
  gw::CgiParams params = {{"A", "b"}, {"LONG", std::string(128, 'v')}};
  std::string body(1501, 'x');
  gw::FcgiRequest req = gw::FcgiRequestRecords(0x0102, params, body);
  EXPECT_EQ(req.paramsKept, 2u);
  const std::string& b = req.bytes;
  // Begin request: responder role, keep the connection.
  EXPECT_EQ(b.substr(0, 16), Bytes({1, 1, 1, 2, 0, 8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  // Parameters: a one-byte length below 128, four bytes (top bit set) from 128.
  std::string pairs = Bytes({1, 1}) + "Ab" + Bytes({4, 0x80, 0, 0, 128}) + "LONG" + std::string(128, 'v');
  // The pairs take 4 bytes for the first and 5 + 4 + 128 for the second, 141 in total, so the high
  // length byte is 0.
  EXPECT_EQ(b.substr(16, 8), Bytes({1, 4, 1, 2, 0, static_cast<int>(pairs.size()), 0, 0}));
  // The begin record takes 16 bytes and the parameter header 8, so the pairs start at 24.
  size_t at = 24;
  EXPECT_EQ(b.substr(at, pairs.size()), pairs);
  at += pairs.size();
  EXPECT_EQ(b.substr(at, 8), Bytes({1, 4, 1, 2, 0, 0, 0, 0}));  // end of parameters
  at += 8;
  // Body in stdin records of at most 1500 bytes, then the empty one.
  EXPECT_EQ(b.substr(at, 8), Bytes({1, 5, 1, 2, 1500 >> 8, 1500 & 0xFF, 0, 0}));
  at += 8 + 1500;
  // A body of 1501 bytes is one more than a record takes, so a second record carries the single
  // byte left.
  EXPECT_EQ(b.substr(at, 9), Bytes({1, 5, 1, 2, 0, 1, 0, 0}) + "x");
  at += 9;
  // Reading to the end of the string also proves that nothing follows the empty stdin record.
  EXPECT_EQ(b.substr(at), Bytes({1, 5, 1, 2, 0, 0, 0, 0}));

  // Parameters past what one record holds are dropped from the end.
  gw::CgiParams many(40, {"NAME", std::string(2000, 'y')});
  gw::FcgiRequest big = gw::FcgiRequestRecords(1, many, "");
  // One pair takes 1 + 4 bytes of lengths, 4 of name and 2000 of value, 2009 in all. 32 pairs make
  // 64288 bytes, while a 33rd would bring 66297, more than a two-byte length can express.
  EXPECT_EQ(big.paramsKept, 32u);
  EXPECT_STREQ(gw::FcgiTypeName(6), "FCGI_STDOUT");
  EXPECT_STREQ(gw::FcgiTypeName(200), "unknown");
}

TEST(FastCGIRecords, ReaderTakesAnySplitAndDropsOtherRecords) {
  // Between the two halves of the reply stand records for another request and of another type. The
  // empty stdout record closes that stream but not the request, which ends with the end record.
  // The bytes after it belong to the caller.
  const std::string stream = WorkerRecord(FcgiType::kStderr, 7, "warning", 1) +
                             WorkerRecord(FcgiType::kStdout, 7, "Content-type: text/html\r\n\r\n", 5) +
                             WorkerRecord(FcgiType::kStdout, 8, "other request") +
                             WorkerRecord(FcgiType::kGetValuesResult, 0, "x") +
                             WorkerRecord(FcgiType::kStdout, 7, "hello", 3) + WorkerRecord(FcgiType::kStdout, 7, "") +
                             WorkerRecord(FcgiType::kEndRequest, 7, std::string(8, '\0')) + "after";
  // The sizes make cuts fall inside headers, contents and padding; 8 is exactly one header.
  for (size_t piece : {stream.size(), size_t{1}, size_t{3}, size_t{8}, size_t{13}}) {
    FcgiReader r(7);
    size_t at = 0;
    FcgiReader::Status st = FcgiReader::Status::kMore;
    while (st == FcgiReader::Status::kMore && at < stream.size()) {
      size_t used = 0;
      size_t n = std::min(piece, stream.size() - at);
      st = r.Feed(stream.data() + at, n, &used);
      at += used;
      if (st == FcgiReader::Status::kMore) {
        // While the reader asks for more it has taken the whole piece, so a caller need not keep
        // any bytes for the next call.
        EXPECT_EQ(used, n);
      }
    }
    EXPECT_EQ(st, FcgiReader::Status::kEnd) << piece;
    EXPECT_EQ(r.output, "Content-type: text/html\r\n\r\nhello") << piece;
    // The 7 letters of the warning are counted, while its padding byte is not.
    EXPECT_EQ(r.stderrBytes, 7u);
    // At the end of the request the reader stops inside the piece and reports how far it got, so
    // the rest of the stream stays usable.
    EXPECT_EQ(stream.substr(at), "after") << piece;
  }
}

TEST(FastCGIRecords, ReaderRefusesBadRecords) {
  // The size limit covers content and padding together: 0xF000 is 61440 and passes alone, but one
  // byte of padding puts it over. These refusals come from the header, as no content follows it.
  struct Case {
    std::string bytes;
    FcgiReader::Status want;
  } cases[] = {
      {Bytes({2, 6, 0, 1, 0, 0, 0, 0}), FcgiReader::Status::kBadVersion},
      {Bytes({1, 6, 0, 1, 0xF0, 0x00, 1, 0}), FcgiReader::Status::kTooLarge},  // 61440 + 1 padding
      {Bytes({1, 6, 0, 1, 0xFF, 0xFF, 0, 0}), FcgiReader::Status::kTooLarge},
      {Bytes({1, 6, 0, 1, 0, 5, 0, 0}) + "ab", FcgiReader::Status::kMore},  // cut mid-record
  };
  for (const auto& c : cases) {
    FcgiReader r(1);
    size_t used = 0;
    EXPECT_EQ(r.Feed(c.bytes.data(), c.bytes.size(), &used), c.want);
    // An error stays: later bytes change nothing.
    if (c.want != FcgiReader::Status::kMore) {
      // These bytes are a well-formed header for an end record of request 1. The length is passed
      // explicitly because the text holds zeros.
      EXPECT_EQ(r.Feed("\1\3\0\1\0\0\0\0", 8, &used), c.want);
      EXPECT_EQ(used, 0u);
    } else {
      // Two of five content bytes have arrived. InRecord lets a caller tell a connection cut here
      // from one that closed between records.
      EXPECT_TRUE(r.InRecord());
    }
  }
  // The largest accepted record.
  FcgiReader r(1);
  // 61185 bytes of content and 255 of padding add up to exactly 61440, the edge of what is
  // accepted.
  std::string rec = WorkerRecord(FcgiType::kStdout, 1, std::string(61440 - 255, 'z'), 255);
  size_t used = 0;
  EXPECT_EQ(r.Feed(rec.data(), rec.size(), &used), FcgiReader::Status::kMore);
  EXPECT_EQ(r.output.size(), 61440u - 255);
}

TEST(ScriptOutput, StatusHeadersAndBody) {
  // The Status line is found in any case, accepts bare line feeds and is taken out of the headers.
  // Output whose first line does not look like a header is body as a whole, even with a colon in
  // it, because of the space in the name. Headers that do not end, or run to 5000 bytes, are
  // refused.
  struct Case {
    std::string out;
    bool ok;
    std::string status, headers, body;
  } cases[] = {
      {"Status: 302 Found\r\nLocation: /x\r\nContent-type: text/html\r\n\r\nmoved", true, "302 Found",
       "Location: /x\r\nContent-type: text/html\r\n\r\n", "moved"},
      {"status:   404 Gone\nX-A: 1\n\nbody\n", true, "404 Gone", "X-A: 1\n\n", "body\n"},
      {"Content-type: text/plain\r\n\r\n", true, "200 OK", "Content-type: text/plain\r\n\r\n", ""},
      {"just text: no headers here\r\n", true, "200 OK", "", "just text: no headers here\r\n"},
      {"<html>plain</html>", true, "200 OK", "", "<html>plain</html>"},
      {"Status: 200 OK\r\n", true, "200 OK", "", ""},
      {"Status: 500 Bad\x01tail\r\nrest", true, "500 Bad", "", "rest"},
      {"X-Header: but no empty line\r\nmore", false, "200 OK", "", ""},
      {"X-Big: " + std::string(5000, 'b') + "\r\n\r\nbody", false, "200 OK", "", ""},
      {"", true, "200 OK", "", ""},
  };
  for (const auto& c : cases) {
    gw::ScriptOutput so = gw::ParseScriptOutput(c.out);
    EXPECT_EQ(so.ok, c.ok) << c.out.substr(0, 40);
    // For refused output just the flag counts, so the other fields of those rows are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(so.status, c.status) << c.out;
    EXPECT_EQ(so.headers, c.headers) << c.out;
    EXPECT_EQ(so.body, c.body) << c.out;
  }
  // A status line is cut at 250 characters.
  EXPECT_EQ(gw::ParseScriptOutput("Status: " + std::string(300, '2') + "\r\n").status.size(), 250u);
}

}  // namespace
