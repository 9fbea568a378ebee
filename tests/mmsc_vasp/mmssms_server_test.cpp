// The retrieval pages of SMS routes: the request rules as a table, then the
// route's web server for real on a loopback port over a data folder laid
// out the way delivery writes code views (raw HTTP/1.0 requests, replies
// read to the close).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/vasp/mmssms_code_limit.h"
#include "mmsc/vasp/mmssms_request.h"
#include "mmsc/vasp/mmssms_server.h"
#include "mmsc/vasp/route_kinds.h"
#include "mmsc/vasp/route_thread.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "tests/common/ini_home.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

namespace mmsc {
namespace {

TEST(MMSSMSRequest, PathFromTheRequestLine) {
  struct Case {
    std::string request;
    std::string path;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", ""},
      {"GET ///LOGIN.HTM HTTP/1.0\r\n\r\n", "LOGIN.HTM"},
      {"GET    /?PhoneNumber=1&Code=2 HTTP/1.0\r\n", "?PhoneNumber=1&Code=2"},
      {"GET http://host.example:81/LOGIN.HTM HTTP/1.0\r\n", "LOGIN.HTM"},
      {"GET HTTP://host.example HTTP/1.0\r\n", ""},
      {"GET /a\tb HTTP/1.0\r\n", "a"},
      {"GET", ""},
      {"", ""},
      {"GET /" + std::string(10240, 'x') + " HTTP/1.0\r\n", std::string(kMaxMMSSMSPath, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(MMSSMSRequestPath(c.request), c.path) << c.request.substr(0, 50);
  EXPECT_TRUE(IsMMSSMSPlainFileName("LOGIN.HTM"));
  for (const char* p : {"", "a/b", "a\\b", "?x=1", "x?"}) EXPECT_FALSE(IsMMSSMSPlainFileName(p)) << p;
  for (const char* p : {".hidden", "..", "a:b", "a\x01"}) EXPECT_FALSE(IsServablePlainFileName(p)) << p;
}

TEST(MMSSMSRequest, WMLModeFromAccept) {
  struct Case {
    const char* accept;
    bool wml;
  } cases[] = {
      {"text/vnd.wap.wml", true},
      {"TEXT/VND.WAP.WML, image/gif", true},
      {"text/vnd.wap.wml, text/html", true},
      {"text/html, text/vnd.wap.wml", false},
      {"text/html", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    std::string req = "GET / HTTP/1.0\r\n";
    if (c.accept) req += std::string("Accept: ") + c.accept + "\r\n";
    req += "X-Other: text/vnd.wap.wml\r\n\r\n";
    EXPECT_EQ(IsMMSSMSWMLRequest(req.c_str()), c.wml) << (c.accept ? c.accept : "none");
  }
}

TEST(MMSSMSRequest, CodeNamesTheViewFile) {
  using K = MMSSMSCodeFile;
  struct Case {
    const char* number;
    const char* code;
    const char* ref;
    bool wml;
    K::Kind kind;
    const char* file;
  } cases[] = {
      {"+4790000002", "1234", "", false, K::kFile, "12/34/000002.HTM"},
      {"+4790000002", "1234", "", true, K::kFile, "12/34/000002.WML"},
      {"12345", "0099xyz", "", false, K::kFile, "00/99/12345.HTM"},
      {"+4790000002", "1234", "image.jpg", false, K::kFile, "12/34/000002/image.jpg"},
      {"+4790000002", "123", "", false, K::kInvalidCode, ""},
      {"+4790000002", "12a4", "", false, K::kInvalidCode, ""},
      {"+4790000002", "1234", "..\\x", false, K::kMissing, ""},
      {"+4790000002", "1234", "../x", false, K::kMissing, ""},
      {"+4790000002", "1234", "c:x", false, K::kMissing, ""},
      {"+47/0000002", "1234", "", false, K::kMissing, ""},
      {"12..34", "1234", "", false, K::kMissing, ""},
      {"1\n34", "1234", "", false, K::kMissing, ""},
      {".", "1234", "x.jpg", false, K::kMissing, ""},
      {"+4790000002", "1234", ".", false, K::kMissing, ""},
      {"12345.", "1234", "", false, K::kFile, "12/34/12345..HTM"},
  };
  for (const Case& c : cases) {
    K r = ResolveMMSSMSCode(c.number, c.code, c.ref, c.wml);
    EXPECT_EQ(r.kind, c.kind) << c.number << " " << c.code << " " << c.ref;
    EXPECT_EQ(r.file, c.file) << c.number << " " << c.code << " " << c.ref;
  }
  EXPECT_EQ(ResolveMMSSMSCode("+4790000002", "1234", "", false).view, "12/34/000002");
}

TEST(MMSSMSRequest, LoginPageBlockAndEscapedValues) {
  const std::string page =
      "<p>Number @@PhoneNumber@@ code @@code@@</p>\r\n<!@@BeginIfError@@>  \r\n<b>@@ErrorMessage@@</b>\r\n"
      "<!@@EndIfError@@>\r\n\t<form/>";
  EXPECT_EQ(FillMMSSMSLoginPage(page, "", "", ""), "<p>Number  code </p>\r\n<form/>");
  EXPECT_EQ(FillMMSSMSLoginPage(page, "Invalid Code", "<+47>", "1\"2&"),
            "<p>Number &lt;+47&gt; code 1&quot;2&amp;</p>\r\n<b>Invalid Code</b>\r\n<form/>");
  // One marker alone, or the end before the begin: nothing is cut.
  EXPECT_EQ(FillMMSSMSLoginPage("a<!@@BeginIfError@@>b", "", "", ""), "a<!@@BeginIfError@@>b");
  EXPECT_EQ(FillMMSSMSLoginPage("<!@@EndIfError@@>x<!@@BeginIfError@@>", "", "", ""),
            "<!@@EndIfError@@>x<!@@BeginIfError@@>");
  // A value that holds a placeholder stays as it is (the long value after
  // it still fits).
  std::string quotes;
  for (int i = 0; i < 50; ++i) quotes += "&quot;";
  EXPECT_EQ(FillMMSSMSLoginPage("@@PhoneNumber@@|@@Code@@", "", "@@Code@@", std::string(50, '"')),
            "@@Code@@|" + quotes);
  // Many placeholders and long values all fit.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "@@PhoneNumber@@";
  std::string value(99, '"');
  EXPECT_EQ(FillMMSSMSLoginPage(many, "", value, "").size(), 300u * 99u * 6u);
}

TEST(MMSSMSCodeLimit, FiveWrongCodesHoldTheAddressAndTheNumber) {
  static std::atomic<uint64_t> now{1000000};
  ClockSetTickOverride([] { return now.load(); }, [](unsigned ms) { now += ms; });
  ClearMMSSMSCodeLimits();
  for (int i = 0; i < 4; ++i) RecordMMSSMSWrongCode("10.0.0.1", "000002");
  EXPECT_FALSE(IsMMSSMSCodeHeld("10.0.0.1", "000002"));
  // Failures older than the window no longer count.
  now += kMMSSMSWrongCodeWindowMs;
  RecordMMSSMSWrongCode("10.0.0.1", "000002");
  EXPECT_FALSE(IsMMSSMSCodeHeld("10.0.0.1", "000002"));
  for (int i = 0; i < 4; ++i) RecordMMSSMSWrongCode("10.0.0.1", "00000" + std::to_string(i));
  EXPECT_TRUE(IsMMSSMSCodeHeld("10.0.0.1", "999999"));   // the address
  EXPECT_FALSE(IsMMSSMSCodeHeld("10.0.0.2", "000003"));  // another address, another number
  for (int i = 0; i < 3; ++i) RecordMMSSMSWrongCode("10.0.1." + std::to_string(i), "000002");
  EXPECT_TRUE(IsMMSSMSCodeHeld("10.0.0.9", "000002"));   // the number, from any address
  now += kMMSSMSCodeHoldMs;
  EXPECT_FALSE(IsMMSSMSCodeHeld("10.0.0.1", "000002"));
  // The table stays bounded under a flood of addresses.
  for (size_t i = 0; i < kMMSSMSCodeLimitKeys + 100; ++i) RecordMMSSMSWrongCode(std::to_string(i), "k");
  EXPECT_TRUE(IsMMSSMSCodeHeld("x", "k"));
  ClearMMSSMSCodeLimits();
  ClockSetTickOverride(nullptr, nullptr);
}

// ---- The server of a route, for real.

constexpr const char* kLogin =
    "<html>@@PhoneNumber@@/@@Code@@<!@@BeginIfError@@> <em>@@ErrorMessage@@</em><!@@EndIfError@@>\r\n</html>";

class MMSSMSServerTest : public TempHomeTest {
 protected:
  MMSSMSServerTest() : TempHomeTest("mmssms") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
    UseIniFilesIn(home_);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\nIPAddress=127.0.0.1\r\n");
    LoadMMSCSettings();
    ClearMMSSMSCodeLimits();
    data_ = home_ + "MMSSMS/";
    WriteText(data_ + "LOGIN.HTM", kLogin);
    WriteText(data_ + "LOGIN.WML", "<wml>@@ErrorMessage@@</wml>");
    WriteText(data_ + "12/34/000002.HTM", "<html>the message</html>");
    WriteText(data_ + "12/34/000002.WML", "<wml>the message</wml>");
    WriteText(data_ + "12/34/000002/image.jpg", "JPEGDATA");
    WriteText(data_ + "12/34/000002/m.dm", "--b0undary\r\nContent-Type: image/jpeg\r\n\r\nx\r\n--b0undary--\r\n");
    WriteText(data_ + "12/34/000002.INI",
              "[Message]\r\nSender=+4790000001\r\nRecipient=+4790000002\r\nStatus=Pending\r\n");
    port_ = ReserveLoopbackPort();
    ASSERT_GT(port_, 0);
    // What the route thread does before its kind's serve step.
    thread_.route = "r1";
    thread_.listenPort = static_cast<uint16_t>(port_);
    thread_.listenSocket = core::OpenListeningSocket(0, static_cast<uint16_t>(port_), "test", "socket", nullptr);
    ASSERT_GE(thread_.listenSocket.load(), 0);
    const RouteKindOps* sms = ChooseRouteKind("sms", {});
    ASSERT_TRUE(sms && sms->serve);
    ASSERT_TRUE(sms->serve(thread_));
  }
  void TearDown() override {
    StopServer();
    TempHomeTest::TearDown();
  }
  // As the route thread ends the server: port 0, then wait for the socket.
  void StopServer() {
    thread_.listenPort = 0;
    EXPECT_TRUE(WaitUntil([this] { return thread_.listenSocket.load() < 0; }, 5000));
  }
  // The whole reply to a raw request.
  std::string Ask(const std::string& request) {
    int s = ConnectLoopback(port_);
    if (s < 0) return "no connection";
    (void)!write(s, request.data(), request.size());
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
    close(s);
    return reply;
  }
  std::string Get(const std::string& target, const std::string& headers = "") {
    return Ask("GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
  }
  std::string Log() { return ReadFilesBeginning(home_ + "LOGS/", "MMSC-"); }

  std::string data_;
  int port_ = 0;
  RouteThreadState thread_;
};

std::string Page(const std::string& type, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

constexpr const char* kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

TEST_F(MMSSMSServerTest, LoginPagesAndPlainFiles) {
  EXPECT_EQ(Get("/"), Page("text/html", "<html>/</html>"));
  EXPECT_EQ(Get("/", "Accept: text/vnd.wap.wml\r\n"), Page("text/vnd.wap.wml", "<wml></wml>"));
  // A plain file goes out unchanged, placeholders and all; so does one
  // asked for by an absolute URL or in another case.
  EXPECT_EQ(Get("/LOGIN.HTM"), Page("text/html", kLogin));
  EXPECT_EQ(Get("http://example.net/login.htm"), Page("text/html", kLogin));
  WriteText(data_ + "NOTES", "plain");
  EXPECT_EQ(Get("/NOTES"), Page("application/unknown", "plain"));
  // Hidden names, links out of the folder, folders and paths are missing.
  WriteText(data_ + ".secret", "no");
  WriteText(home_ + "outside.txt", "no");
  std::filesystem::create_symlink(home_ + "outside.txt", data_ + "out.txt");
  std::filesystem::create_symlink(data_ + "12/34/000002.HTM", data_ + "view.htm");
  for (const char* t : {"/.secret", "/out.txt", "/view.htm", "/12", "/missing.htm", "/..", "/%2e%2e"})
    EXPECT_EQ(Get(t), kNotFound) << t;
  // Without a login page there is nothing to show.
  std::filesystem::remove(data_ + "LOGIN.HTM");
  EXPECT_EQ(Get("/"), kNotFound);
  // A request that can never be whole gets no page; the server goes on.
  EXPECT_EQ(Ask("\x01\x02\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_EQ(Get("/NOTES"), Page("application/unknown", "plain"));
}

TEST_F(MMSSMSServerTest, ARightCodeOpensTheMessageAndRecordsTheRetrieval) {
  EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=1234"), Page("text/html", "<html>the message</html>"));
  EXPECT_NE(ReadText(data_ + "12/34/000002.INI").find("Status=Delivered"), std::string::npos);
  std::string log = Log();
  EXPECT_NE(log.find("MMSRETRIEVE"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("+4790000001"), std::string::npos) << log;
  EXPECT_NE(log.find("12/34/000002"), std::string::npos) << log;
  EXPECT_NE(log.find("OK"), std::string::npos) << log;
  EXPECT_EQ(Get("/?PhoneNumber=0000002&Code=1234", "Accept: text/vnd.wap.wml\r\n"),
            Page("text/vnd.wap.wml", "<wml>the message</wml>"));
  // Its files by Ref, without another log line; a DRM message names its
  // boundary.
  size_t lines = CountOf(Log(), "MMSRETRIEVE");
  EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=1234&Ref=image.jpg"), Page("image/jpeg", "JPEGDATA"));
  std::string drm = Get("/?PhoneNumber=%2B4790000002&Code=1234&Ref=m.dm");
  EXPECT_NE(drm.find("Content-Type: application/vnd.oma.drm.message; boundary=\"b0undary\"\r\n"), std::string::npos)
      << drm;
  EXPECT_EQ(CountOf(Log(), "MMSRETRIEVE"), lines);
}

TEST_F(MMSSMSServerTest, ATrustedGatewaysHeaderNamesTheNumber) {
  const std::string request = "/?Code=1234";
  const std::string header = "X-MSISDN: 4790000002\r\n";
  EXPECT_NE(Get(request, header).find("<html>/1234</html>"), std::string::npos);  // no identification
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\n");
  LoadMMSCSettings();
  EXPECT_EQ(Get(request, header), Page("text/html", "<html>the message</html>"));
  // A number given in the request goes first.
  EXPECT_NE(Get("/?PhoneNumber=4790000003&Code=1234", header).find("Invalid Code"), std::string::npos);
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.0.1\r\n");
  LoadMMSCSettings();
  EXPECT_NE(Get(request, header).find("<html>/1234</html>"), std::string::npos);  // an untrusted peer
}

TEST_F(MMSSMSServerTest, ContentFilesAreFittedToTheHandset) {
  int status = -1;
  RunCommand("convert -size 20x10 xc:red png:" + data_ + "12/34/000002/img.png", &status);
  ASSERT_EQ(status, 0) << "ImageMagick convert";
  const std::string png = ReadText(data_ + "12/34/000002/img.png");
  const std::string target = "/?PhoneNumber=%2B4790000002&Code=1234&Ref=img.png";
  // Without ConvertImages the file goes out as it is.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nConvertImages=No\r\n");
  LoadMMSCSettings();
  EXPECT_EQ(Get(target, "Accept: image/jpeg\r\n"), Page("image/png", png));
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nConvertImages=Yes\r\n");
  LoadMMSCSettings();
  std::string reply = Get(target, "Accept: image/jpeg\r\n");
  EXPECT_NE(reply.find("Content-Type: image/jpeg\r\n"), std::string::npos) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\r\n\r\n\xFF\xD8"), std::string::npos);
  EXPECT_EQ(ReadText(data_ + "12/34/000002/img.png"), png);  // the stored file stays
  // Pages are never converted.
  EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=1234", "Accept: image/jpeg\r\n"),
            Page("text/html", "<html>the message</html>"));
}

TEST_F(MMSSMSServerTest, BadCodesAndReferences) {
  const std::string invalid = Page("text/html", "<html>+4790000002/12a4<em>Invalid Code</em></html>");
  EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=12a4"), invalid);
  for (const char* t : {"/?PhoneNumber=%2B4790000002&Code=1234&Ref=..%5Cx", "/?PhoneNumber=%2B4790000002&Code=1234&Ref=../000002.INI",
                        "/?PhoneNumber=%2B4790000002&Code=1234&Ref=nothing.jpg",
                        "/?PhoneNumber=%2B4790000002&Code=1234&Ref=..%2F..%2Foutside.txt"})
    EXPECT_EQ(Get(t), kNotFound) << t;
  // A number with '/' is treated as a missing view.
  std::string slash = Get("/?PhoneNumber=..%2F12%2F34%2F000002&Code=1234");
  EXPECT_NE(slash.find("Invalid Code"), std::string::npos) << slash;
  // Escaped values in the page.
  std::string page = Get("/?PhoneNumber=%3Cscript%3E&Code=9999");
  EXPECT_NE(page.find("&lt;script&gt;/9999"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // A 10 KB path is cut before its '?': a plain name, and missing.
  EXPECT_EQ(Get("/" + std::string(10240, 'a') + "?x=1"), kNotFound);
}

TEST_F(MMSSMSServerTest, GuessingIsHeldAfterFiveWrongCodes) {
  for (int i = 0; i < 5; ++i) {
    std::string r = Get("/?PhoneNumber=%2B4790000002&Code=000" + std::to_string(i));
    EXPECT_NE(r.find("Invalid Code"), std::string::npos) << i;
  }
  // The sixth, with the right code, is refused unchecked; so are the
  // number's files and other numbers from this address.
  EXPECT_NE(Get("/?PhoneNumber=%2B4790000002&Code=1234").find("Invalid Code"), std::string::npos);
  EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=1234&Ref=image.jpg"), kNotFound);
  EXPECT_EQ(CountOf(Log(), "MMSRETRIEVE"), 0u);
  EXPECT_NE(ReadText(data_ + "12/34/000002.INI").find("Status=Pending"), std::string::npos);
  // A right code counts nothing.
  ClearMMSSMSCodeLimits();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Get("/?PhoneNumber=%2B4790000002&Code=1234&Ref=image.jpg"), Page("image/jpeg", "JPEGDATA"));
}

TEST_F(MMSSMSServerTest, ConnectionThreadsAreCapped) {
  // Every thread waits for a request that does not come.
  std::vector<int> idle;
  for (unsigned i = 0; i < kMaxMMSSMSConnectionThreads; ++i) idle.push_back(ConnectLoopback(port_));
  SleepMs(300);
  int late = ConnectLoopback(port_);
  ASSERT_GE(late, 0);
  std::string req = "GET /NOTES HTTP/1.0\r\n\r\n";
  WriteText(data_ + "NOTES", "plain");
  ASSERT_EQ(write(late, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  pollfd p{late, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0) << "served past the cap";
  close(idle.back());
  idle.pop_back();
  std::string reply;
  char buf[512];
  ssize_t n;
  while ((n = read(late, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(reply, Page("application/unknown", "plain"));
  close(late);
  for (int s : idle) close(s);
}

TEST_F(MMSSMSServerTest, TheServerEndsWhenThePortMoves) {
  thread_.listenPort = static_cast<uint16_t>(port_ + 1);
  ASSERT_TRUE(WaitUntil([this] { return thread_.listenSocket.load() < 0; }, 5000));
  // The port is free again.
  EXPECT_LT(ConnectLoopback(port_), 0);
  int again = core::OpenListeningSocket(0, static_cast<uint16_t>(port_), "test", "socket", nullptr);
  EXPECT_GE(again, 0);
  close(again);
  // No socket: nothing to serve.
  EXPECT_FALSE(ServeSMSRoute(thread_));
}

}  // namespace
}  // namespace mmsc
