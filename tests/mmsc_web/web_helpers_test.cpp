// The MMS service centre's web helpers: the dispatch decision, what the
// debug log shows of a request, the loop's own replies, the page helpers
// (shared request readers, allow lists, canonical addresses, [MMSC]
// getters), a page from its template and the static files of a page folder,
// each against a real file tree and a local socket pair.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/http_serve.h"
#include "core/page_template.h"
#include "core/request_params.h"
#include "core/util/base64.h"
#include "core/util/gwmem.h"
#include "core/wait_knobs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/web_routes.h"
#include "mmsc/web/page_reply.h"
#include "mmsc/web/web_dispatch.h"
#include "mmsc/web/web_listeners.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

using mmsc::WebRoute;

// Each test gets its own home with INI files, a program folder for page templates, and a socket
// pair. Helpers write their replies to fds_[0], and the test reads them from fds_[1].
class WebHelpersTest : public TempHomeTest {
 protected:
  WebHelpersTest() : TempHomeTest("mmscweb") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    program_ = home_ + "program/";
    std::filesystem::create_directories(program_);
    setenv("VANTREL_PROGRAM_DIR", program_.c_str(), 1);
    // Templates are cached for the process, so a page kept by an earlier test must not be given in
    // place of this home's file.
    core::ClearPageTemplateCache();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    // Reply sets its closed end to -1, which keeps it from being closed a second time here.
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    unsetenv("VANTREL_PROGRAM_DIR");
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
    TempHomeTest::TearDown();
  }
  // Rewrites both files whole, so a key not passed again is gone, and leaving out korvel empties
  // that section too. Publishing then hands the new values to the code under test.
  void Settings(const std::string& mmsc, const std::string& korvel = "") {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmsc);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvel);
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
  }
  // The request points into text and copies nothing, hence the non-const reference: the string
  // must outlive the request and keep its size while it is in use.
  mmsc::WebRequest Request(std::string& text) {
    mmsc::WebRequest req;
    req.socket = fds_[0];
    req.text = text.data();
    req.length = text.size();
    req.peer = "127.0.0.1";
    return req;
  }
  // What the server side wrote, once it is closed.
  std::string Reply() {
    // The read loop ends only at end of stream, so the server end has to be closed first; bytes
    // already written stay readable. After this the fixture's server socket can't be used again in
    // the same test.
    close(fds_[0]);
    fds_[0] = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string program_;
  int fds_[2] = {-1, -1};
};

TEST_F(WebHelpersTest, DispatchDecisionFollowsTheTwoTables) {
  const std::string mms = "Content-Type: application/vnd.wap.mms-message\r\n\r\n";
  // closes tells whether the route ends the connection after its reply. Compare the two POST /q
  // cases: with text/plain the request is an unknown POST and closes, without a Content-Type it
  // falls to retrieval and stays open.
  struct Case {
    std::string request;
    WebRoute route;
    bool closes;
  } cases[] = {
      {"POST /q HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx", WebRoute::kUnknownPost, true},
      {"post /q HTTP/1.1\r\ncontent-type: text/plain\r\n\r\n", WebRoute::kUnknownPost, true},
      // No Content-Type: the first table, by path.
      {"POST /q HTTP/1.1\r\n\r\n", WebRoute::kRetrieval, false},
      {"GET /ADMIN/x.gif HTTP/1.1\r\n\r\n", WebRoute::kAdmin, true},
      {"GET /admin HTTP/1.1\r\n\r\n", WebRoute::kAdmin, true},
      {"GET /PASSWORD HTTP/1.1\r\n\r\n", WebRoute::kPassword, true},
      {"POST /SIGNUP HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=b", WebRoute::kSignup, true},
      {"GET /USER/ HTTP/1.1\r\n\r\n", WebRoute::kUser, true},
      {"GET /PROVISION?Action=x HTTP/1.1\r\n\r\n", WebRoute::kProvision, true},
      // The interface takes no form POST: the second table has no such row.
      {"POST /PROVISION?x HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n", WebRoute::kUnknownPost, true},
      {"POST http://mmsc:8080/mm7 HTTP/1.1\r\nContent-Type: text/xml\r\n\r\n<a/>", WebRoute::kMM7, false},
      {"GET https://mmsc/MZ/abc HTTP/1.1\r\n\r\n", WebRoute::kRetrieval, false},
      {"POST /mm1 HTTP/1.1\r\n" + mms + "\x8c\x80\x98" "1\0", WebRoute::kMMSPdu, false},
      // An MMS post without a message type goes by path.
      {"POST /x HTTP/1.1\r\n" + mms + "\x8d\x92", WebRoute::kUnknownPost, true},
      {"POST /mm7 HTTP/1.1\r\n" + mms + "\x8d\x92", WebRoute::kMM7, false},
      // Bad input: no version, a folded header, no target, a NUL.
      {"GET /x\r\n\r\n", WebRoute::kRetrieval, false},
      {"POST /x HTTP/1.1\r\nX-A: a\r\n b\r\nContent-Type: text/plain\r\n\r\n", WebRoute::kUnknownPost, true},
      {"GET\r\n\r\n", WebRoute::kRetrieval, false},
      {std::string("POST /q HTTP/1.1\r\n\0Content-Type: text/plain\r\n\r\n", 48), WebRoute::kRetrieval, false},
      {"GET /" + std::string(8000, 'A') + " HTTP/1.1\r\n\r\n", WebRoute::kRetrieval, false},
  };
  for (const Case& c : cases) {
    // The length goes along with the text because one case holds a NUL. Its Content-Type stands
    // behind the NUL and must not count, so that POST ends as retrieval and not as an unknown
    // POST.
    mmsc::WebRouteDecision d = mmsc::DecideWebRoute(c.request.c_str(), c.request.size());
    // Only 60 characters are shown on a failure, which keeps the 8000-character target out of the
    // message.
    EXPECT_EQ(static_cast<int>(d.route), static_cast<int>(c.route)) << c.request.substr(0, 60);
    EXPECT_EQ(d.closesConnection, c.closes) << c.request.substr(0, 60);
  }
}

TEST_F(WebHelpersTest, LoggedRequestHeadShowsNoPassword) {
  // Four secrets sit in four places: a path segment, a query parameter, the Authorization header
  // and the form body.
  const std::string request =
      "POST /localSystem=pw123?SENDER=%2B1&Password=abc HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\nPassword=zzz";
  std::string head = mmsc::MaskedRequestHead(request.c_str(), request.size());
  for (const char* secret : {"pw123", "abc", "dXNlcjpwdw", "zzz"}) EXPECT_EQ(head.find(secret), std::string::npos) << head;
  // Only the values are masked. The names and the harmless SENDER value stay, so the line can
  // still be used to follow a request.
  EXPECT_NE(head.find("POST /localSystem=****?SENDER=%2B1&Password=**** HTTP/1.0"), std::string::npos) << head;
  EXPECT_NE(head.find("Authorization: ****"), std::string::npos) << head;
  // The body is replaced by its size: "Password=zzz" is 9 + 3 = 12 bytes.
  EXPECT_NE(head.find("[12 bytes of body]"), std::string::npos) << head;
  // The user=password segment has to be masked wherever it stands: after /mm1, in the middle of a
  // path, and in an absolute URL before a query.
  for (const std::string target : {"/mm1/user=secret", "/EAIF/user=secret/x", "http://h:1/u=secret?a"}) {
    std::string r = "POST " + target + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(mmsc::MaskedRequestHead(r.c_str(), r.size()).find("secret"), std::string::npos) << target;
  }
}

// Echoes the peer address, which shows that ServeWebRequest passes its second argument on to the
// handler it calls.
void NoteRetrieval(mmsc::WebRequest& req) {
  std::string reply = std::string("HTTP/1.1 200 OK\r\nX-Peer: ") + req.peer + "\r\n\r\n";
  core::SendData(req.socket, req.session, reply.data(), reply.size());
}

TEST_F(WebHelpersTest, LoopRepliesAndInstalledHandlers) {
  Settings("");
  core::HTTPExchange ex;
  ex.socket = fds_[0];
  ex.http11 = true;
  ex.keepAlive = true;
  // Runs one request through the same exchange, so keepAlive carries over from call to call. The
  // text is copied into GWmalloc memory with a closing NUL, since the exchange releases its data
  // through FreeData before the next request is put in.
  auto serve = [&](const std::string& text) {
    ex.request.FreeData();
    ex.request.data = static_cast<char*>(core::GWmalloc(text.size() + 1));
    memcpy(ex.request.data, text.data(), text.size());
    ex.request.data[text.size()] = '\0';
    ex.request.length = text.size();
    mmsc::ServeWebRequest(ex, "10.1.1.1");
  };
  serve("GET /MZ/x HTTP/1.1\r\n\r\n");  // no handler yet: 404, keep-alive kept
  EXPECT_TRUE(ex.keepAlive);
  mmsc::InstallWebHandler(WebRoute::kRetrieval, NoteRetrieval);
  serve("GET /MZ/x HTTP/1.1\r\n\r\n");
  // Handlers are installed for the whole process. Taking this one out again matters to the
  // idle-limit test, which expects 404 for a /MZ/ path.
  mmsc::InstallWebHandler(WebRoute::kRetrieval, nullptr);
  EXPECT_TRUE(ex.keepAlive);
  serve("GET /SIGNUP HTTP/1.1\r\n\r\n");  // a page route ends keep-alive
  EXPECT_FALSE(ex.keepAlive);
  // The page route has just cleared the flag; without setting it again the next check would hold
  // even if the unknown POST left it alone.
  ex.keepAlive = true;
  serve("POST /q HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_FALSE(ex.keepAlive);
  // All four replies come out as one stream in the order of the calls: 404 with keep-alive, the
  // handler's 200, 404 with close for the page route without a handler, and the 500 page.
  std::string out = Reply();
  size_t at = out.find("HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(at, 0u) << out;
  EXPECT_NE(out.find("HTTP/1.1 200 OK\r\nX-Peer: 10.1.1.1\r\n\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
  size_t page = out.find("HTTP/1.0 500 Internal Error\r\nContent-Type: text/html\r\nConnection: close\r\nDate: ");
  ASSERT_NE(page, std::string::npos) << out;
  // The dates differ from run to run, so only the text around them is compared, searching from the
  // start of the 500 page.
  EXPECT_NE(out.find(" GMT\r\nExpires: ", page), std::string::npos);
  EXPECT_NE(out.find("\r\n\r\n<HTML><HEAD><TITLE>\r\nUnknown Request\r\n</TITLE></HEAD><BODY><H1>\r\n"
                     "Unknown request:  content type is unknown\r\n</H1></BODY></HTML>\r\n",
                     page),
            std::string::npos);
}

// A kept-alive connection is served while it asks within the idle limit,
// and closed once it falls silent for the limit, between requests or
// within one (the limit shortened through the wait knob).
TEST_F(WebHelpersTest, KeptAliveConnectionEndsAtTheIdleLimit) {
  Settings("");
  core::WaitKnobs& knobs = core::WaitKnobsForTests();
  const unsigned saved = knobs.requestIdleMs;
  // The limit must exceed the 250 ms pause below, so that the second request still arrives in
  // time, and stay short enough for two silent waits.
  knobs.requestIdleMs = 400;
  struct Case {
    const char* what;
    const char* lastBytes;  // sent after the second answer, then silence
  } cases[] = {{"silent between requests", ""}, {"silent within a request", "GET /MZ/none HT"}};
  for (const Case& c : cases) {
    // The server ends the connection in each case, so each needs a pair of its own.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread served([server = pair[0]] { mmsc::InternalProcessConnection(server, nullptr); });
    const int client = pair[1];
    // If the server failed to close, read would give -1 after 20 s and the check would fail, where
    // otherwise the test would hang.
    timeval wait{20, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto answer = [client] {
      const std::string request = "GET /MZ/none HTTP/1.1\r\nHost: x\r\n\r\n";
      if (write(client, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return std::string();
      std::string reply;
      char buf[512];
      ssize_t n;
      // The expected reply has no body, so the blank line is its end. Reading on would block, as
      // the connection stays open.
      while (reply.find("\r\n\r\n") == std::string::npos && (n = read(client, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
      return reply;
    };
    EXPECT_EQ(answer(), "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n") << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.what << ": kept within the limit";
    ASSERT_EQ(write(client, c.lastBytes, strlen(c.lastBytes)), static_cast<ssize_t>(strlen(c.lastBytes)));
    auto silent = std::chrono::steady_clock::now();
    char byte;
    // The result tells three endings apart: 0 is a closed connection, 1 an unwanted reply, -1 the
    // client's own timeout.
    ssize_t got = read(client, &byte, 1);
    auto took = std::chrono::steady_clock::now() - silent;
    EXPECT_EQ(got, 0) << c.what << ": the server ends the connection, no reply";
    // The limit has to start anew with the second request. Counted from the first, about 150 of
    // the 400 ms would be left after the pause, well under this bound. The 50 ms of slack covers
    // the client's clock starting a little later than the server's.
    EXPECT_GE(took, std::chrono::milliseconds(350)) << c.what;
    // Well before the reader's own 10 s wait turn.
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    // Closing the client before the join lets a server thread that is still reading see the end of
    // the stream and return.
    close(client);
    served.join();
  }
  knobs.requestIdleMs = saved;
}

TEST_F(WebHelpersTest, PageHelpersTable) {
  Settings("", "WebPortSSL=8443\r\n");
  // The centre's request readers: the shared ones (whole names at a
  // parameter boundary), with a body's '+' kept by GetRequestParameter.
  struct Param {
    std::string request;
    const char* name;
    bool post;  // ParsePostValue, else GetRequestParameter
    const char* value;
  } params[] = {
      {"POST /x HTTP/1.0\r\n\r\nConfirmPassword=one&Password=two", "Password", true, "two"},
      {"POST /x HTTP/1.0\r\n\r\nPassword=two&ConfirmPassword=one", "Password", true, "two"},
      {"GET /x?FullName=a&Name=b HTTP/1.0\r\n\r\n", "Name", false, "b"},
      {"POST /x HTTP/1.0\r\n\r\nFullName=a&Name=b", "Name", false, "b"},
      {"POST /x HTTP/1.0\r\n\r\nV=a+b%2Bc", "V", true, "a b+c"},
      {"GET /x?V=a+b%2Bc HTTP/1.0\r\n\r\n", "V", false, "a b+c"},
      {"POST /x HTTP/1.0\r\n\r\nV=a+b%2Bc", "V", false, "a+b+c"},
  };
  for (Param& p : params) {
    char value[100];
    if (p.post) {
      // For a body of V=a+b%2Bc this reader gives "a b+c", while GetRequestParameter gives
      // "a+b+c"; in a query the latter also turns '+' into a space.
      mmsc::ParsePostValue(p.request.data(), p.name, value, sizeof value);
    } else {
      mmsc::GetRequestParameter(p.request.data(), p.name, value, sizeof value);
    }
    EXPECT_STREQ(value, p.value) << p.request;
  }
  // Values stop at 1000 characters; Basic credentials of 250 characters
  // each come through whole (500 encoded characters are read).
  std::string longValue = "POST /x HTTP/1.0\r\n\r\nV=" + std::string(1500, 'v');
  // The buffer could hold all 1500 characters, so the cut at 1000 is the reader's own limit; a cut
  // value still counts as found.
  std::vector<char> big(2000);
  EXPECT_EQ(mmsc::ParsePostValue(longValue.data(), "V", big.data(), big.size()), 1);
  EXPECT_EQ(std::strlen(big.data()), 1000u);
  // With the colon this is 361 bytes, or 484 characters in Base64, which just fits in the 500 that
  // are read.
  std::string user(180, 'u'), password(180, 'p');
  std::string basic = "GET / HTTP/1.0\r\nAuthorization: Basic " +
                      core::Base64EncodeString((user + ":" + password).c_str()) + "\r\n\r\n";
  char u[300], pw[300];
  mmsc::GetBasicAuthCredentials(basic.c_str(), u, sizeof u, pw, sizeof pw);
  EXPECT_EQ(u, user);
  EXPECT_EQ(pw, password);
  // The debug line names the value, except a password's.
  core::DebugLogOptions debug;
  debug.debug = true;
  debug.fileName = "PARAMS.LOG";
  core::SetDebugLogOptions(debug);
  std::string form = "POST /x HTTP/1.0\r\n\r\nPassword=hunter2&Name=zed";
  char one[50];
  mmsc::ParsePostValue(form.data(), "Password", one, sizeof one);
  mmsc::ParsePostValue(form.data(), "Name", one, sizeof one);
  core::SetDebugLogOptions(core::DebugLogOptions{});
  // The log is closed before it is read, so that the lines checked below are in the file.
  core::CloseDebugLog();
  std::string log = ReadText(home_ + "LOGS/PARAMS.LOG");
  EXPECT_NE(log.find("ParsePostValue:  Name=zed"), std::string::npos) << log;
  EXPECT_NE(log.find("ParsePostValue:  Password=\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  // The allow lists: first match allows, a pattern with a port or a name
  // never matches, an empty list allows all.
  char list[mmsc::kSettingsListSize];
  mmsc::ParseSettingsList("192.168.1.*, 10.0.0.1;10.0.0.9:80,host.example", list, sizeof list);
  struct Allow {
    const char* address;
    bool allowed;
  } allows[] = {{"192.168.1.77", true}, {"10.0.0.1", true}, {"10.0.0.2", false}, {"10.0.0.9", false}, {"junk", false}};
  for (const Allow& a : allows) EXPECT_EQ(mmsc::AddressAllowedByList(list, a.address), a.allowed) << a.address;
  EXPECT_TRUE(mmsc::AddressAllowedByList("", "10.0.0.2"));
  EXPECT_TRUE(mmsc::CheckMMSCIPRestrict("10.9.9.9"));
  // WebPortSSL is given again because Settings rewrites KORVEL.INI, and the loopback alias below
  // takes its port 8443 from it.
  Settings("MMSCIPRestrict=10.9.9.9\r\nAdminIPAddressList=127.0.0.1\r\n", "WebPortSSL=8443\r\n");
  EXPECT_TRUE(mmsc::CheckMMSCIPRestrict("10.9.9.9"));
  // Loopback gets no exception: once a list is set, an address outside it is refused.
  EXPECT_FALSE(mmsc::CheckMMSCIPRestrict("127.0.0.1"));
  EXPECT_TRUE(mmsc::CheckAdminIPAddressList("127.0.0.1"));
  // No list is set for SMTP, so it allows all; the other two lists do not carry over to it.
  EXPECT_TRUE(mmsc::CheckSMTPIPAddressList("1.2.3.4"));
  // Canonical IPv4 texts.
  struct Canonical {
    const char* text;
    const char* canonical;  // null: not an address
  } canon[] = {
      {"  10.1.2.3:8080  ", "10.1.2.3:8080"}, {"10.*", "10.*.0.0"},       {"010.001.2.3", "10.1.2.3"},
      {"orvosmslocal", "127.0.0.1:8443"},     {"1.2.3.4:0", "1.2.3.4"},    {"0.1.2.3", nullptr},
      {"mmsc.example.com", nullptr},          {"1.2.3.4.5", nullptr},      {"1.2.3.257", nullptr},
      {"", nullptr},
  };
  for (const Canonical& c : canon) {
    // Missing parts after a wildcard become 0, leading zeros are dropped and the number read as
    // decimal, and port 0 is left out. A first part of 0, a fifth part, a part above 255, a host
    // name and an empty text give no address.
    std::optional<std::string> got = mmsc::CanonicalizeIPAddress(c.text);
    if (c.canonical) {
      EXPECT_EQ(got.value_or("(none)"), c.canonical) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  // The [MMSC] getters.
  EXPECT_EQ(mmsc::GetSMTPHostName(), "unknown");
  EXPECT_EQ(mmsc::GetMMSCHostName(), mmsc::kDefaultMMSCHostName);
  Settings("HostName=mmsc.example\r\nSystemTitle=" + std::string(80, 'T') + "\r\n");
  // Without a key of its own the SMTP name falls back to HostName, and to "unknown" when that is
  // unset too; the case after this shows SMTPHostName winning over HostName.
  EXPECT_EQ(mmsc::GetSMTPHostName(), "mmsc.example");
  EXPECT_EQ(mmsc::GetSystemTitle(), std::string(50, 'T'));
  Settings("HostName=mmsc.example\r\nSMTPHostName=mail.example\r\n");
  EXPECT_EQ(mmsc::GetSMTPHostName(), "mail.example");
}

TEST_F(WebHelpersTest, PortSettingsOutsideTheRangeGiveTheDefault) {
  // A value outside 1 to 65535 gives the default and is not wrapped: 70000 cut to 16 bits would be
  // 4464, yet 8080 is expected. A leading blank is accepted.
  struct Case {
    const char* value;
    uint16_t port;
  } cases[] = {{"", 8080}, {"0", 8080}, {"abc", 8080}, {"70000", 8080}, {"-1", 8080}, {" 8081", 8081}, {"65535", 65535}};
  for (const Case& c : cases) {
    Settings(std::string("Debug=Yes\r\nWebPort=") + c.value + "\r\n");
    EXPECT_EQ(mmsc::ReadWebPortKey("WebPort", 8080), c.port) << c.value;
  }
}

TEST_F(WebHelpersTest, TemplatePageEscapesValuesAndKeepsItsRules) {
  // Between the NoCrlf markers line ends are dropped, including the one after </b>, so the next
  // text follows directly. The IfError block appears only with an error message, and marker lines
  // leave nothing behind.
  WriteText(program_ + "MMSCADMIN/PAGE.HTM",
            "<p>\r\n@@BeginNoCrlf@@\r\n<b>\r\n@@Name@@\r\n</b>\r\n@@EndNoCrlf@@\r\n"
            "@@BeginIfError@@\r\n<i>@@ErrorMessage@@</i>\r\n@@EndIfError@@\r\nend\r\n");
  std::string text = "GET /ADMIN HTTP/1.0\r\n\r\n";
  mmsc::WebRequest req = Request(text);
  core::PageValues values;
  values.Set("Name", "<script>alert(1)</script>");
  // The three calls write to one socket: a page with an error, the same page without one, and a
  // missing page, for which the text passed last is the reply. The message is escaped like the
  // values, so & becomes &amp;.
  mmsc::SendTemplatePage(req, mmsc::kAdminPageFolder, "PAGE", values, "bad & <wrong>", mmsc::kPageFileNotFound);
  mmsc::SendTemplatePage(req, mmsc::kAdminPageFolder, "PAGE", values, "", mmsc::kPageFileNotFound);
  mmsc::SendTemplatePage(req, mmsc::kAdminPageFolder, "MISSING", values, "", mmsc::kPageFileNotFound);
  std::string out = Reply();
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  const std::string escaped = "<p>\r\n<b>&lt;script&gt;alert(1)&lt;/script&gt;</b>";
  // Comparing the whole stream also shows that nothing else is sent between or after the replies.
  EXPECT_EQ(out, head + escaped + "<i>bad &amp; &lt;wrong&gt;</i>\r\nend\r\n" + head + escaped + "end\r\n" +
                     "HTTP/1.0 404 File Not Found\r\n\r\n");
}

TEST_F(WebHelpersTest, StaticFilesStayInsideTheirFolder) {
  WriteText(program_ + "MMSCADMIN/style.css", "body{}");
  // Stored as img/Logo.GIF but asked for as IMG/logo.gif: folder and file are found in any letter
  // case, and the type still follows from the extension.
  WriteText(program_ + "MMSCADMIN/img/Logo.GIF", "GIF89a");
  // This file really lies two folders above MMSCADMIN, so the 404 for /ADMIN/../../MMSC.INI means
  // the path was refused, not that the file was missing.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nsecret=1\r\n");
  WriteText(program_ + "outside.txt", "outside");
  // Both links lie inside the page folder and have existing targets outside it, one in the program
  // folder and one in the home, so a 404 comes from where they lead.
  std::filesystem::create_symlink(program_ + "outside.txt", program_ + "MMSCADMIN/link.txt");
  std::filesystem::create_symlink(home_ + "MMSC.INI", program_ + "MMSCADMIN/ini.txt");
  struct Case {
    const char* target;
    const char* reply;  // null: 404
  } cases[] = {
      {"/ADMIN/style.css", "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nContent-Length: 6\r\n\r\nbody{}"},
      {"/admin/IMG/logo.gif", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n\r\nGIF89a"},
      {"/ADMIN/../MMSC.INI", nullptr},
      {"/ADMIN/../../MMSC.INI", nullptr},
      {"/ADMIN/%2e%2e/MMSC.INI", nullptr},
      {"/ADMIN/link.txt", nullptr},
      {"/ADMIN/ini.txt", nullptr},
      {"/ADMIN/img", nullptr},
      {"/ADMIN/", nullptr},
      {"/ADMIN/C:/x", nullptr},
  };
  for (const Case& c : cases) {
    // A reply ends with its connection, so every case gets its own pair, and the request's socket
    // is changed from the fixture's to this one.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string text = std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n";
    mmsc::WebRequest req = Request(text);
    req.socket = pair[0];
    mmsc::SendPageFolderFile(req, mmsc::kAdminPageFolder, "ProcessAdminRequest");
    // Without this close the read loop would wait forever for the end of the stream.
    close(pair[0]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pair[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pair[1]);
    // Every refusal gives the same reply, whether the target leaves the folder, is a folder
    // itself, is empty or names a drive.
    EXPECT_EQ(out, c.reply ? c.reply : mmsc::kPageNotFound) << c.target;
  }
}

}  // namespace
