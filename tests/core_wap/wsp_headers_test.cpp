// WSP header encoding of header lines: the vectors of every header kind as
// one table, the line rules, dates as GMT whatever the host's zone, and the
// lenient HTTP date reader.
#include "core/wap/wsp_headers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Runs one header text through the encoder into a fresh buffer. The version decides the field
// code: the same Content-Range line starts with 90 at version 2 and with BE at version 3.
Octets Encode(const std::string& text, int version = 3) {
  WSPBytes out;
  EncodeWSPHeaders(text, out, version);
  return out;
}

// A realm of chosen length. With 29 letters the value is the scheme octet 80, the letters and a
// NUL, 31 octets. A single length octet holds at most 30, so the row expects the quote 1F and then
// the length 1F.
std::string Realm(size_t n) { return std::string(n, 'r'); }

}  // namespace

// Known values shrink to codes: Max-Age=3600 becomes 82 and the long integer 02 0E 10, as 3600 is
// 0x0E10, while 60 fits the short integer BC. In Content-Range the total 1234 is the uintvar 89 52
// (9 * 128 + 82), and the last position 499 is not written.
TEST(WSPHeaders, LinesAndTheirBytes) {
  struct {
    std::string line;
    int version;
    // Empty means that the whole line is dropped, field code included. A line without a colon is
    // tried as raw hex: AF84 gives two octets, and the odd last digit of AF8 is dropped.
    Octets expected;
  } cases[] = {
      {"Cache-Control: Max-Age=3600", 3, Hex("88 04 82 02 0E 10")},
      {"Cache-Control: max-age=60", 3, Hex("88 02 82 BC")},
      {"Cache-Control: no-cache", 3, Hex("88 80")},
      {"Cache-Control: Must-revalidate", 3, Hex("88 89")},
      {"Cache-Control: foo", 3, {}},
      {"Push-Flag: 1", 3, Hex("B4 81")},
      {"X-WAP-Application-ID: x-wap-application:mms.ua", 3, Hex("AF 84")},
      {"X-WAP-Application-ID: 0x8002", 3, Hex("AF 02 80 02")},
      {"X-WAP-Application-ID: 0x0", 3, Hex("AF 00")},
      {"X-WAP-Application-ID: 0", 3, Hex("AF 30 00")},
      {"X-WAP-Application-ID: X-WAP-Application:EMN.ua", 3, Hex("AF 89")},
      {"X-WAP-Application-ID: com.example.app", 3, Cat({Hex("AF"), Bytes("com.example.app"), Hex("00")})},
      {"Content-Range: bytes 0-499/1234", 3, Hex("BE 03 00 89 52")},
      {"Content-Range: bytes 500-999/*", 3, Hex("BE 03 83 74 80")},
      {"Content-Range: bytes 0-499/1234", 2, Hex("90 03 00 89 52")},
      {"Content-Range: bytes x-1/2", 3, {}},
      {"Accept-ranges: bytes", 3, Hex("84 81")},
      {"Accept-ranges: none", 3, {}},
      {"WWW-Authenticate: Basic realm=\"abc\"", 3, Hex("AD 05 80 61 62 63 00")},
      {"Proxy-Authenticate: Basic Realm='" + Realm(29) + "'", 3,
       Cat({Hex("A0 1F 1F 80"), Bytes(Realm(29)), Hex("00")})},
      {"WWW-Authenticate: Digest x", 3, {}},
      {"Pragma: No-Cache", 3, Hex("9F 80")},
      {"Pragma: other", 3, {}},
      {"Location: http://a/", 3, Cat({Hex("9C"), Bytes("http://a/"), Hex("00")})},
      {"X-Wap-Initiator-URI: http://i/", 3, Cat({Hex("B1"), Bytes("http://i/"), Hex("00")})},
      {"Set-Cookie: a=b", 3, Cat({Bytes("Set-Cookie"), Hex("00"), Bytes("a=b"), Hex("00")})},
      {"Content-Type: text/plain", 3, {}},
      {"X-Foo: bar", 3, Cat({Bytes("X-Foo"), Hex("00"), Bytes("bar"), Hex("00")})},
      {"Other:  value", 3, Cat({Bytes("Other"), Hex("00"), Bytes("value"), Hex("00")})},
      {"no colon here", 3, {}},
      {"AF84", 3, Hex("AF 84")},
      {"AF8", 3, Hex("AF")},
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", 3, Hex("92 04 2E BC 98 A1")},
      {"Expires: Sunday, 06-Nov-94 08:49:37 GMT", 3, Hex("94 04 2E BC 98 A1")},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.line, c.version), c.expected) << c.line;
}

TEST(WSPHeaders, LineSeparatorsAndBlanks) {
  Octets flagPragma = Cat({Hex("B4 81 9F 80"), Bytes("X-A"), Hex("00"), Bytes("b"), Hex("00")});
  EXPECT_EQ(Encode("  Push-Flag: 1\r\n\r\n\tPragma: no-cache\nX-A: b"), flagPragma);
  EXPECT_EQ(Encode("Push-Flag: 1\nPragma: no-cache\r\nX-A: b\n\n"), flagPragma);
  EXPECT_EQ(Encode("Push-Flag: 1\rPragma: no-cache\rX-A: b"), Hex("B4 81")) << "CR alone ends the text";
  EXPECT_EQ(Encode(""), Octets{});
  EXPECT_EQ(Encode("\r\n \n"), Octets{});
}

TEST(WSPHeaders, DatesAreGMTWhateverTheHostZone) {
  const char* old = getenv("TZ");
  // Copied, because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  Octets results[2];
  const char* zones[] = {"UTC", "America/New_York"};
  for (int i = 0; i < 2; ++i) {
    setenv("TZ", zones[i], 1);
    // Makes the C library take up the new zone. New York is five hours behind in the November date
    // and four in the July one, so a local-time conversion would show in either.
    tzset();
    results[i] = Encode("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-modified: 1 Jul 2020 12:00:00 GMT");
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // 1 Jul 2020 12:00:00 UTC is 1593604800 = 0x5EFC7AC0.
  EXPECT_EQ(results[0], Hex("92 04 2E BC 98 A1 9D 04 5E FC 7A C0"));
  EXPECT_EQ(results[1], results[0]);
}

// What cannot be read falls back instead of failing: an empty text gives 1 January 1980, and
// 24:60:61, out of range in each part, gives 0:0:0. Two-digit years land in either century, 94 as
// 1994 and 07 as 2007.
TEST(WSPHeaders, HTTPDateReader) {
  struct {
    const char* text;
    unsigned y, mo, d, h, mi, s;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
      {"1 Jan 1970", 1980, 2, 2, 0, 0, 0},
      {"5 Mar 07 1:2:3", 2007, 3, 5, 1, 2, 3},
      {"", 1980, 1, 1, 0, 0, 0},
      {"Sun Nov  6 08:49:37 1994", 1980, 1, 6, 0, 0, 0},
      {"29 feb 2004 24:60:61", 2004, 2, 29, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SystemTime t = ParseHTTPDate(c.text);
    EXPECT_EQ((std::vector<unsigned>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<unsigned>{c.y, c.mo, c.d, c.h, c.mi, c.s}))
        << c.text;
  }
  // An impossible date gives the current UTC time.
  ClockSetWallOverride([] { return int64_t{1593604800} * 1000; });
  SystemTime now = ParseHTTPDate("31 Feb 2005");
  // The override outlives the test unless it is cleared, and later tests would then see the frozen
  // clock.
  ClockSetWallOverride(nullptr);
  EXPECT_EQ((std::vector<unsigned>{now.year, now.month, now.day, now.hour}), (std::vector<unsigned>{2020, 7, 1, 12}));
}
