// Request parameters and headers looked up in a raw request.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/request_params.h"

using namespace core;

namespace {

using Lookup = int (*)(char*, const char*, char*, size_t);

// One lookup and the exact outcome it must have. fn lets GetRequestParameter and ParsePostValue
// share one table because both have the Lookup signature. A row whose result is 0 also expects ""
// as its value, so a miss has to clear the caller's buffer as well as report itself.
struct Case {
  const char* what;
  Lookup fn;
  std::string request;
  const char* name;
  int result;
  const char* value;
};

// Holds both encodings of interest: %2B decodes to a plus sign, giving +4477, while the bare + in
// Hello+World decodes to a blank.
const std::string kGet = "GET /?PhoneNumber=%2B4477&Text=Hello+World HTTP/1.1\r\nHost: x\r\n\r\n";

// Several rows use near-identical requests to set the two lookups apart. For "Text=&x=1"
// GetRequestParameter returns 1 with an empty value, but ParsePostValue returns 0. For a body of
// "Text=two words" the first keeps the blank and the second stops at "two".
TEST(RequestParams, LookupsByName) {
  const Case cases[] = {
      {"decoded +", GetRequestParameter, kGet, "Text", 1, "Hello World"},
      {"decoded %", GetRequestParameter, kGet, "phonenumber", 1, "+4477"},
      {"header lines are not searched", GetRequestParameter, "GET / HTTP/1.1\r\nText=x\r\n\r\n", "Text", 0, ""},
      {"boundary in body", GetRequestParameter, "POST / HTTP/1.1\r\n\r\nSubmitUser=a&User=b", "User", 1, "b"},
      {"empty but present", GetRequestParameter, "GET /?Text=&x=1 HTTP/1.1\r\n\r\n", "Text", 1, ""},
      {"bad escape kept", GetRequestParameter, "GET /?Text=%4z HTTP/1.1\r\n\r\n", "Text", 1, "%4z"},
      {"path boundary", GetRequestParameter, "GET /User=abc HTTP/1.1\r\n\r\n", "User", 1, "abc"},
      {"not inside a name", GetRequestParameter, "GET /?XUser=abc HTTP/1.1\r\n\r\n", "User", 0, ""},
      {"request line first", GetRequestParameter, "GET /?a=1 HTTP/1.1\r\n\r\na=2", "a", 1, "1"},
      {"blanks kept in body", GetRequestParameter, "POST / HTTP/1.1\r\n\r\nText=two words&x=1", "Text", 1,
       "two words"},
      {"trailing line end trimmed", GetRequestParameter, "POST / HTTP/1.1\r\n\r\nText=end\r\n", "Text", 1, "end"},
      {"post: boundary", ParsePostValue, "POST / HTTP/1.1\r\n\r\nSubmitUser=a&User=b", "User", 1, "b"},
      {"post: empty is absent", ParsePostValue, "POST / HTTP/1.1\r\n\r\nText=&x=1", "Text", 0, ""},
      {"post: ends at blank", ParsePostValue, "POST / HTTP/1.1\r\n\r\nText=two words", "Text", 1, "two"},
      {"post: body only", ParsePostValue, "GET /?User=a HTTP/1.1\r\n\r\n", "User", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookups take a writable char*, so each row runs on its own copy, which can then be
    // compared with the untouched original.
    std::string req = c.request;
    // Starting from "junk" makes a lookup that returns 0 without writing to the buffer fail the
    // comparison with "".
    char value[64] = "junk";
    EXPECT_EQ(c.fn(req.data(), c.name, value, sizeof value), c.result);
    EXPECT_STREQ(value, c.value);
    EXPECT_EQ(req, c.request);  // the request is left as it was
  }
}

TEST(RequestParams, ValuesAreCutToTheRoom) {
  std::string req = "GET /?Text=abcdefghij HTTP/1.1\r\n\r\n";
  // Five bytes leave room for four characters and the NUL. The result is still 1, so the return
  // value does not tell a caller that the text was cut.
  char value[5];
  EXPECT_EQ(GetRequestParameter(req.data(), "Text", value, sizeof value), 1);
  EXPECT_STREQ(value, "abcd");
}

TEST(RequestParams, NthOccurrencesAndNames) {
  // Four parameters count as To, two in the query and two in the body; XTo must not be taken for
  // one of them.
  std::string req = "GET /?To=1&To=2 HTTP/1.1\r\nHost: x\r\n\r\nTo=3&XTo=9&To=4";
  // Occurrences 0 and 1 both give the first value. Counting then runs on from the query into the
  // body, so occurrence 3 is the body's To=3.
  const char* expect[] = {"1", "1", "2", "3", "4"};
  for (int n = 0; n <= 4; ++n) {
    char v[16];
    ASSERT_EQ(GetRequestParameterN(req.data(), "To", n, v, sizeof v), 1) << n;
    EXPECT_STREQ(v, expect[n]);
  }
  char v[16];
  EXPECT_EQ(GetRequestParameterN(req.data(), "To", 5, v, sizeof v), 0);
  // This lookup counts within the body alone: its second To is 4, where GetRequestParameterN gives
  // 2 for the same number.
  ASSERT_EQ(ParsePostValueMulti(req.data(), "To", 2, v, sizeof v), 1);
  EXPECT_STREQ(v, "4");

  // The name lookup matches a prefix at the start of a name. MySMPPOption_c only contains it
  // further in, so there is no third match.
  std::string opts = "GET /?SMPPOption_a=1&SMPPOption_b=2&MySMPPOption_c=3 HTTP/1.1\r\n\r\n";
  char name[32];
  ASSERT_EQ(GetRequestParameterName(opts.data(), "SMPPOption_", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "SMPPOption_a");
  ASSERT_EQ(GetRequestParameterName(opts.data(), "SMPPOption_", 2, name, sizeof name), 1);
  EXPECT_STREQ(name, "SMPPOption_b");
  EXPECT_EQ(GetRequestParameterName(opts.data(), "SMPPOption_", 3, name, sizeof name), 0);
}

// The credentials split at the first colon, so the password keeps any later one: "user:pa:ss"
// gives "user" and "pa:ss". Without a colon the whole text is the user and the password is empty.
// The scheme matches as "basic" or "Basic".
TEST(RequestParams, Headers) {
  // "user:pa:ss" and "justuser" in base64.
  std::string two = "GET / HTTP/1.1\r\nAuthorization: basic dXNlcjpwYTpzcw==\r\n\r\n";
  std::string one = "GET / HTTP/1.1\r\nAuthorization: Basic anVzdHVzZXI=\r\n\r\n";
  std::string other = "GET / HTTP/1.1\r\nAuthorization: Digest dXNlcjpwYTpzcw==\r\n\r\n";
  char user[64], pass[64];
  GetBasicAuthCredentials(two.c_str(), user, sizeof user, pass, sizeof pass);
  EXPECT_STREQ(user, "user");
  EXPECT_STREQ(pass, "pa:ss");
  GetBasicAuthCredentials(one.c_str(), user, sizeof user, pass, sizeof pass);
  EXPECT_STREQ(user, "justuser");
  EXPECT_STREQ(pass, "");
  // The buffer still holds "justuser" from the call before, so the empty result shows that a
  // scheme other than Basic clears it.
  GetBasicAuthCredentials(other.c_str(), user, sizeof user, pass, sizeof pass);
  EXPECT_STREQ(user, "");

  // The host value ends at its first blank, while the agent value keeps its blanks and is cut from
  // 215 characters to 100.
  std::string req = "GET / HTTP/1.1\r\nHost: host:8800 more\r\nUser-Agent: Nokia 6230/1.0 " + std::string(200, 'x') +
                    "\r\n\r\nX-Body: 1";
  char host[101], agent[101];
  GetHostHeader(req.c_str(), host);
  EXPECT_STREQ(host, "host:8800");
  GetUserAgentHeader(req.c_str(), agent);
  EXPECT_EQ(std::string(agent).substr(0, 20), "Nokia 6230/1.0 xxxxx");
  EXPECT_EQ(std::string(agent).size(), 100u);
  // This search goes past the blank line into the body, ignores case and returns the position
  // right after the name, with the blank still in front of the value. "more" stands in the middle
  // of a line and is not found.
  const char* at = FindHeaderAtLineStart(req.c_str(), "x-body:");
  ASSERT_NE(at, nullptr);
  EXPECT_STREQ(at, " 1");
  EXPECT_EQ(FindHeaderAtLineStart(req.c_str(), "more"), nullptr);
}

// Every lookup of a RequestParamScope's table answers as the scan does: a
// table of requests against a list of names, prefixes and occurrences.
std::string AllAnswers(char* r) {
  // Besides plain names the list has some that hold a separator, an '=', an escape or nothing,
  // where a table and a scan could easily part ways.
  static const char* const kNames[] = {"User", "user", "To", "Text", "a", "a/b", "x=y", "%55ser", "SMPPOption_",
                                       "B", "HTTP/1.1", "GET /?a", ""};
  std::string out;
  char value[64];
  for (const char* name : kNames) {
    for (int n = 0; n <= 3; ++n) {
      // The buffer starts uninitialised and its content becomes part of the answer, so a fixed
      // text keeps two runs comparable.
      std::snprintf(value, sizeof value, "junk");
      out += std::to_string(GetRequestParameterN(r, name, n, value, sizeof value)) + value + "|";
      out += std::to_string(ParsePostValueMulti(r, name, n, value, sizeof value)) + value + "|";
      out += std::to_string(GetRequestParameterName(r, name, n, value, sizeof value)) + value + "\n";
    }
  }
  return out;
}

TEST(RequestParams, TableAnswersAsTheScan) {
  const std::string requests[] = {
      kGet,
      "GET /?User=a&user=b&USER=c HTTP/1.1\r\nUser=h\r\n\r\nUser=d&User=e",  // repeated names, any case
      "GET /?%55ser=enc&User=plain HTTP/1.1\r\n\r\n",                       // encoded names stay as written
      "GET /a/b=1/User=2\\To=3?To=4 HTTP/1.1\r\n\r\nx/To=5&To=6?To=7",        // boundaries of each zone
      "GET /?Text=a/User=inside&x=y=z&a/b=c HTTP/1.0\r\n\r\n",               // names in values, '=' in names
      "POST / HTTP/1.1\r\n\r\nText=two words&B=&To= 1 &SMPPOption_q",       // blanks, empty, no '='
      "POST / HTTP/1.1\r\nX: 1\n\rText=cr repair&To=8",                      // the lone-CR body start
      "GET /?To=1 HTTP/1.1",                                                  // no header block
      "GET /?" + std::string(5000, '&') + "To=many&User=u HTTP/1.1\r\n\r\n",  // past the table's size
      "",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 80));
    std::string scanned = request;
    std::string tabled = request;
    // Worked out before the scope exists, so these answers come from the scan.
    std::string expected = AllAnswers(scanned.data());
    // The scope must end with each pass: a scope opened inside another is a no-op, and the next
    // request would get no table of its own.
    RequestParamScope scope(tabled.data());
    EXPECT_EQ(AllAnswers(tabled.data()), expected);
    EXPECT_EQ(tabled, scanned);  // the same in-place repair, if any
  }
}

TEST(RequestParams, TableIsForgottenWhenTheRequestChanges) {
  std::string req = "GET /?To=1 HTTP/1.1\r\n\r\n";
  char v[16];
  RequestParamScope scope(req.data());
  ASSERT_EQ(GetRequestParameter(req.data(), "To", v, sizeof v), 1);
  EXPECT_STREQ(v, "1");
  // The edit below swaps four characters for four in place, so the text keeps its address and
  // length. Forget has to be called for such a change, or lookups could still answer from the
  // table built for the old text.
  RequestParamScope::Forget();
  req.replace(req.find("To=1"), 4, "Tx=1");
  EXPECT_EQ(GetRequestParameter(req.data(), "To", v, sizeof v), 0);
  {
    RequestParamScope inner(req.data());  // no-op inside a scope
  }
  std::string other = "GET /?To=2 HTTP/1.1\r\n\r\n";  // another text: scanned
  ASSERT_EQ(GetRequestParameter(other.data(), "To", v, sizeof v), 1);
  EXPECT_STREQ(v, "2");
}

}  // namespace
