// Static WEBADMIN files and [AdminCommands] programs through /ADMIN.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/wait_knobs.h"
#include "gateway/admin/admin_commands.h"
#include "tests/admin/admin_fixture.h"

namespace {

// Checks over real connections what /ADMIN serves from the WEBADMIN folder and how it runs the
// programs listed in [AdminCommands]. Each test first writes its files, links and settings, then
// starts the server and compares raw replies. The command time limit is a global knob, so it is
// set before each test and put back afterwards, even when a test fails.
class AdminFilesTest : public AdminServerTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the macro makes this one
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(AdminServerTest::SetUp());
    core::WaitKnobsForTests().adminCommandTimeoutSeconds = 60;
  }
  void TearDown() override {
    core::WaitKnobsForTests().adminCommandTimeoutSeconds = 60;
    AdminServerTest::TearDown();
  }
  // The reply without its session cookie line.
  std::string Get(const std::string& target) {
    // No User-Agent is sent, so commands requested this way run without a form token, unlike the
    // browser requests further down.
    std::string reply = RawAdmin("GET " + target + " HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
    size_t c = reply.find("Set-Cookie: ");
    // The length reaches from the header's name through its line end. The session value would
    // otherwise spoil comparisons of a whole reply.
    if (c != std::string::npos) reply.erase(c, reply.find("\r\n", c) + 2 - c);
    return reply;
  }
  void Script(const std::string& name, const std::string& body) {
    WriteText(program_ + name, "#!/bin/sh\n" + body);
    chmod((program_ + name).c_str(), 0700);
  }
  static std::string Body(const std::string& reply) {
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
  }
};

TEST_F(AdminFilesTest, StaticFilesStayInsideWebAdmin) {
  // The explicit length of 10 keeps the zero bytes; without it the string would end after 7 bytes.
  std::string gif("GIF89a\x01\x00\x01\x00", 10);
  WriteText(program_ + "WEBADMIN/logo.gif", gif);
  WriteText(program_ + "WEBADMIN/sub/page.txt", "<!@@StartBlockHeavy@@>kept<!@@EndBlockHeavy@@>\n");
  WriteText(program_ + "WEBADMIN/noext", "x");
  WriteText(home_ + "KORVEL.SECRET", "secret");
  // Both links lead to a file that exists, so a 404 for them shows a refusal and not a missing
  // file.
  std::filesystem::create_symlink(home_ + "KORVEL.SECRET", program_ + "WEBADMIN/link.txt");
  std::filesystem::create_symlink(home_, program_ + "WEBADMIN/dirlink");
  StartServer();

  std::string reply = Get("/ADMIN/logo.gif");
  EXPECT_NE(reply.find("\r\nContent-Type: image/gif\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(Body(reply), gif);
  EXPECT_EQ(Body(Get("/ADMIN/LOGO.GIF")), gif) << "names without regard to case";
  reply = Get("/ADMIN/sub/page.txt");
  EXPECT_NE(reply.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_EQ(Body(reply), "kept\n");
  EXPECT_NE(Get("/ADMIN/noext").find("Content-Type: application/octet-stream"), std::string::npos);

  // Covers climbing with "..", links that lead outside, an absolute path after a double slash, a
  // query on a static file, a missing file, a folder and a name with a colon.
  for (const char* bad : {"/ADMIN/../KORVEL.SECRET", "/ADMIN/sub/../../KORVEL.SECRET", "/ADMIN/link.txt",
                          "/ADMIN/dirlink/KORVEL.SECRET", "/ADMIN//etc/passwd", "/ADMIN/logo.gif?x=1",
                          "/ADMIN/missing.gif", "/ADMIN/sub", "/ADMIN/c:x"}) {
    reply = Get(bad);
    // Comparing the whole reply proves that a refused path looks exactly like a missing file.
    EXPECT_EQ(reply, "HTTP/1.0 404 Not Found\r\nX-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n\r\n")
        << bad;
  }
  EXPECT_NE(DebugLog().find("Not found:  WEBADMIN/link.txt"), std::string::npos);
}

TEST_F(AdminFilesTest, CommandsRunWithoutShell) {
  // Prints the argument count and the first two arguments, then copies standard input, so one body
  // shows both ways of passing data.
  Script("backup.sh", "echo \"args:$#:$1:$2\"\ncat\n");
  Script("page.sh", "echo '<HTML><body>x</body></html>'\n");
  Script("xml.sh", "echo '<?xml version=\"1.0\"?><a/>'\n");
  // With exec, sleep takes over the shell's process, so stopping the program leaves no separate
  // child behind.
  Script("slow.sh", "echo started\nexec sleep 30\n");
  WriteText(home_ + "outside.sh", "#!/bin/sh\necho outside\n");
  chmod((home_ + "outside.sh").c_str(), 0700);
  ConfigureAdmin("", "[AdminCommands]\r\nbackup=backup.sh\r\npage=page.sh\r\nxml=xml.sh\r\nslow=slow.sh\r\n"
                     "gone=missing.sh\r\nescape=../outside.sh\r\nabs=" + home_ + "outside.sh\r\n");
  StartServer();

  std::string reply = Get("/ADMIN/backup?go");
  EXPECT_NE(reply.find("Content-Type: text/plain"), std::string::npos) << reply;
  EXPECT_EQ(Body(reply), "args:0::\n");
  // Decodes to "a b" $(id);x. The quotes join a and b into one argument, and the rest arrives
  // literally as the second, where a shell would have run id and split at the semicolon.
  reply = Get("/ADMIN/backup?CmdLine=%22a+b%22+%24(id)%3Bx");
  EXPECT_EQ(Body(reply), "args:2:a b:$(id);x\n");
  // The 22 bytes of the form decode to two lines without a final line end, and cat returns them
  // unchanged after the args line.
  reply = RawAdmin("POST /ADMIN/backup HTTP/1.0\r\n" + Basic("admin", "pw") +
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 22\r\n\r\nStdIn=line+one%0Aline2");
  EXPECT_EQ(Body(reply), "args:0::\nline one\nline2");
  // The content type follows what the program prints: a leading HTML tag or XML declaration is
  // recognised, while the output of backup.sh went out as text/plain.
  EXPECT_NE(Get("/ADMIN/page").find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(Get("/ADMIN/xml").find("Content-Type: text/xml"), std::string::npos);
  EXPECT_EQ(Get("/ADMIN/backup?CmdLine=a%0Db").rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
  EXPECT_EQ(Get("/ADMIN/gone").rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(Get("/ADMIN/escape").rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << "relative programs stay inside";
  EXPECT_EQ(Body(Get("/ADMIN/abs")), "outside\n") << "a full path is the operator's choice";

  // From a browser (an <img> on another page sends the cached credentials
  // with neither Sec-Fetch-Site nor Origin) a command runs only with the
  // session's form token.
  WriteText(program_ + "WEBADMIN/INDEX.HTM", "<i>@@AdminToken@@</i>\n");
  const std::string agent = "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n";
  reply = RawAdmin("GET /ADMIN HTTP/1.0\r\n" + Basic("admin", "pw") + agent + "\r\n");
  std::smatch m;
  // The cookie and the token are copied out of m at once, because m points into reply and both are
  // reused.
  ASSERT_TRUE(std::regex_search(reply, m, std::regex("AdminSession=([0-9A-F]+)"))) << reply;
  std::string cookie = "Cookie: AdminSession=" + m[1].str() + "\r\n";
  ASSERT_TRUE(std::regex_search(reply, m, std::regex("<i>([0-9A-F]+)</i>"))) << reply;
  std::string token = m[1];
  // The second target puts a 0 before the right token: the same number in hex, but not the same
  // text, so it must be refused.
  for (const std::string& target : {std::string("/ADMIN/backup?go"), "/ADMIN/backup?AdminToken=0" + token}) {
    reply = RawAdmin("GET " + target + " HTTP/1.0\r\n" + Basic("admin", "pw") + agent + cookie + "\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << target << reply;
  }
  reply = RawAdmin("GET /ADMIN/backup?AdminToken=" + token + " HTTP/1.0\r\n" + Basic("admin", "pw") + agent + cookie +
                   "\r\n");
  EXPECT_EQ(Body(reply), "args:0::\n");

  // Lowered only now, so that the commands above kept their 60 seconds; the 30 second sleep is
  // sure to exceed it.
  core::WaitKnobsForTests().adminCommandTimeoutSeconds = 1;
  reply = Get("/ADMIN/slow");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(Body(reply), "started\n") << "what it wrote before it was stopped";

  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(home_ + "PRIVATE"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
