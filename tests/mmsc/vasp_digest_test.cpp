// Digest login of a route against Python's hashlib as the peer that
// checks our answers (RFC 2617, POST, uri "/mm7"), the challenge parser on
// awkward texts, and the file's life: stored, counted, replaced, removed.
#include "mmsc/core/vasp_digest.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/mmsc/route_fixture.h"

namespace {

// name -> value of a header line's parameters (quoted values).
std::map<std::string, std::string> Params(const std::string& line) {
  std::map<std::string, std::string> out;
  // Matches quoted values alone, so a parameter written bare is missing from the map and reads as
  // empty.
  std::regex param(R"(([a-z]+)="([^"]*)\")");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), param); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

// The response Python's hashlib computes for the parameters of line.
std::string PythonResponse(const std::map<std::string, std::string>& p, const std::string& password) {
  // A missing parameter is passed as '' to keep the later arguments in their places; the script
  // then sees an empty qop and takes the short form.
  auto arg = [&p](const char* k) {
    auto it = p.find(k);
    return " '" + (it == p.end() ? std::string() : it->second) + "'";
  };
  // The shell expands the script from the environment, which spares its quotes and line ends any
  // escaping. DigestTest::SetUp has to have set VR_SCRIPT.
  return RunCommand("/usr/bin/python3 -c \"$VR_SCRIPT\"" + arg("username") + arg("realm") + " '" + password + "'" +
                    arg("nonce") + arg("uri") + arg("qop") + arg("nc") + arg("cnonce"));
}

// Sets up one route, "r", and the script that plays the checking peer. A test stores a challenge
// with SaveDigestChallenge, builds the answer with Header, and has Python work out the response
// from the parameters in that same line.
class DigestTest : public RouteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RouteTest::SetUp());
    Route("r", "Protocol=MM7\r\nServer=h/mm7\r\n");
    // With a qop the hash covers ha1, nonce, nc, cnonce, qop and ha2; without one, ha1, nonce and
    // ha2 alone.
    setenv("VR_SCRIPT",
           "import hashlib,sys\n"
           "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
           "u,r,pw,n,uri,qop,nc,cn=sys.argv[1:9]\n"
           "ha1=h(u+':'+r+':'+pw); ha2=h('POST:'+uri)\n"
           "print(h(':'.join([ha1,n,nc,cn,qop,ha2])) if qop else h(':'.join([ha1,n,ha2])),end='')\n",
           1);
  }
  // Under a challenge with qop each call uses up one count, so a test keeps the line it wants to
  // examine. The path "mm7" shows up as uri "/mm7".
  std::string Header() { return mmsc::BuildHTTPAuthorizationHeader("r", "u", "p", "mm7"); }
};

TEST_F(DigestTest, ResponsesMatchPythonAndCountUp) {
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, R"(Digest realm="mm7", qop="auth,auth-int", nonce="n1", opaque="o")"));
  for (int i = 1; i <= 10; ++i) {
    std::string line = Header();
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("Authorization: Digest ", 0), 0u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    auto p = Params(line);
    EXPECT_EQ(p["username"], "u");
    EXPECT_EQ(p["realm"], "mm7");
    EXPECT_EQ(p["nonce"], "n1");
    EXPECT_EQ(p["uri"], "/mm7");
    // The challenge offers auth and auth-int; the answer settles on auth.
    EXPECT_EQ(p["qop"], "auth");
    EXPECT_EQ(p["opaque"], "o");
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08d", i);
    EXPECT_EQ(p["nc"], nc);
    EXPECT_TRUE(std::regex_match(p["cnonce"], std::regex("[0-9a-f]{34}")));
    // The cnonce is taken from the line itself, so the check holds whatever value was drawn.
    EXPECT_EQ(p["response"], PythonResponse(p, "p"));
  }
  // A new challenge starts the count again.
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, R"(Digest realm="mm7", qop="auth", nonce="n2")"));
  EXPECT_EQ(Params(Header())["nc"], "00000001");
}

TEST_F(DigestTest, ProxyBareChallengeAndBasic) {
  // No file: Basic with u:p.
  EXPECT_EQ(Header(), "Authorization: Basic dTpw\r\n");
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import base64;print(base64.b64decode('dTpw').decode(),end='')\""), "u:p");

  // The second argument marks the challenge as a proxy's, which changes the name of the header
  // line.
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", true, R"(Digest realm="proxy", nonce="pn", qop="auth")"));
  std::string line = Header();
  EXPECT_EQ(line.rfind("Proxy-Authorization: Digest ", 0), 0u) << line;
  EXPECT_EQ(Params(line)["response"], PythonResponse(Params(line), "p"));

  // Realm and nonce only: no qop, nc or cnonce; opaque="" all the same.
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, R"(Digest realm=plain, nonce="pl")"));
  line = Header();
  EXPECT_EQ(line.rfind("Authorization: Digest ", 0), 0u) << line;
  EXPECT_EQ(line.find("qop="), std::string::npos);
  EXPECT_EQ(line.find("nc="), std::string::npos);
  EXPECT_EQ(line.find("cnonce="), std::string::npos);
  EXPECT_NE(line.find(", opaque=\"\"\r\n"), std::string::npos);
  EXPECT_EQ(Params(line)["response"], PythonResponse(Params(line), "p"));

  // A garbled file: Basic.
  WriteText(RouteFile("r", "DIGEST.INI"), "\x01\x02garbage[Digest\r\nrealm\r\n");
  EXPECT_EQ(Header(), "Authorization: Basic dTpw\r\n");
  // The quote inside the realm would end the quoted value early in the header, so a stored file is
  // checked again when it is read and not just when a challenge is saved.
  WriteText(RouteFile("r", "DIGEST.INI"), "[Digest]\r\nrealm=a\"b\r\nnonce=n\r\n");  // edited by hand
  EXPECT_EQ(Header(), "Authorization: Basic dTpw\r\n");
}

TEST_F(DigestTest, UnusableChallengesRemoveTheFile) {
  const char* refused[] = {
      "Digest",
      "Digest realm=",
      "Digest realm=\"r\"",
      "Digest nonce=\"n\"",
      "Basic realm=\"r\", nonce=\"n\"",
      "",
      "Digest realm=\"a\\\"b\", nonce=\"n\"",  // a backslash (the quote ends the value)
      "Digest realm=\"r\", nonce=\"n\x01x\"",
      "Digest realm=\"r\", nonce=\"n\", opaque=\"o\rSet-Cookie: x\"",
      "Digest realm=\"r\", nonce='n\"'",
  };
  for (const char* challenge : refused) {
    // A good challenge is stored before each bad one, so the file's absence afterwards shows that
    // the refusal removed it.
    ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, "Digest realm=\"ok\", nonce=\"ok\""));
    EXPECT_FALSE(mmsc::SaveDigestChallenge("r", false, challenge)) << challenge;
    EXPECT_FALSE(Exists(RouteFile("r", "DIGEST.INI"))) << challenge;
    EXPECT_EQ(Header(), "Authorization: Basic dTpw\r\n");
  }
  // Unterminated quotes run to the end; repeated names: the first.
  ASSERT_TRUE(mmsc::SaveDigestChallenge("r", false, "Digest realm=\"one\", realm=\"two\", nonce=\"open"));
  auto p = Params(Header());
  EXPECT_EQ(p["realm"], "one");
  EXPECT_EQ(p["nonce"], "open");
  // A route name that leads out of its folder is refused, however good the challenge.
  EXPECT_FALSE(mmsc::SaveDigestChallenge("../x", false, "Digest realm=\"r\", nonce=\"n\""));
}

TEST(DigestParameters, NamesMatchOnlyWhole) {
  struct Case {
    const char* text;
    const char* name;
    // The size counts the NUL: with 4, "abcdef" comes back as "abc".
    size_t size;
    const char* value;  // null: not found
  } cases[] = {
      {R"(cnonce="c", nonce="n")", "nonce", 250, "n"},
      {R"(xrealm="x",realm='r')", "realm", 250, "r"},
      {"realm = bare, nonce=x", "realm", 250, "bare"},
      {"REALM=\"Mixed\"", "realm", 250, "Mixed"},
      {"realm\t=x", "realm", 250, "x"},
      {"realm", "realm", 250, nullptr},
      {"realm x=1, realm=2", "realm", 250, "2"},
      {"realm=\"abcdef\"", "realm", 4, "abc"},
      {"realm=\"unterminated", "realm", 250, "unterminated"},
      {"realm=", "realm", 250, ""},
      {"qop=auth,auth-int", "qop", 250, "auth"},
      {"", "realm", 250, nullptr},
  };
  for (const Case& c : cases) {
    auto v = mmsc::GetAuthParameter(c.text, c.name, c.size);
    // Not found and found empty are different answers: "realm" gives no value, "realm=" an empty
    // one.
    if (!c.value) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

}  // namespace
