// String helpers, wildcard matching, phone numbers and host texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/address_util.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/util/wildcard.h"
#include "files_fixture.h"

namespace {

// Checks the small text helpers of core: wildcard matching, phone number handling, host and period
// parsing, escaping, and searching and trimming. Most tests run a table of inputs through one
// helper and print the input on failure. Many helpers change their argument in place or return a
// pointer into it, so the tests use writable copies and compare what is left. Only the host test
// needs the file fixture, because local host names take their port from the INI file.
TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"44*", "44123", true},
      {"*23", "44123", true},
      {"*4", "44", false},  // the first 4 is taken; no backtracking to the second
      {"?", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"4?1*", "44123", true},
      {"4?1", "44123", false},
      {"SMPP*", "smpp - host", true},  // case is ignored
      {"*HOST", "smpp - host", true},
      {"a*b*c", "aXbYc", true},
      {"a*c", "abcabc", false},  // first "c" is at index 2, text goes on
      {"*?", "abc", false},      // the run after '*' is empty: '?' takes 'a'
      {"abc*", "ab", false},
      {"ab**", "ab", true},
      {"+44*", "+447700", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(WildcardMatch, LongAdversarialInputIsLinearNotExponential) {
  // A backtracking matcher takes exponential time on this; ours is bounded.
  std::string pattern;
  // The text holds no b, so the match must fail. A backtracking matcher would find that out only
  // after trying the ways to spread thirty stars over 5000 letters.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  std::string text(5000, 'a');
  EXPECT_FALSE(core::WildcardMatch(pattern.c_str(), text.c_str()));
}

TEST(WildcardMatch, ListOfPatterns) {
  // Blanks after a comma do not belong to the next pattern, however many there are. An empty list
  // matches nothing.
  EXPECT_TRUE(core::MatchWildcardList("33*, 44*", "44123"));
  EXPECT_TRUE(core::MatchWildcardList("33*,   44*", "44123"));
  EXPECT_FALSE(core::MatchWildcardList("33*, 45*", "44123"));
  EXPECT_FALSE(core::MatchWildcardList("", "44123"));
}

TEST(PhoneNumbers, CleanPhoneNumberTable) {
  struct Case {
    const char* in;
    const char* out;
    const char* port;
  } cases[] = {
      {"+1 (555) 123-4567", "+15551234567", ""},
      {"15551234567:8080", "15551234567", "8080"},
      {"+44:7700:9000", "+447700", "9000"},  // cut at the last ':'
      {"abc", "", ""},
      {"++44", "+44", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // The number is rewritten in place. "+44:7700:9000" loses ":9000" to the port first, and the
    // colon left inside is then dropped like other punctuation.
    std::string number = c.in, port;
    core::CleanPhoneNumber(number, &port, false);
    EXPECT_EQ(number, c.out) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
  std::string number = "1:2", port = "keep";
  core::CleanPhoneNumber(number, &port, false);
  EXPECT_EQ(port, "keep");  // only an empty port is filled
  // A caller that does not want the port may pass null.
  core::CleanPhoneNumber(number, nullptr, false);
}

TEST(PhoneNumbers, AllowAlphaRecipLeavesNumbersAlone) {
  std::string number = "Alice-01";
  // With the last argument true, letters and the dash stay; with false "abc" comes out empty.
  core::CleanPhoneNumber(number, nullptr, true);
  EXPECT_EQ(number, "Alice-01");
}

TEST(PhoneNumbers, PrefixConversionFirstMatchingRuleOnly) {
  // Order matters in the rules. "0044123" matches "00:+" first and becomes "+44123", and the
  // second rule is not tried on the result. With "0:+44" in front it would become "+44044123".
  struct Case {
    const char* number;
    const char* rules;
    const char* out;
  } cases[] = {
      {"0044123", "00:+, 0:+44", "+44123"},
      {"0123", "00:+, 0:+44", "+44123"},
      {"123", "00:+, 0:+44", "123"},
      {"ab12", "AB:x", "x12"},         // case is ignored
      {"0123", "bogus, 0:9", "9123"},  // entries without ':' are skipped
      {"", "0:1", ""},
      {"0123", "", "0123"},
  };
  for (const Case& c : cases) {
    std::string number = c.number;
    core::ApplyPrefixConversion(number, c.rules);
    EXPECT_EQ(number, c.out) << c.number << " with " << c.rules;
  }
}

class HostTest : public FilesTest {};

TEST_F(HostTest, ParseHostAndPort) {
  // WebPort=0 does not count as a port, so the local name falls back to 8800; the last argument
  // picks WebPortSSL instead.
  Ini("[KORVEL]\nWebPort=0\nWebPortSSL=443\n");
  std::string host;
  unsigned port = 1;
  core::ParseHostAndPort("OrvoSMSLocal", host, port, false);
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 8800u);
  core::ParseHostAndPort("orvosmslocal", host, port, true);
  EXPECT_EQ(port, 443u);
  // For another host without a port in the text, the caller's value stays, so port must hold the
  // default before the call.
  port = 25;
  core::ParseHostAndPort("mail.example.com", host, port, false);
  EXPECT_EQ(host, "mail.example.com");
  EXPECT_EQ(port, 25u);
  core::ParseHostAndPort("mail.example.com:2525", host, port, false);
  EXPECT_EQ(host, "mail.example.com");
  EXPECT_EQ(port, 2525u);
}

TEST(HostFromURL, Table) {
  // The scheme is matched in either case and dropped, while the host keeps its own case and its
  // port. A slash or a backslash ends it.
  EXPECT_EQ(core::GetHostFromURL("http://Example.com:8080/path"), "Example.com:8080");
  EXPECT_EQ(core::GetHostFromURL("HTTPS://example.com\\x"), "example.com");
  EXPECT_EQ(core::GetHostFromURL("example.com"), "example.com");
}

TEST(ValidityPeriod, Table) {
  // Number and unit are both required, and zero is refused. Units are not carried over: "90m"
  // stays 90 minutes and does not become one hour and thirty.
  struct Case {
    const char* text;
    bool ok;
    unsigned d, h, m;
  } cases[] = {
      {"2d", true, 2, 0, 0},  {"90m", true, 0, 0, 90}, {" 12H", true, 0, 12, 0}, {"0h", false, 0, 0, 0},
      {"12", false, 0, 0, 0}, {"5x", false, 0, 0, 0},  {"d", false, 0, 0, 0},    {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 9 shows that a refused text sets the three values to 0 instead of leaving them
    // alone.
    unsigned d = 9, h = 9, m = 9;
    EXPECT_EQ(core::ParseValidityPeriod(c.text, d, h, m), c.ok) << c.text;
    EXPECT_EQ(d, c.d) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
  }
}

TEST(Escapes, CRLFRoundTrip) {
  std::string text = "one\r\ntwo\nthree\r";
  std::string escaped = text;
  core::EscapeCRLF(escaped);
  EXPECT_EQ(escaped, "one\\r\\ntwo\\nthree\\r");
  core::UnescapeCRLF(escaped.data());
  // Unescaping shortens the text in place, from 19 characters to 15, but the string object keeps
  // its old size. Going through c_str() stops at the new end.
  EXPECT_EQ(std::string(escaped.c_str()), text);
}

TEST(Escapes, QueueDataKeepsEveryBackslashAndLineBreak) {
  // The path holds a backslash before n and before r, so escaping line breaks alone would bring it
  // back with real ones. The backslash itself has to be escaped too.
  const char* texts[] = {"C:\\new\\readme", "a\\r\\nb", "line1\r\nline2", "ends with \\", "\\\\", "plain"};
  for (const char* t : texts) {
    std::string escaped = core::EscapeQueueData(t);
    EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos) << t;
    std::string back = escaped;
    core::UnescapeQueueData(back.data());
    EXPECT_EQ(std::string(back.c_str()), t);
  }
  // Every other byte stays (the loader ends Data only at CR, LF or NUL);
  // NUL, which no value can hold, is left out and said so.
  EXPECT_EQ(core::EscapeQueueData("tab\there\x01\x1A"), "tab\there\x01\x1A");
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(core::EscapeQueueData(std::string_view("a\0b", 3)), "ab");
  EXPECT_TRUE(core::QueueDataDropsBytes(std::string_view("a\0b", 3)));
  EXPECT_FALSE(core::QueueDataDropsBytes("a\tb"));
}

TEST(StringHelpers, SearchingAndTrimming) {
  // The result points into the searched text, so the comparison sees everything from the match to
  // the end, in its original case.
  EXPECT_STREQ(core::FindStringNoCase("Content-Type: x", "content-type"), "Content-Type: x");
  EXPECT_STREQ(core::FindAfterStringNoCase("Host: a", "HOST:"), " a");
  EXPECT_EQ(core::FindStringNoCase("abc", "x"), nullptr);
  // The first character in either case, a later place after a near miss,
  // a word that starts with no letter, a match at the very end.
  EXPECT_STREQ(core::FindStringNoCase("multipart MULTIPART/Form-Data", "multipart/form-data"), "MULTIPART/Form-Data");
  EXPECT_STREQ(core::FindStringNoCase("a-b -B-c", "-b-c"), "-B-c");
  EXPECT_STREQ(core::FindStringNoCase("xxZ", "z"), "Z");
  EXPECT_EQ(core::FindStringNoCase("xxZ", "zz"), nullptr);
  // "@@" words are only found at "@@" marks; a longer run counts as its last two.
  EXPECT_STREQ(core::FindStringNoCase("x@@@@name@@", "@@NAME@@"), "@@name@@");
  EXPECT_EQ(core::FindStringNoCase("@name@@", "@@name@@"), nullptr);

  char buf[32] = "  value \t\r\n";
  core::TrimTrailingWhitespace(buf);
  // Trimming cuts the buffer in place, while SkipBlanks only returns a later start and leaves the
  // leading blanks there.
  EXPECT_STREQ(core::SkipBlanks(buf), "value");
  char line[] = "key=v\tmore";
  core::TruncateAtControlChar(line);
  EXPECT_STREQ(line, "key=v");
  // The three pairs come off from the outside in: angle brackets, double quotes, single quotes. A
  // pair that does not match, as below, is left as it is.
  char quoted[] = "<\"'x'\">";
  core::StripQuotes(quoted);
  EXPECT_STREQ(quoted, "x");
  char mismatched[] = "\"x'";
  core::StripQuotes(mismatched);
  EXPECT_STREQ(mismatched, "\"x'");
}

TEST(StringHelpers, BoundedAppendNeverOverruns) {
  char buf[8] = "abc";
  // Eight bytes hold seven characters and the NUL, so only "defg" still fits after "abc". The next
  // append finds no room and changes nothing.
  core::AppendStringBounded(buf, "defghijk", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  core::AppendStringBounded(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
}

TEST(StringHelpers, ListsAndHexDigits) {
  EXPECT_TRUE(core::IsInCommaList("Bob", "alice, bob,carol"));
  // A whole entry has to match, not just its beginning.
  EXPECT_FALSE(core::IsInCommaList("bo", "alice, bob"));
  // The literal adds a second NUL, which ends the list. a and b are separate arrays, so they are
  // equal by content and not by address.
  const char a[] = "x\0y\0";
  const char b[] = "x\0y\0";
  const char c[] = "x\0y\0z\0";
  EXPECT_TRUE(core::CompareStringLists(a, b));
  // All entries of a are in c, but c goes on with z, so the lists differ.
  EXPECT_FALSE(core::CompareStringLists(a, c));
  EXPECT_TRUE(core::CompareStringLists(nullptr, nullptr));
  EXPECT_FALSE(core::CompareStringLists(a, nullptr));
  EXPECT_EQ(core::HexDigitValue('f'), 15);
  // A character that is no hex digit gives 0, the same as '0', so the caller has to check the
  // character first if the difference matters.
  EXPECT_EQ(core::HexDigitValue('G'), 0);
  EXPECT_EQ(core::HexDigitChar(11), 'B');
  EXPECT_EQ(core::HexDigitChar(16), '0');
}

}  // namespace
