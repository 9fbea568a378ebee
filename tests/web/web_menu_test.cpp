// The web menu: request paths confined to the html folders, marked blocks
// by account rights, user folders, images; and the submit reply page.
#include "gateway/web/web_menu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <ctime>

#include <filesystem>
#include <string>

#include "core/credit.h"
#include "core/queue_paths.h"
#include "core/util/string_list.h"
#include "core/util/template.h"
#include "gateway/web/submit_reply.h"
#include "tests/web/web_fixture.h"

using namespace gw;

namespace {

// The target is cut at the query, percent-decoded a single time and only then cleared of parent
// steps, so "%252e%252e" comes out as the plain name "%2e%2e" while "%2e%2e%5c" is already a
// parent step when the clearing runs. The dotted rows matter because taking "../" out of "....//"
// once leaves a new "../"; the result must hold none. Backslashes count as slashes, and a decoded
// NUL ends the path.
TEST(WebMenuPath, DecodesOnceAndStaysInside) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/", ""},
      {"/sub/page.htm?User=a&x=../../y", "sub/page.htm"},
      {"/a%20b.htm", "a b.htm"},
      {"/%2e%2e%5c%2e%2e%5csecret.htm", "secret.htm"},
      {"/....//\\secret.htm", "secret.htm"},
      {"/..././secret.htm", "secret.htm"},
      {"/%252e%252e/x", "%2e%2e/x"},
      {"/sub\\page.htm", "sub/page.htm"},
      {"/page.htm%00.gif", "page.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebMenuPath(c.target), c.path) << c.target;
}

TEST(WebMenuBlocks, ShownByRights) {
  // One letter per block, so the expected string reads as the list of blocks that survive; A and Z
  // stand outside the blocks and must stay. The admin markers are in odd case to show that
  // matching ignores case.
  const std::string page =
      "A<!@@StartBlockTextSMS@@>t<!@@EndBlockTextSMS@@>"
      "<!@@StartBlockMMS@@>m<!@@EndBlockMMS@@>"
      "<!@@StartBlockWAPMM@@>w<!@@EndBlockWAPMM@@>"
      "<!@@StartBlockAdvanced@@>v<!@@EndBlockAdvanced@@>"
      "<!@@StartBlockHeavy@@>h<!@@EndBlockHeavy@@>"
      "<!@@startblockadmin@@>a<!@@ENDBLOCKADMIN@@>"
      "<!@@StartBlockEnableInbox@@>i<!@@EndBlockEnableInbox@@>"
      "<!@@StartBlockAvailableCredits@@>c=@@AvailableCredits@@<!@@EndBlockAvailableCredits@@>Z";
  struct Case {
    uint8_t options;
    char admin;
    uint8_t inbox;
    bool credits;
    const char* shown;
  } cases[] = {
      {0, 0, 0, false, "Atmwvh Z"},         {176, 0, 0, false, "Atmwvh Z"}, {177, 0, 0, false, "Ath Z"},
      {178, 0, 0, false, "Atmh Z"},         {179, 0, 0, false, "Atwh Z"},   {180, 0, 0, false, "Atmwh Z"},
      {177, 'j', 1, true, "Athaic=12.5 Z"}, {177, 'J', 0, false, "Ath Z"},
  };
  // Options 0 and 176 keep all of t, m, w, v and h. 177 drops m, w and v; 178 drops w and v; 179
  // drops m and v; 180 drops only v. The admin block needs a lower-case 'j', so the same 177 with
  // 'J' shows no a.
  for (const Case& c : cases) {
    MenuRights r;
    r.webOptions = c.options;
    r.adminFlag = c.admin;
    r.inboxFlag = c.inbox;
    r.showCredits = c.credits;
    r.creditText = "12.5";
    std::string want = c.shown;
    // The space in the table only sets Z apart for the reader. Each row needs one, because erase
    // throws when find returns npos.
    want.erase(want.find(' '), 1);
    EXPECT_EQ(ApplyMenuBlocks(page, r), want) << int(c.options);
  }
  // Default rights hide the admin block, and the checks below rest on that: a closed pair loses
  // its content, an unclosed one keeps it.
  MenuRights none;
  // Unclosed blocks lose only their start marker; repeated blocks all go.
  EXPECT_EQ(ApplyMenuBlocks("x<!@@StartBlockAdmin@@>y", none), "xy");
  EXPECT_EQ(
      ApplyMenuBlocks("<!@@StartBlockAdmin@@>1<!@@EndBlockAdmin@@>2<!@@StartBlockAdmin@@>3<!@@EndBlockAdmin@@>", none),
      "2");
  // The placeholder outside its block is left alone.
  EXPECT_EQ(ApplyMenuBlocks("@@AvailableCredits@@", none), "@@AvailableCredits@@");
  // Nothing after a NUL byte is touched.
  static const char kImage[] = "GIF\0<!@@StartBlockAdmin@@>x";
  // The explicit length carries the embedded NUL into the string; built from the pointer alone it
  // would end after "GIF". The minus one drops the literal's own terminator.
  std::string image(kImage, sizeof kImage - 1);
  EXPECT_EQ(ApplyMenuBlocks(image, none), image);
}

class WebMenuServeTest : public WebServerTest {};

TEST_F(WebMenuServeTest, ServesFilesInsideTheHtmlFolderOnly) {
  // Stored in mixed case and requested as "/sub/page.htm" and "/SUB%2FPAGE.htm", so the lookup has
  // to ignore case in folder and file names.
  WriteText(program_ + "HTML/Sub/Page.HTM", "page");
  WriteText(program_ + "secret.htm", "program secret");
  WriteText(home_ + "secret.htm", "home secret");
  // The path of this link stays inside the html folder while its target lies outside, so checking
  // the text of the path is not enough to refuse it.
  std::filesystem::create_symlink(home_ + "secret.htm", program_ + "HTML/link.htm");
  // The block marker after the NUL would be cut from a text page; the image must arrive byte for
  // byte.
  static const char kGif[] = "GIF89a\0\x01\x02<!@@StartBlockAdmin@@>\xff";
  std::string gif(kGif, sizeof kGif - 1);
  WriteText(program_ + "HTML/logo.GIF", gif);
  WriteText(program_ + "HTML/photo.jpg", "jpeg");
  StartServer();
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {
      {"/", "<html>menu</html>"},
      {"/sub/page.htm", "page"},
      {"/SUB%2FPAGE.htm?x=1", "page"},
      {"/DEFAULT.HTM", "<html>menu</html>"},
      {"/..%2fsecret.htm", "<html>menu</html>"},
      {"/%2e%2e%5csecret.htm", "<html>menu</html>"},
      {"/....//secret.htm", "<html>menu</html>"},
      {"/..././..././secret.htm", "<html>menu</html>"},
      {"/link.htm", "<html>menu</html>"},
      {"/sub", "<html>menu</html>"},
  };
  for (const Case& c : cases) {
    HttpReply r = Fetch(std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK") << c.target;
    // A refused or unknown path still answers 200 with the default menu, so the body is what tells
    // a refusal from a leaked file.
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.Header("Content-Type"), "text/html") << c.target;
    EXPECT_EQ(r.Header("Cache-Control"), "") << c.target;
  }
  HttpReply r = Fetch("GET /logo.gif HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.Header("Content-Type"), "image/gif");
  EXPECT_EQ(r.body, gif);
  EXPECT_EQ(Fetch("GET /photo.jpg HTTP/1.1\r\n\r\n").Header("Content-Type"), "image/jpeg");
  // The fallback page goes last, since the refused rows above are answered with it. Without it a
  // missing page becomes an empty 404.
  std::filesystem::remove(program_ + "HTML/default.htm");
  r = Fetch("GET /missing.htm HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.Header("Content-Length"), "0");
}

TEST_F(WebMenuServeTest, UserFolderAndRights) {
  Configure("WebAuth=Yes\r\n");
  // 177 hides both the MMS and WAPMM blocks and 'j' opens the admin block; bert's 179 leaves only
  // WAPMM of the three.
  AddUser("anna", "pw", 177, 'j');
  AddUser("bert", "pw", 179);
  WriteText(program_ + "HTML/menu.htm",
            "<!@@StartBlockMMS@@>M<!@@EndBlockMMS@@><!@@StartBlockWAPMM@@>W<!@@EndBlockWAPMM@@>"
            "<!@@StartBlockAdmin@@>A<!@@EndBlockAdmin@@>"
            "<!@@StartBlockAvailableCredits@@>[@@AvailableCredits@@]<!@@EndBlockAvailableCredits@@>.");
  WriteText(GetUserDirectory("anna") + "html/own.htm", "anna's page");
  WriteText(GetUserDirectory("anna") + "html/default.htm", "anna's menu");
  ASSERT_TRUE(EnableUserCredit("anna"));
  // A negative charge adds credit. The amount is in thousandths: -12500 shows as 12.5 in the menu.
  ChargeUserCredit("anna", nullptr, -12500, kCreditDebit);
  StartServer();
  auto get = [&](const char* target, const char* user) {
    return Fetch(std::string("GET ") + target + "?User=" + user + "&Password=pw HTTP/1.1\r\n\r\n").body;
  };
  EXPECT_EQ(get("/menu.htm", "anna"), "A[12.5].");
  EXPECT_EQ(get("/menu.htm", "bert"), "W.");
  EXPECT_EQ(get("/own.htm", "anna"), "anna's page");
  // A page found nowhere falls back to the user's own default.htm before the shared one; bert, who
  // has no such folder, gets the shared menu below.
  EXPECT_EQ(get("/nothing.htm", "anna"), "anna's menu");
  EXPECT_EQ(get("/own.htm", "bert"), "<html>menu</html>");
}

// Reads what a reply sent on one end of a socket pair.
std::string RunSubmitReply(WebRequestContext& ctx) {
  int sv[2];
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ctx.socket = sv[0];
  // The whole reply is written before anything is read, on this same thread, so it has to fit in
  // the socket buffer or the send would block.
  SendSubmitReply(ctx);
  // Ends the stream so that recv returns 0 once the reply is drained; with sv[0] still open the
  // loop would otherwise wait forever.
  shutdown(sv[0], SHUT_WR);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(sv[1], buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(sv[0]);
  close(sv[1]);
  return out;
}

class SubmitReplyTest : public WebServerTest {};

TEST_F(SubmitReplyTest, TemplateListsEachMessageEscaped) {
  WriteText(program_ + "HTML/SUBMITOK.HTM",
            "<ul>\r\n<li>@@SubmitInfo@@</li>\r\n</ul>\r\n<a href=\"@@ContinueURL@@\">Go on</a>\r\n");
  WebRequestContext ctx;
  ctx.http11 = 1;
  ctx.keepAlive = 1;
  // The template line holding the placeholder is repeated for each entry, line end included, while
  // the lines around it appear once.
  StringListAdd(ctx.submitted, "MessageID=A1, Recipient=<b>+4411</b>");
  StringListAdd(ctx.submitted, "MessageID=A2, Recipient=+4422");
  // In the link the space becomes %20, the question mark %3F and the quotes %22, so the value
  // can't end the href attribute early; colon, slashes and equals sign stay.
  snprintf(ctx.continueURL, sizeof ctx.continueURL, "http://example.com/next page?a=\"1\"");
  std::string reply = RunSubmitReply(ctx);
  EXPECT_EQ(ctx.handled, 1);
  std::string body =
      "<ul>\r\n<li>MessageID=A1, Recipient=&lt;b&gt;+4411&lt;/b&gt;</li>\r\n<li>MessageID=A2, "
      "Recipient=+4422</li>\r\n</ul>\r\n<a href=\"http://example.com/next%20page%3Fa=%221%22\">Go on</a>\r\n";
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan "
            "1980 1:00:00 GMT\r\nCache-Control: no-cache\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  // Already handled: nothing more is sent.
  EXPECT_EQ(RunSubmitReply(ctx), "");
}

// Each submit-info line gives what the placeholder replacement gives for
// that line and entry: widths, several or mixed-case placeholders, and
// lines or entries long enough for the 1023-byte cut.
TEST_F(SubmitReplyTest, SubmitInfoLinesMatchThePlaceholderReplacement) {
  // The line built from this is 1000 + 1 + 14 + 7 = 1022 characters and just fits; putting in the
  // first entry pushes it past 1023 and cuts the tail. In the 1030-character line the cut falls
  // before the placeholder, which leaves 1023 y's for each entry.
  const std::string longText(1000, 'x');
  const std::string lines[] = {
      "<li>@@SubmitInfo@@</li>",
      "@@SUBMITINFO@@",
      "a @@submitinfo@@ b @@SubmitInfo@@ c",
      "[@@SubmitInfo@@:30]",
      "[@@SubmitInfo@@:-30]",
      "[@@SubmitInfo@@:]",
      longText + " @@SubmitInfo@@ <tail>",
      std::string(1030, 'y') + "@@SubmitInfo@@",
  };
  const std::string entries[] = {"MessageID=A1, Recipient=<b>+4411</b>", std::string(40, '&'), ""};
  for (const std::string& line : lines) {
    WriteText(program_ + "HTML/SUBMITOK.HTM", line + "\r\n");
    // A fresh context for each line, since a context that has been answered sends nothing more.
    WebRequestContext ctx;
    std::string expected;
    for (const std::string& entry : entries) {
      StringListAdd(ctx.submitted, entry.c_str());
      // The reference result: the line is cut to the buffer first and then replaced within the
      // same size, so both cuts are part of what the reply must match. The empty entry still
      // yields a line.
      char buf[1024];
      snprintf(buf, sizeof buf, "%s", line.c_str());
      ReplaceTextHTMLEscaped(buf, "@@SubmitInfo@@", entry.c_str(), sizeof buf);
      expected += std::string(buf) + "\r\n";
    }
    std::string reply = RunSubmitReply(ctx);
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), expected) << line.substr(0, 60);
  }
}

// The template is read once and kept, yet a rewritten or removed template
// shows in the next reply.
TEST_F(SubmitReplyTest, TemplateChangesShowInTheNextReply) {
  std::string path = program_ + "HTML/SUBMITOK.HTM";
  // Sets access and modification time ten seconds back, so the path no longer looks just written.
  auto age = [](const std::string& p) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 10;
    t[1] = t[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), t, 0)) << p;
  };
  auto reply = [] {
    WebRequestContext ctx;
    StringListAdd(ctx.submitted, "MessageID=A1, Recipient=+4411");
    std::string r = RunSubmitReply(ctx);
    return r.substr(r.find("\r\n\r\n") + 4);
  };
  WriteText(path, "first @@SubmitInfo@@\r\n");
  age(path);
  // The folders are aged after the file is written, because creating a file renews the
  // modification time of its folder.
  age(program_ + "HTML");
  age(program_);
  // The second pass asks again with nothing changed on disk, so a kept template must give the same
  // page as a fresh read.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(reply(), "first MessageID=A1, Recipient=+4411\r\n");
  // Not aged before the next reply: a template written a moment ago must already show.
  WriteText(path, "second @@SubmitInfo@@\r\n");
  EXPECT_EQ(reply(), "second MessageID=A1, Recipient=+4411\r\n");
  age(path);
  age(program_ + "HTML");
  EXPECT_EQ(reply(), "second MessageID=A1, Recipient=+4411\r\n");
  // With the template gone the reply must turn to the built-in page and not go on using the kept
  // text.
  std::filesystem::remove(path);
  EXPECT_NE(reply().find("<p>Message Submitted<p>"), std::string::npos);
}

// An empty link and the script or data schemes, in whatever case, are replaced by a step back in
// the browser history; an https link is kept as given, capitals included. The first loop relies on
// there being no template yet, which brings up the built-in page.
TEST_F(SubmitReplyTest, BuiltInPageAndContinueLinkRules) {
  struct Case {
    const char* given;
    const char* link;
  } cases[] = {
      {"", "javascript:history.back()"},
      {"javascript:alert(document.cookie)", "javascript:history.back()"},
      {"JaVaScRiPt:alert(1)", "javascript:history.back()"},
      {"data:text/html,<script>x</script>", "javascript:history.back()"},
      {"HTTPS://example.com/a", "HTTPS://example.com/a"},
  };
  for (const Case& c : cases) {
    WebRequestContext ctx;
    snprintf(ctx.continueURL, sizeof ctx.continueURL, "%s", c.given);
    StringListAdd(ctx.submitted, "MessageID=X, Recipient=1");
    std::string reply = RunSubmitReply(ctx);
    // 17 is the length of the status line with its CRLF. The version is 1.0 because the context's
    // http11 is left at its default.
    EXPECT_EQ(reply.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0);
    std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, std::string("<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n<p>Message "
                                "Submitted<p>\r\n<a href=\"") +
                        c.link + "\">Continue</a>\r\nMessageID=X, Recipient=1\r\n<p>\r\n</BODY></HTML>\r\n")
        << c.given;
  }
  // The template's continue lines, for the safe link and a given one.
  const std::string line = "<a href=\"@@continueurl@@\">On</a> @@ContinueURL@@";
  WriteText(program_ + "HTML/SUBMITOK.HTM", line + "\r\n");
  // The second round repeats each link after the template has been used with the others, so a link
  // left over from an earlier reply would show.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      WebRequestContext ctx;
      snprintf(ctx.continueURL, sizeof ctx.continueURL, "%s", c.given);
      std::string reply = RunSubmitReply(ctx);
      char want[2048];
      snprintf(want, sizeof want, "%s", line.c_str());
      // The expected text uses the replaced link, not the given one, and goes through the same URL
      // encoding. Both placeholders on the line are filled, whatever their case.
      ReplaceTextURLEncoded(want, "@@ContinueURL@@", c.link, sizeof want);
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), std::string(want) + "\r\n") << c.given;
    }
  }
}

}  // namespace
