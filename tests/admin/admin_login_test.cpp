// Login, address list, cross-site refusal, sessions and dispatch of /ADMIN,
// over real loopback connections.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/wait_knobs.h"
#include "gateway/admin/admin_files.h"
#include "tests/admin/admin_fixture.h"

namespace {

// The scrambler writes two capital letters for each byte, so "abc" becomes the six letters
// "APBLEX", and the reverse call with the same key gives the text back. The test pins the exact
// letters as well as the round trip, because a change in the scheme would make passwords already
// stored in an INI file unreadable.
TEST(AdminScrambler, ScramblesAndUnscramblesWithTheSharedKey) {
  EXPECT_EQ(core::ScrambleINIPassword(core::kINIPasswordKey, "abc"), "APBLEX");
  EXPECT_EQ(core::UnscrambleINIPassword(core::kINIPasswordKey, "APBLEX"), "abc");
  // The string holds the 255 byte values from 1 to 255, so bytes above 127 and control characters
  // take part as well. Its stored form must be 510 capital letters, which an INI line can hold
  // without quoting.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string stored = core::ScrambleINIPassword(core::kINIPasswordKey, all);
  EXPECT_EQ(stored.size(), 2 * all.size());
  EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(core::UnscrambleINIPassword(core::kINIPasswordKey, stored), all);
  // A value put into the INI file in the clear goes through the same reverse step and comes out as
  // something else, so typing that plain text at the login does not match it.
  EXPECT_NE(core::UnscrambleINIPassword(core::kINIPasswordKey, "abc"), "abc") << "plain text never matches";
  EXPECT_EQ(core::ScrambleINIPassword("", "abc"), "");
  EXPECT_EQ(core::UnscrambleINIPassword(core::kINIPasswordKey, ""), "");
}

// An extension may come with or without its dot and in either case, and a text that is already a
// full type is returned as it is. An extension without a known type becomes "application/" plus
// its name: ".vntxq" gives "application/vntxq".
TEST(AdminContentTypes, ExtensionsAndTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"jpeg", "image/jpeg"}, {".JPG", "image/jpeg"}, {"image/png", "image/png"},
      {".vntxq", "application/vntxq"}, {"dm", "application/vnd.oma.drm.message"}, {".gif", "image/gif"},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(core::GetContentTypeForExtension(ext), type) << ext;
}

// The markers go and the text between them stays. A start marker without an end is removed too, as
// the last one before "d" shows, but an end marker with no start before it is left in the text.
TEST(AdminStaticText, HeavyBlockMarkers) {
  EXPECT_EQ(gw::RemoveHeavyBlockMarkers("a<!@@StartBlockHeavy@@>b<!@@EndBlockHeavy@@>c<!@@StartBlockHeavy@@>d"),
            "abcd");
  EXPECT_EQ(gw::RemoveHeavyBlockMarkers("<!@@EndBlockHeavy@@>x"), "<!@@EndBlockHeavy@@>x");
}

// Adds nothing to the server fixture; it gives these tests a suite name of their own.
class AdminLoginTest : public AdminServerTest {};

TEST_F(AdminLoginTest, AddressList) {
  ConfigureAdmin("AdminIPAddressList=10.0.0.*; 192.168.1.5\r\n");
  for (const char* allowed : {"10.0.0.7", "192.168.1.5"}) EXPECT_TRUE(gw::IsAdminAddressAllowed(allowed)) << allowed;
  for (const char* refused : {"192.168.1.6", "127.0.0.1"}) EXPECT_FALSE(gw::IsAdminAddressAllowed(refused)) << refused;
  StartServer();
  // Basic() returns a whole header line with its line end, so the "\r\n" added here is the empty
  // line that ends the request.
  std::string reply = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  // rfind with position 0 looks at the start of the reply and nowhere else, so a result of 0 means
  // that the reply begins with this text. The other tests use the same idiom.
  EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("ERROR:  Connection not allowed from 127.0.0.1."), std::string::npos);
  // The list is replaced while the server runs. It now holds a separator and blanks but no
  // pattern, which counts as no list at all.
  ConfigureAdmin("AdminIPAddressList= ; \r\n");
  EXPECT_TRUE(gw::IsAdminAddressAllowed("127.0.0.1")) << "a list without patterns allows all";
}

// Runs a table of logins against one server. The user name is matched without regard to case
// ("ADMIN", "Boss"), the password with it ("PW" and "BOSSPW" fail).
TEST_F(AdminLoginTest, WhoMayLogIn) {
  // These two passwords guard changes and deletions. The table tries both, one of them also in
  // capitals, to show that neither opens the administration pages.
  ConfigureAdmin("AdminPasswordModify=Modify1\r\nAdminPasswordDelete=Del2\r\n");
  AddUser("boss", "bosspw", 0, 'j');
  AddUser("off", "offpw", 0, 'j', "", 1);
  AddUser("plain", "plainpw");
  AddUser("far", "farpw", 0, 'j', "10.1.1.1");
  WriteText(program_ + "WEBADMIN/STATUS.HTM", "<p>ok</p>\n");
  StartServer();
  struct Case {
    const char* user;
    const char* password;
    bool passes;
  } cases[] = {
      {"admin", "pw", true},       {"ADMIN", "pw", true},         {"admin", "Modify1", false},
      {"admin", "Del2", false},     {"admin", "MODIFY1", false},   {"admin", "PW", false},
      {"admin", "", false},        {"boss", "bosspw", true},      {"Boss", "bosspw", true},
      {"boss", "BOSSPW", false},   {"off", "offpw", false},       {"plain", "plainpw", false},
      {"far", "farpw", false},     {"nobody", "pw", false},
  };
  // Who may log in, not how failures are held (FailedLoginsAreRefusedAtOnce...).
  core::WaitKnobsForTests().failedLoginDelayUnitMs = 0;
  for (const Case& c : cases) {
    // The cases share one client address, and failures are counted by address. Clearing the count
    // lets each case start afresh, so the order of the table does not matter.
    gw::ClearFailedLoginsForTests();
    std::string reply = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\n" + Basic(c.user, c.password) + "\r\n");
    if (c.passes) {
      EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.user << "/" << c.password << ": " << reply;
    } else {
      // The whole reply is compared, so a refusal has no body and, with the delay unit at 0, no
      // Retry-After line. An unknown user gets the same bytes as a wrong password.
      EXPECT_EQ(reply, "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration\"\r\n\r\n")
          << c.user << "/" << c.password;
    }
  }
  // User and Password parameters log in too, when there is no header.
  std::string reply = RawAdmin("GET /ADMIN/STATUS?UserName=admin&Password=pw HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  std::string log = DebugLog();
  // The log must not show a password in the clear, in the encoded form of the login header, or in
  // the query of the request just made.
  for (const char* secret : {"bosspw", "Modify1", "plainpw", "cHc=", "Password=pw"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " shows in the debug log";
  }
  // The masked form has to be there. Without this check the loop above would also pass on a log
  // that had recorded nothing.
  EXPECT_NE(log.find("Password=****"), std::string::npos);
}

// A failed login starts a hold for the client's address. While it lasts the server answers 401 at
// once with the waiting time, instead of keeping the connection open, and even the right password
// is refused.
TEST_F(AdminLoginTest, FailedLoginsAreRefusedAtOnceWithRetryAfter) {
  StartServer();
  // One failure holds for one unit: 3000 ms, which the replies below give in seconds as
  // "Retry-After: 3".
  core::WaitKnobsForTests().failedLoginDelayUnitMs = 3000;
  // This request must come before the failures, since during a hold it could not show that a
  // request without credentials starts none.
  std::string none = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\n\r\n");
  EXPECT_EQ(none.rfind("HTTP/1.0 401 Auth Required\r\n", 0), 0u);
  EXPECT_EQ(none.find("Retry-After"), std::string::npos) << "no credentials: nothing counted";
  auto start = std::chrono::steady_clock::now();
  // A failure, then the right password while its hold lasts: both refused
  // at once, both telling when to come back.
  for (const char* password : {"wrong", "pw"}) {
    std::string reply = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\n" + Basic("admin", password) + "\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 401 Auth Required\r\n", 0), 0u) << password;
    // The second attempt is told 3 as well, so trying again during the hold does not lengthen it
    // to 6.
    EXPECT_NE(reply.find("\r\nRetry-After: 3\r\n"), std::string::npos) << password << ": " << reply;
  }
  // The limit is half of one hold. A server that slept through even one of the two would need at
  // least 3000 ms and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // Another address is not held by this one's failure.
  std::string other = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n", "127.0.0.2");
  // The check is for "not 401" rather than 200, because this test writes no STATUS.HTM and the
  // page itself need not be there.
  EXPECT_EQ(other.rfind("HTTP/1.0 401", 0), std::string::npos) << other;
}

// A browser sends stored credentials along with requests that other sites cause, so a correct
// login is not enough to run a command. The test uses a script with a visible effect to show that
// the refusal comes before the command starts, not after it.
TEST_F(AdminLoginTest, RequestsFromOtherSitesAreRefusedBeforeAnythingRuns) {
  // The script creates the file named by its first argument, which the request passes in CmdLine.
  // Whether that file exists tells whether the script ran.
  WriteText(program_ + "mark.sh", "#!/bin/sh\ntouch \"$1\"\necho ran\n");
  // The script is written as a plain text file, so it must be given the right to execute;
  // otherwise the marker would stay away for the wrong reason.
  std::filesystem::permissions(program_ + "mark.sh", std::filesystem::perms::owner_all);
  ConfigureAdmin("", "[AdminCommands]\r\nmark=mark.sh\r\n");
  StartServer();
  std::string marker = home_ + "marker";
  // Each line alone must lead to a refusal. "null" is what browsers send for an origin they will
  // not name, "same-site" is still another origin, and the last entry has the right host but port
  // 1 instead of the server's.
  const char* foreign[] = {"Origin: http://evil.example\r\n", "Origin: null\r\n", "Sec-Fetch-Site: cross-site\r\n",
                           "Sec-Fetch-Site: same-site\r\n", "Origin: http://127.0.0.1:1\r\n"};
  for (const char* h : foreign) {
    std::string reply = RawAdmin("GET /ADMIN/mark?CmdLine=" + marker + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                 std::to_string(port_) + "\r\n" + h + Basic("admin", "pw") + "\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << h << reply;
    EXPECT_FALSE(Exists(marker)) << h;
  }
  // A browser's own page runs it only with the form token (admin_files_test);
  // a script, which sends neither header, on its login.
  std::string self = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\nSec-Fetch-Site: same-origin\r\n";
  // The origin is now the server's own, yet the request carries no form token, so it is refused
  // too and the marker must still be missing.
  std::string reply = RawAdmin("GET /ADMIN/mark?CmdLine=" + marker + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                               std::to_string(port_) + "\r\n" + self + Basic("admin", "pw") + "\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << reply;
  EXPECT_FALSE(Exists(marker));
  // The one request that succeeds has to come last: it creates the marker, and the checks before
  // it depend on the marker's absence.
  reply = RawAdmin("GET /ADMIN/mark?CmdLine=" + marker + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\n" + Basic("admin", "pw") + "\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  EXPECT_TRUE(Exists(marker));
}

// Follows one session through several requests: the first page sets the cookie, later pages keep
// the session and its token, and another user's login does not get into it. At the end the token
// check is called directly.
TEST_F(AdminLoginTest, SessionCookieAndFormToken) {
  // The page needs nothing but the placeholder, which the server replaces with the session's
  // token; the token is then read back out of the value attribute.
  WriteText(program_ + "WEBADMIN/STATUS.HTM", "<input type=hidden name=AdminToken value=\"@@AdminToken@@\">\n");
  StartServer();
  HttpReply first = Admin("/ADMIN/STATUS");
  std::string cookie = first.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("AdminSession=", 0), 0u) << first.headers;
  for (const char* attr : {"; HttpOnly", "; SameSite=Strict", "; Path=/ADMIN"})
    EXPECT_NE(cookie.find(attr), std::string::npos) << attr;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "not on a plain connection";
  EXPECT_EQ(first.Header("X-Frame-Options"), "DENY");
  // "AdminSession=" is 13 characters long, so the identifier runs from there to the first
  // semicolon, where the attributes begin. The ASSERT above makes sure that the prefix is there
  // before it is cut off.
  std::string id = cookie.substr(13, cookie.find(';') - 13);
  EXPECT_EQ(id.size(), 32u);

  // Another cookie stands before the session's, so the server has to find its own by name and not
  // just take the start of the header.
  std::string raw = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\nCookie: x=1; AdminSession=" + id + "\r\n" +
                             Basic("admin", "pw") + "\r\n");
  EXPECT_EQ(raw.find("Set-Cookie"), std::string::npos) << "the live session is kept";
  // The search text is 7 characters long, and the 32 characters after it are the token.
  std::string token = raw.substr(raw.find("value=\"") + 7, 32);
  std::string firstPage = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\nCookie: AdminSession=" + id + "\r\n" +
                                   Basic("admin", "pw") + "\r\n");
  EXPECT_NE(firstPage.find(token), std::string::npos) << "one token per session";

  // Another user never takes over the session.
  AddUser("boss", "bosspw", 0, 'j');
  // The login is valid, but the cookie belongs to admin's session. The server must open a new
  // session for boss, with a cookie of its own, and must not show him admin's token.
  std::string other = RawAdmin("GET /ADMIN/STATUS HTTP/1.0\r\nCookie: AdminSession=" + id + "\r\n" +
                               Basic("boss", "bosspw") + "\r\n");
  EXPECT_NE(other.find("Set-Cookie: AdminSession="), std::string::npos);
  EXPECT_EQ(other.find(token), std::string::npos);

  // The server runs in the test's process, so a direct call sees the same sessions. It takes the
  // text of a request with the cookie and the user's name; "fresh" is false because the live
  // session was found and none was made.
  core::AdminSession s =
      core::OpenAdminSession(("GET / HTTP/1.0\r\nCookie: AdminSession=" + id + "\r\n\r\n").c_str(), "admin");
  EXPECT_FALSE(s.fresh);
  std::string withToken = "GET /ADMIN/X?AdminToken=" + s.token + " HTTP/1.0\r\n\r\n";
  // The wrong token has the same length as a real one, so it is refused for its characters and not
  // for its size.
  std::string wrongToken = "GET /ADMIN/X?AdminToken=" + std::string(32, '0') + " HTTP/1.0\r\n\r\n";
  std::string noToken = "GET /ADMIN/X HTTP/1.0\r\n\r\n";
  EXPECT_TRUE(core::AdminFormTokenMatches(withToken.data(), s));
  EXPECT_FALSE(core::AdminFormTokenMatches(wrongToken.data(), s));
  EXPECT_FALSE(core::AdminFormTokenMatches(noToken.data(), s));
}

// Shows which target leads to which kind of answer. Page names are matched whole and without
// regard to case, the query is left aside, and a name that is no page is looked up as a static
// file.
TEST_F(AdminLoginTest, DispatchTable) {
  // A page template and a static file are told apart by their line ends: the template's "\n" goes
  // out as "\r\n", the static file's bytes go out unchanged.
  WriteText(program_ + "WEBADMIN/STATUS.HTM", "status page\n");
  // The name begins with SMSUSERS. If the server compared just the beginning, this file could not
  // be reached.
  WriteText(program_ + "WEBADMIN/SMSUSERSX", "a static file\n");
  StartServer();
  // A null body is not compared, while "" demands an empty one. The two 404 texts differ on
  // purpose in the table: "File Not Found" is the answer for a page whose template is missing.
  struct Case {
    const char* target;
    const char* statusLine;
    const char* body;
  } cases[] = {
      {"/ADMIN/STATUS", "HTTP/1.0 200 OK", "status page\r\n"},
      {"/admin/status?x=1", "HTTP/1.0 200 OK", "status page\r\n"},
      {"/ADMIN/STATUSX", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/SMSUSERS?x=1", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/SMSUSERSX", "HTTP/1.0 200 OK", "a static file\n"},
      {"/ADMIN", "HTTP/1.0 404 File Not Found", ""},  // no INDEX.HTM here
      {"/ADMIN/", "HTTP/1.0 404 File Not Found", ""},  // the index too, not a blank 404
      {"/ADMIN/?x=1", "HTTP/1.0 404 File Not Found", ""},
      {"/ADMIN/Q/sub", "HTTP/1.0 404 File Not Found", ""},  // no MSGQ.HTM here
      {"/ADMIN/XMLSTATUS", "HTTP/1.0 200 OK", nullptr},
  };
  for (const Case& c : cases) {
    std::string reply = RawAdmin(std::string("GET ") + c.target + " HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
    EXPECT_EQ(reply.rfind(std::string(c.statusLine) + "\r\n", 0), 0u) << c.target << ": " << reply;
    if (c.body) {
      size_t body = reply.find("\r\n\r\n");
      // The search must have succeeded before substr uses the position, hence ASSERT. The 4 skips
      // the empty line between headers and body.
      ASSERT_NE(body, std::string::npos) << c.target;
      EXPECT_EQ(reply.substr(body + 4), c.body) << c.target;
    }
  }
}

// Leaving must end the session on the server as well as in the browser. The test therefore sends
// the old cookie once more after leaving and expects a new session, not the old one.
TEST_F(AdminLoginTest, LeaveEndsTheSessionAndTheIconNeedsNoLogin) {
  ConfigureAdmin("WebAuth=Yes\r\n");
  WriteText(program_ + "WEBADMIN/INDEX.HTM", "<a href=\"@@QuitURL@@\">Leave</a> <i>@@AdminToken@@</i>\n");
  StartServer();
  std::string index = RawAdmin("GET /ADMIN/ HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  ASSERT_EQ(index.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << index;
  EXPECT_NE(index.find("<a href=\"/ADMIN/LEAVE\">Leave</a>"), std::string::npos) << index;
  std::smatch m;
  // The first match in the reply is the one in the Set-Cookie header. Identifier and token are
  // written in capital hexadecimal digits, which both patterns rely on.
  ASSERT_TRUE(std::regex_search(index, m, std::regex("AdminSession=([0-9A-F]+)")));
  const std::string cookie = "Cookie: AdminSession=" + m[1].str() + "\r\n";
  ASSERT_TRUE(std::regex_search(index, m, std::regex("<i>([0-9A-F]+)</i>")));
  // The token must be copied here. The match results point into "index", which is overwritten with
  // a later reply further down.
  const std::string token = m[1];
  std::string leave = RawAdmin("GET /ADMIN/LEAVE HTTP/1.0\r\n" + Basic("admin", "pw") + cookie + "\r\n");
  EXPECT_EQ(leave.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << leave;
  EXPECT_NE(leave.find("You have left the administration pages"), std::string::npos);
  // A browser drops a cookie when it is set again with Max-Age=0 and the same path, so the path
  // here has to be the /ADMIN the session cookie was given.
  EXPECT_NE(leave.find("Set-Cookie: AdminSession=; Path=/ADMIN; Max-Age=0"), std::string::npos) << leave;
  // The ended session's cookie gets a new session, whose token differs.
  index = RawAdmin("GET /ADMIN HTTP/1.0\r\n" + Basic("admin", "pw") + cookie + "\r\n");
  ASSERT_TRUE(std::regex_search(index, m, std::regex("<i>([0-9A-F]+)</i>")));
  EXPECT_NE(m[1].str(), token);
  EXPECT_NE(index.find("Set-Cookie: AdminSession="), std::string::npos);
  // A browser asks for an icon beside any page: no login prompt for it.
  std::string icon = RawAdmin("GET /favicon.ico HTTP/1.0\r\n\r\n");
  // It does not matter here whether an icon is served. What would open a login prompt is the 401
  // with its challenge, so both must be missing.
  EXPECT_EQ(icon.find("401"), std::string::npos) << icon;
  EXPECT_EQ(icon.find("WWW-Authenticate"), std::string::npos) << icon;
}

}  // namespace
