// The request frame over real loopback connections: version and keep-alive
// rules, HTTPS redirects, the client allow list, web login with its
// per-client delays, the dispatch by path, the error page form and the
// masking of secrets in the debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/passwords.h"
#include "core/util/base64.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "gateway/web/web_threads.h"
#include "platform/base/spawn.h"
#include "platform/sarvek/bind.h"
#include "tests/web/web_fixture.h"

using namespace gw;

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string BasicHeader(const std::string& user, const std::string& password) {
  // The result ends in its own CRLF, so a request needs just one more "\r\n" after it to close the
  // header block.
  return "Authorization: Basic " + Base64EncodeString((user + ":" + password).c_str()) + "\r\n";
}

TEST_F(WebServerTest, KeepAliveAndVersionRules) {
  StartServer();
  {
    // The inner scope closes this connection before the later cases begin. Reusing one Client is
    // the point: the second and third replies can arrive only if the server really kept the
    // connection open.
    Client c(port_);
    for (int i = 0; i < 3; ++i) {
      HttpReply r = c.Get("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(r.complete) << i;
      EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
      EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
      EXPECT_EQ(r.body, "<html>menu</html>");
    }
    // Two pipelined requests in one write get two replies in order.
    c.Send("GET / HTTP/1.1\r\n\r\nGET /nothing.htm HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c.Read().complete);
    EXPECT_TRUE(c.Read().complete);
  }
  // Each request must end its connection: HTTP/1.0 without any Connection header, HTTP/1.1 when
  // asked to close, in whatever letter case, and a request line without a version, which is
  // answered as HTTP/1.0.
  struct Case {
    const char* request;
    const char* status;
  } closing[] = {
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / http/1.1\r\nconnection: CLOSE\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /\r\n\r\n", "HTTP/1.0 200 OK"},
  };
  for (const Case& k : closing) {
    Client c(port_);
    HttpReply r = c.Get(k.request);
    EXPECT_EQ(r.statusLine, k.status) << k.request;
    EXPECT_EQ(r.Header("Connection"), "close") << k.request;
    // The header alone is only a promise; this waits for the actual end of the connection.
    EXPECT_TRUE(c.ClosedByServer()) << k.request;
  }
  // The server keeps running and the new setting applies to the next connection. The same HTTP/1.1
  // request that was kept alive above is now closed.
  Configure("EnableKeepAlive=No\r\n");
  Client c(port_);
  HttpReply r = c.Get("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(WebServerTest, HttpsRedirects) {
  StartServer();
  // Only the flag is set. No TLS port has to listen, because the test reads the Location header
  // and never follows it.
  SetSarvekTLSReadyForTests(true);
  CurrentWebPortSSL = 8443;
  HttpReply r = Fetch("GET /ADMIN/USERS HTTP/1.1\r\nHost: gw.example:8800\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 302 Redirect");
  // The port from Host is replaced by the HTTPS port, 8800 by 8443, and the path is cut down to
  // /ADMIN.
  EXPECT_EQ(r.Header("Location"), "https://gw.example:8443/ADMIN");
  CurrentWebPortSSL = 443;
  r = Fetch("GET /admin HTTP/1.0\r\nHost: gw.example\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 302 Redirect");
  // Port 443 is the https default and is left out of the address. The lower-case path still counts
  // as administration and comes back in capitals.
  EXPECT_EQ(r.Header("Location"), "https://gw.example/ADMIN");
  // Without SSLRedirect other paths stay on plain HTTP.
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\nHost: gw.example\r\n\r\n").statusLine, "HTTP/1.1 200 OK");

  Configure("SSLRedirect=Yes\r\n");
  CurrentWebPortSSL = 8443;
  r = Fetch("GET /?x=1 HTTP/1.1\r\nHost: gw.example:8800\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 302 Redirect");
  // The query is not carried into the redirect: "/?x=1" becomes "/".
  EXPECT_EQ(r.Header("Location"), "https://gw.example:8443/");
  r = Fetch("GET / HTTP/1.0\r\n\r\n");
  // Without a Host header there is no name to build a Location from, so the request is refused
  // instead of redirected.
  EXPECT_EQ(r.statusLine, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("ERROR:  SSL must be used to access this server"), std::string::npos);
  // No HTTPS port, or no TLS library: no redirect at all.
  CurrentWebPortSSL = 0;
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\nHost: h\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  CurrentWebPortSSL = 8443;
  SetSarvekTLSReadyForTests(false);
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\nHost: h\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  // This global outlives the test and the fixture's TearDown does not reset it; left at 8443 it
  // could affect later tests in the same process.
  CurrentWebPortSSL = 0;
}

TEST_F(WebServerTest, AllowListRefusesBeforeLogin) {
  Configure("WebAuth=Yes\r\n", "[IPRestrictions]\r\nAllowed1=10.*.*.*\r\nBlocked1=127.0.0.*\r\n");
  StartServer();
  Client c(port_, "127.0.0.2");
  for (int i = 0; i < 2; ++i) {  // the connection stays open with keep-alive
    // With WebAuth on, unknown credentials would normally give 401. Getting 403 instead shows that
    // the address is checked before the login.
    HttpReply r = c.Get("GET /?User=a&Password=b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_NE(r.body.find("ERROR:  Connection not allowed from 127.0.0.2."), std::string::npos);
  }
  // 127.0.0.1 passes the list (and meets the login).
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 401 Authorization Required");
  EXPECT_NE(DebugLog().find("Connection not allowed from 127.0.0.2..."), std::string::npos);
}

TEST_F(WebServerTest, WebLoginOffIgnoresCredentials) {
  AddUser("anna", "pw");
  StartServer();
  // WebAuth is not configured, so even a wrong password for an existing account is served the
  // menu.
  HttpReply r = Fetch("GET /?User=anna&Password=wrong HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  // /INBOX needs a logged-in user: without web login it is a menu path.
  EXPECT_EQ(Fetch("GET /INBOX HTTP/1.1\r\n\r\n").body, "<html>menu</html>");
}

TEST_F(WebServerTest, WebLoginChecksAccounts) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "Secret1");
  AddUser("bert", "pw", 0, 0, "", 1);              // web login disabled
  AddUser("carl", "pw", 0, 0, "10.0.0.*");         // not from here
  AddUser("dora", "pw", 0, 0, "10.*, 127.0.0.1");  // from here
  // All requests come from 127.0.0.1. With a real delay the first wrong password would put that
  // address on hold, and correct logins further down the table would be refused too.
  WaitKnobsForTests().failedLoginDelayUnitMs = 0;
  StartServer();
  // User names match in any case, while passwords must match exactly in case and length. The POST
  // row carries its login in the body: "User=anna" is 9 bytes, "&Password=Secret1" 17 and "&x=" 3,
  // which gives the Content-Length of 29.
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=anna&Password=Secret1 HTTP/1.1\r\n\r\n", "200 OK"},
      {"GET /?User=ANNA&Password=Secret1 HTTP/1.1\r\n\r\n", "200 OK"},
      {"GET /?User=anna&Password=secret1 HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=anna&Password=Secret HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=nobody&Password=x HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=bert&Password=pw HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=carl&Password=pw HTTP/1.1\r\n\r\n", "401 Authorization Required"},
      {"GET /?User=dora&Password=pw HTTP/1.1\r\n\r\n", "200 OK"},
      {"POST / HTTP/1.1\r\nContent-Length: 29\r\n\r\nUser=anna&Password=Secret1&x=", "200 OK"},
      {"GET / HTTP/1.1\r\n" + BasicHeader("anna", "Secret1") + "\r\n", "200 OK"},
      // The header wins over parameters in the URL.
      {"GET /?User=anna&Password=Secret1 HTTP/1.1\r\n" + BasicHeader("anna", "bad") + "\r\n",
       "401 Authorization Required"},
      {"GET /?User=anna&Password=bad HTTP/1.1\r\n" + BasicHeader("anna", "Secret1") + "\r\n", "200 OK"},
  };
  for (const Case& c : cases) {
    HttpReply r = Fetch(c.request);
    EXPECT_EQ(r.statusLine, std::string("HTTP/1.1 ") + c.status) << c.request;
  }
  HttpReply r = Fetch("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Orvo SMS/MMS Gateway\"");
  EXPECT_NE(r.body.find("Invalid username and password"), std::string::npos);
  // No Configure call follows, so the realm must pick up HostName from this file while the server
  // is running.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nHostName=mms.example\r\n");
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n\r\n").Header("WWW-Authenticate"), "Basic realm=\"mms.example\"");
}

// Logins use the account record kept in the UserState (read from the store
// at most once a minute), yet a change to the store, made here or by the
// vantrel-accounts program, counts from the very next request.
TEST_F(WebServerTest, AccountCacheSeesStoreChanges) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "Secret1");
  // Many logins below fail on purpose from a single address; a hold after a failure would hide
  // whether the account change itself was seen.
  WaitKnobsForTests().failedLoginDelayUnitMs = 0;
  StartServer();
  Client c(port_);
  auto status = [&c](const char* password) {
    HttpReply r = c.Get(std::string("GET /?User=anna&Password=") + password + " HTTP/1.1\r\n\r\n");
    // Position 9 skips "HTTP/1.1 ". The min keeps substr from throwing when no reply came and the
    // status line is empty.
    return r.statusLine.substr(std::min<size_t>(r.statusLine.size(), 9));
  };
  // Reads of the store are counted through the line they leave in the debug log, so the test
  // depends on Debug=Yes, which Configure writes.
  auto refreshes = [this] {
    std::string log = DebugLog();
    size_t n = 0;
    for (size_t at = log.find("Updating cached user info"); at != std::string::npos;
         at = log.find("Updating cached user info", at + 1))
      ++n;
    return n;
  };
  // Runs the accounts program as a separate process with input as its standard input. The call
  // returns after the program has ended, so its change is in the store before the next login.
  auto tool = [this](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), std::string(VANTREL_BIN_DIR) + "/vantrel-accounts");
    WriteText(home_ + "tool-in.txt", input);
    SpawnResult r = RunProcess(args, home_ + "tool-in.txt", home_ + "tool-out.txt", home_ + "tool-err.txt", 30000);
    EXPECT_TRUE(r.started && r.exitCode == 0) << ReadText(home_ + "tool-err.txt");
  };

  // The first login reads the store and keeps the record in the UserState
  // it makes; later ones use the copy.
  ASSERT_EQ(status("Secret1"), "200 OK");
  EXPECT_EQ(refreshes(), 1u) << "the first login's record was not kept";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(status("Secret1"), "200 OK") << i;
  // Still one read after four logins: the first filled the copy and the other three used it.
  size_t reads = refreshes();
  EXPECT_EQ(reads, 1u) << "the store was read again before the minute was out";
  EXPECT_EQ(status("Secret1"), "200 OK");
  EXPECT_EQ(refreshes(), reads) << "a login within the minute read the store again";

  // The steps build on each other, so their order matters. For example, the second step stores
  // Other2 with web login disabled, and when the tool enables it again Other2 must work without
  // being set anew. Despite its name, oldPassword holds the expected status for a login with
  // Secret1, not a password.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* oldPassword;  // status with Secret1
    const char* newStatus;    // status with Other2
  } steps[] = {
      {"password changed in this process", [this] { AddUser("anna", "Other2"); }, "401 Authorization Required",
       "200 OK"},
      {"web login disabled", [this] { AddUser("anna", "Other2", 0, 0, "", 1); }, "401 Authorization Required",
       "401 Authorization Required"},
      {"enabled by the tool", [&] { tool({"change", "anna", "--web-enabled"}); }, "401 Authorization Required",
       "200 OK"},
      {"password changed by the tool", [&] { tool({"change", "anna", "--password", "-"}, "Secret1\n"); }, "200 OK",
       "401 Authorization Required"},
      {"disabled by the tool", [&] { tool({"change", "anna", "--web-disabled"}); }, "401 Authorization Required",
       "401 Authorization Required"},
      {"enabled again", [&] { tool({"change", "anna", "--web-enabled"}); }, "200 OK", "401 Authorization Required"},
      {"deleted by the tool", [&] { tool({"delete", "anna"}); }, "401 Authorization Required",
       "401 Authorization Required"},
      {"added again", [this] { AddUser("anna", "Other2"); }, "401 Authorization Required", "200 OK"},
      {"deleted in this process",
       [] {
         // Deletes through the store's own functions in this process, the counterpart of the
         // tool's delete command above.
         SMSUserHandle h = nullptr;
         ASSERT_TRUE(SMSOpenUserFile(&h, GENERIC_READ | GENERIC_WRITE));
         EXPECT_TRUE(SMSDeleteUser(h, "anna"));
         SMSCloseUserFile(h);
       },
       "401 Authorization Required", "401 Authorization Required"},
  };
  for (const Step& step : steps) {
    // The account is in the cache before each change.
    status("Other2");
    // Both passwords are tried because which one is valid depends on the step before. The change
    // then meets a cached account, and the checks after it would fail if the old copy were still
    // used.
    status("Secret1");
    step.change();
    EXPECT_EQ(status("Secret1"), step.oldPassword) << step.what;
    EXPECT_EQ(status("Other2"), step.newStatus) << step.what;
  }
}

TEST_F(WebServerTest, FailedLoginsAreRefusedAtOnceAndHoldOnlyTheirClient) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "Secret1");
  AddUser("bert", "pw");
  // Long enough that no hold runs out while the test runs; every answer
  // must still come at once.
  const long unit = 5000;
  WaitKnobsForTests().failedLoginDelayUnitMs = unit;
  StartServer();
  // The two requests differ only in the password, so any difference in the answers comes from the
  // password or the hold.
  const std::string bad = "GET /?User=anna&Password=guess HTTP/1.1\r\n\r\n";
  const std::string good = "GET /?User=anna&Password=Secret1 HTTP/1.1\r\n\r\n";
  // No user name: refused, no hold.
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n\r\n").Header("Retry-After"), "");
  // The first bad login starts a hold of one unit, 5000 ms. The second attempt falls inside it,
  // and the third is refused although its password is right.
  Client c(port_);  // retries on one connection, as a browser does
  auto t = Clock::now();
  for (int n = 1; n <= 3; ++n) {
    HttpReply r = c.Get(n == 3 ? good : bad);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 401 Authorization Required") << n;
    // The header counts whole seconds and the rest is rounded up: with 4990 ms left it still says
    // 5. An attempt during the hold must not lengthen it, or a larger number would appear here.
    EXPECT_EQ(r.Header("Retry-After"), "5") << n << ": the first failure's hold, then what is left of it";
  }
  // Half a unit is 2500 ms for all three answers together, so not even one hold can have been
  // waited out.
  EXPECT_LT(ElapsedMs(t), unit / 2) << "a refusal waited";
  // Another address: its own first failure, the owner's right password
  // (never held by this client's guesses), and another account.
  EXPECT_EQ(Fetch("GET /?User=bert&Password=x HTTP/1.1\r\n\r\n", "127.0.0.2").Header("Retry-After"), "5");
  EXPECT_EQ(Fetch(good, "127.0.0.3").statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(Fetch("GET /?User=bert&Password=pw HTTP/1.1\r\n\r\n", "127.0.0.4").statusLine, "HTTP/1.1 200 OK");
  // The guessing client stays held whatever others' logins did.
  EXPECT_EQ(c.Get(good).statusLine, "HTTP/1.1 401 Authorization Required");
}

TEST_F(WebServerTest, AnotherAccountsLoginKeepsTheGuessersCount) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "Secret1");
  AddUser("mole", "own-pw");
  // Short enough to sleep through, unlike the previous test. One unit of 300 ms is reported as "1"
  // because Retry-After is rounded up to a full second.
  const long unit = 300;
  WaitKnobsForTests().failedLoginDelayUnitMs = unit;
  StartServer();
  Client c(port_);
  EXPECT_EQ(c.Get("GET /?User=anna&Password=guess HTTP/1.1\r\n\r\n").Header("Retry-After"), "1");
  // Waits 400 ms, past the first hold of 300 ms, so that the next login is really checked and not
  // refused by the hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(unit + 100));
  // The guesser's own account: a success that resets nothing of its count.
  EXPECT_EQ(c.Get("GET /?User=mole&Password=own-pw HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(c.Get("GET /?User=anna&Password=guess2 HTTP/1.1\r\n\r\n").statusLine,
            "HTTP/1.1 401 Authorization Required");
  // Second failure in a row: held two units, so at once the right password
  // is refused unchecked.
  EXPECT_EQ(c.Get("GET /?User=anna&Password=Secret1 HTTP/1.1\r\n\r\n").statusLine,
            "HTTP/1.1 401 Authorization Required");
  // After the hold, the owner's own success (all failures were for anna)
  // starts the address afresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * unit + 100));
  // The 700 ms sleep outlasts the second hold of 2 x 300 = 600 ms, so this password is checked
  // again and accepted.
  EXPECT_EQ(c.Get("GET /?User=anna&Password=Secret1 HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(c.Get("GET /?User=mole&Password=own-pw HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, InternalAccountOnlyFromTheLocalHost) {
  Configure("WebAuth=Yes\r\nLocalSystemPassword=Int3rnal-Pass\r\n");
  // The refusals below must come from the address or the password. With a delay, a failed login
  // could also hold the correct ones that follow from 127.0.0.1.
  WaitKnobsForTests().failedLoginDelayUnitMs = 0;
  StartServer();
  const std::string good = "GET / HTTP/1.1\r\n" + BasicHeader("localsystem", "Int3rnal-Pass") + "\r\n";
  EXPECT_EQ(Fetch(good).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n" + BasicHeader("LocalSystem", "Int3rnal-Pass") + "\r\n").statusLine,
            "HTTP/1.1 200 OK");
  // Same name and password as the accepted request; only the source address differs.
  EXPECT_EQ(Fetch(good, "127.0.0.2").statusLine, "HTTP/1.1 401 Authorization Required");
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n" + BasicHeader("localsystem", "int3rnal-pass") + "\r\n").statusLine,
            "HTTP/1.1 401 Authorization Required");
  // Without a configured value one is made, and only that one passes.
  Configure("WebAuth=Yes\r\n");
  // Configure replaced the whole ini file, so LocalSystemPassword is gone and the value that
  // worked before must now fail.
  EXPECT_EQ(Fetch(good).statusLine, "HTTP/1.1 401 Authorization Required");
  // The test shares the server's process, so this returns the very password the server checks
  // against.
  std::string made = GetInternalPassword();
  ASSERT_EQ(made.size(), 32u);
  EXPECT_EQ(Fetch("GET / HTTP/1.1\r\n" + BasicHeader("localsystem", made) + "\r\n").statusLine, "HTTP/1.1 200 OK");
  // The generated password must not be written to the log, neither when it is made nor when it is
  // used.
  EXPECT_EQ(DebugLog().find(made), std::string::npos);
}

TEST_F(WebServerTest, DispatchByPath) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "pw");
  StartServer();
  const std::string login = BasicHeader("anna", "pw");
  // With closes set, the reply must say "close" and the connection must really end; otherwise it
  // must say "Keep-Alive". The body is compared only where menu is set. login already ends in
  // CRLF, so the "\r\n" after it closes the header block.
  struct Case {
    std::string request;
    const char* status;
    bool closes;
    bool menu;
  } cases[] = {
      // Administration and provisioning bring their own login checks and
      // always end the connection.
      {"GET /ADMIN/USERS HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true, false},
      {"GET /provision?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true, false},
      {"GET /INBOX HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 404 Not Found", true, false},
      {"GET /PHP/x.php HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 200 OK", false, true},
      // A PAP request without its multipart body gets a badmessage-response.
      {"GET /PAP HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 200 OK", false, false},
      {"GET /ppg/x HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 200 OK", false, false},
      {"GET /DLists HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 404 Not Found", false, false},
      {"GET /AddrBook HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 404 Not Found", false, false},
      // The send API: a queued message, or the "Invalid Parameter" page.
      {"GET /?PhoneNumber=123&Text=x HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 200 OK", false, false},
      {"GET /?Phone= HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 400 Bad Request", false, false},
      {"GET /?Text=x HTTP/1.1\r\n" + login + "\r\n", "HTTP/1.1 200 OK", false, true},
  };
  for (const Case& k : cases) {
    Client c(port_);
    HttpReply r = c.Get(k.request);
    EXPECT_EQ(r.statusLine, k.status) << k.request;
    EXPECT_EQ(r.Header("Connection"), k.closes ? "close" : "Keep-Alive") << k.request;
    if (k.closes) {
      EXPECT_TRUE(c.ClosedByServer()) << k.request;
    }
    if (k.menu) {
      EXPECT_EQ(r.body, "<html>menu</html>") << k.request;
    }
  }
  // With PHP off, the same path fell through to the menu in the table above. Now it is answered
  // 404 without credentials, where a path behind the login would give 401.
  Configure("WebAuth=Yes\r\nPHPEnable=Yes\r\n");
  // PHP pages come before the login.
  EXPECT_EQ(Fetch("GET /PHP/x.php HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, UnknownRequestPageForm) {
  // With the menu off, a request without parameters has nothing to show and ends at the error
  // page.
  Configure("WebMenu=No\r\n");
  StartServer();
  HttpReply r = Fetch("GET / HTTP/1.1\r\nUser-Agent: curl/8.0\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(r.Header("Content-Type"), "text/html");
  // A date in the past together with no-cache keeps browsers from showing a stored copy of the
  // error page.
  EXPECT_EQ(r.Header("Expires"), "Tue, 01 Jan 1980 1:00:00 GMT");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  // The body is compared byte for byte, line breaks included, so a change to the page layout fails
  // here.
  EXPECT_EQ(r.body,
            "<HTML><HEAD><TITLE>\r\nUnknown request\r\n</TITLE></HEAD><BODY><H1>\r\nError:  No valid parameters "
            "specified, menu not enabled\r\n</H1>\r\n\r\n</BODY></HTML>\r\n");
  r = Fetch("GET / HTTP/1.0\r\nUser-Agent: Mozilla/5.0 (X11)\r\n\r\n");
  // The status depends on the User-Agent: the Mozilla client gets the page with 200, while curl
  // got the same kind of page with 400.
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  EXPECT_NE(r.body.find("Unknown request"), std::string::npos);
}

TEST_F(WebServerTest, SecretsNeverReachTheDebugLog) {
  Configure("WebAuth=Yes\r\n");
  AddUser("anna", "Topsecret9");
  StartServer();
  // The three requests carry the password in three places: the query, the path and the
  // Authorization header. This one adds other secret parameters beside a harmless Text, which must
  // stay readable in the log.
  Fetch("GET /?User=anna&Password=Topsecret9&Text=hi&OTAPIN=4711&Proxy-PW=pxpw&ClientSecret=cs HTTP/1.1\r\n\r\n");
  Fetch("GET /Password=Topsecret9?User=anna HTTP/1.1\r\n\r\n");
  Fetch("GET / HTTP/1.1\r\n" + BasicHeader("anna", "Topsecret9") + "\r\n");
  std::string log = DebugLog();
  EXPECT_NE(log.find("Processing request /?User=anna&Password=****&Text=hi&OTAPIN=****&Proxy-PW=****"
                     "&ClientSecret=****"),
            std::string::npos)
      << log;
  // "=cs" is searched with its equals sign because the two letters alone could turn up in ordinary
  // log text.
  for (const char* secret : {"Topsecret9", "4711", "pxpw", "=cs"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(MaskRequestTarget, MasksEverySecretParameter) {
  // A password name counts anywhere inside a parameter name, as in NewPassword2, while OTAPIN must
  // be the whole name, so OTAPIN2 stays visible. Names are compared after decoding: %77 is "w",
  // which makes Pass%77ord a password. Without an equals sign there is no value to hide.
  struct Case {
    const char* target;
    const char* logged;
  } cases[] = {
      {"/?PhoneNumber=1&Text=a", "/?PhoneNumber=1&Text=a"},
      {"/?password=x&y=1", "/?password=****&y=1"},
      {"/?NewPassword2=x", "/?NewPassword2=****"},
      {"/?MySecretKey=x?a=b", "/?MySecretKey=****?a=b"},
      {"/?wap-pw=x&otapin=1234", "/?wap-pw=****&otapin=****"},
      {"/?OTAPIN2=1", "/?OTAPIN2=1"},
      {"/Password=a/b?x=1", "/Password=****?x=1"},
      {"/?Text=see/Password=x", "/?Text=see/Password=****"},
      {"/?Pass%77ord=x", "/?Pass%77ord=****"},
      {"/?Password", "/?Password"},
  };
  // A hidden value runs up to the next "&" or "?", not to a slash: in "/Password=a/b?x=1" all of
  // "a/b" is replaced and "?x=1" remains.
  for (const Case& c : cases) EXPECT_EQ(MaskRequestTarget(c.target), c.logged) << c.target;
}

TEST(HeaderBlock, AppendAndAddIfMissing) {
  char block[64] = "";
  AppendHeaderLine(block, "Content-Type: text/plain", sizeof block);
  AppendHeaderLine(block, "X-A: 1", sizeof block);
  // The CRLF goes between lines only, so the block has none at its end and the first line needs no
  // special handling by the caller.
  EXPECT_STREQ(block, "Content-Type: text/plain\r\nX-A: 1");
  // Only the header name decides, in any letter case. Content-Type is already there, so the new
  // value is dropped, 0 is returned and the block stays as it was.
  EXPECT_EQ(AddHeaderLineIfMissing(block, "content-type: image/gif", sizeof block), 0);
  EXPECT_EQ(AddHeaderLineIfMissing(block, "X-B: 2", sizeof block), 1);
  EXPECT_STREQ(block, "Content-Type: text/plain\r\nX-A: 1\r\nX-B: 2");
  char small[16] = "";
  AppendHeaderLine(small, "A-Very-Long-Header: value", sizeof small);
  // The line does not fit in 16 bytes and is cut to 15 characters plus the terminating NUL,
  // without writing past the buffer.
  EXPECT_EQ(strlen(small), sizeof small - 1);
}

}  // namespace
