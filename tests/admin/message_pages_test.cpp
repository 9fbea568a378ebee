// The inbox pages (administrator and web user), the queue page and the
// message lists they are built from.
#include <gtest/gtest.h>

#include <thread>

#include "core/admin_sections.h"
#include "core/mmsc_paths.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "gateway/admin/admin_inbox.h"
#include "gateway/admin/message_lists.h"
#include "gateway/routing/routing_db.h"
#include "platform/base/osfile.h"
#include "tests/admin/admin_pages_fixture.h"

namespace {

// Writes messages into the gateway's own folders, then checks what the inbox and queue pages show
// and which files a deletion removes. The administrator's requests use the inherited Get and Post,
// the web user's the two helpers here. The routing database is opened after the base has set up
// its surroundings and freed before they are taken down.
class MessagePagesTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminPagesTest::SetUp());
    gw::RoutingDbInit();
  }
  void TearDown() override {
    gw::RoutingDbFree();
    AdminPagesTest::TearDown();
  }
  // Logs in as bob, so a test must add that account before it calls this.
  std::string UserGet(const std::string& target, const std::string& headers = "") {
    return RawAdmin("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic("bob", "pw") + headers + "\r\n");
  }
  std::string UserPost(const std::string& target, const std::string& body, const std::string& headers) {
    return RawAdmin("POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Basic("bob", "pw") + headers +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The message rows of a page, in order: the identifier of each.
  static std::vector<std::string> Ids(const std::string& page) {
    std::vector<std::string> ids;
    // The iterator keeps a pointer to the expression, which must therefore be a variable that
    // outlives the loop.
    std::regex re("name=\"DeleteMsg\" value=\"([^\"]*)\"");
    for (std::sregex_iterator it(page.begin(), page.end(), re), end; it != end; ++it) ids.push_back((*it)[1]);
    return ids;
  }
  // "extra" is put at the end: plain lines still belong to the [SMS] section, and a section header
  // in it begins the next one.
  static std::string Sms(const std::string& sender, const std::string& data, const std::string& extra = "") {
    return "[SMS]\r\nPhoneNumber=+4400\r\nSender=" + sender + "\r\nData=" + data + "\r\n" + extra;
  }
};

// One page lists SMS and MMS together, and a deletion may name just what that page lists. The
// files include some that must stay out: one two folders down and a receipt.
TEST_F(MessagePagesTest, AdminInboxShowsSMSAndMMSNewestFirst) {
  const std::string smsIn = core::GetSMSInDirectory(), mmsIn = core::GetMMSInDirectory();
  WriteText(smsIn + "old.in", Sms("+111", "plain <b>text</b>"));
  // The pause gives the next files a later time, on which the order of the page depends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Both the subfolder and the ending in capitals must be accepted. The data is UCS-2 in
  // hexadecimal: 0048 is "H" and 00E9 is "é", which the page sends as the UTF-8 bytes C3 A9.
  WriteText(smsIn + "sub/ucs.IN", Sms("+222", "004800E9", "Binary=1\r\ndcs=08\r\n"));
  WriteText(smsIn + "sub/deeper/x.in", Sms("+9", "too deep"));
  WriteText(smsIn + "r.rec", Sms("+9", "a receipt"));
  WriteText(smsIn + "bin.sms", Sms("+333", "DEADBEEF", "Binary=1\r\ndcs=F6\r\nUDH=050003010201\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText(mmsIn + "X1/t.txt", "\xEF\xBB\xBFpart <text>");
  WriteText(mmsIn + "X1/p.png", "PNG");
  // The summary lists the parts that lie in the folder X1. The s.smil it names is not written, and
  // the page must show the other parts all the same.
  WriteText(mmsIn + "X1.hdr",
            "From: +444/TYPE=PLMN\r\nSubject: Holiday\r\nX-OrvoMMS-Content-Location: X1/t.txt;text/plain\r\n"
            "X-OrvoMMS-Content-Location: X1/s.smil;application/smil\r\n"
            "X-OrvoMMS-Content-Location: X1/p.png;image/png\r\n");
  StartServer();
  std::string page = Body(Get("/ADMIN/INBOX"));
  std::vector<std::string> want = {"X1.hdr", "bin.sms", "sub/ucs.IN", "old.in"};
  EXPECT_EQ(Ids(page), want);
  EXPECT_NE(page.find("Messages 1 to 4 of 4"), std::string::npos);
  // The "/TYPE=PLMN" behind the number is cut off for display.
  EXPECT_NE(page.find("<td class=\"sender\">+444</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("Holiday<br/>"), std::string::npos);
  EXPECT_NE(page.find("part &lt;text&gt;<br/>"), std::string::npos);
  EXPECT_NE(page.find("<img src='/ADMIN/INBOX/p.png?MMSContentType=image/png&amp;MMSAttachment=X1/p.png'"),
            std::string::npos);
  EXPECT_NE(page.find("H\xC3\xA9\r\n"), std::string::npos) << "UCS-2 shown decoded";
  EXPECT_NE(page.find("050003010201<br/>\r\nDEADBEEF\r\n"), std::string::npos) << "binary: UDH line, then data";
  EXPECT_NE(page.find("plain &lt;b&gt;text&lt;/b&gt;"), std::string::npos);

  // The address asks for text/html, but the part goes out as image/png, so the type in the query
  // does not decide how a browser treats it.
  std::string part = Get("/ADMIN/INBOX/p.png?MMSContentType=text/html&MMSAttachment=X1/p.png");
  EXPECT_NE(part.find("Content-Type: image/png\r\n"), std::string::npos) << part;
  EXPECT_NE(part.find("Content-Security-Policy: sandbox\r\n"), std::string::npos);
  EXPECT_EQ(Body(part), "PNG");
  EXPECT_EQ(Body(Get("/ADMIN/INBOX?NoUpdate=Yes")), "OK");

  // A script deletes without a token; ".." and names the page does not
  // list are left alone.
  WriteText(home_ + "keep.in", "x");
  // The names are separated by commas, and the blank after the first comma is skipped. Deleting
  // X1.hdr takes the folder with its parts along.
  Get("/ADMIN/INBOX?NoUpdate=1&DeleteMsg=old.in,%20sub/ucs.IN,../keep.in,r.rec,X1.hdr");
  EXPECT_FALSE(Exists(smsIn + "old.in"));
  EXPECT_FALSE(Exists(smsIn + "sub/ucs.IN"));
  EXPECT_TRUE(Exists(home_ + "keep.in"));
  EXPECT_TRUE(Exists(smsIn + "r.rec"));
  EXPECT_FALSE(Exists(mmsIn + "X1.hdr"));
  EXPECT_FALSE(Exists(mmsIn + "X1"));
  // A browser needs the page's token.
  std::string reply = Get("/ADMIN/INBOX");
  Session s = SessionOf(reply);
  EXPECT_EQ(Post("/ADMIN/INBOX", "DeleteMsg=bin.sms", Browser(s)).rfind("HTTP/1.0 403", 0), 0u);
  EXPECT_TRUE(Exists(smsIn + "bin.sms"));
  Post("/ADMIN/INBOX", "DeleteMsg=bin.sms&AdminToken=" + s.token, Browser(s));
  EXPECT_FALSE(Exists(smsIn + "bin.sms"));
}

// TopMsg is the number of messages to skip, counted from 0, so 50 shows messages 51 to 150. A
// value past the end, such as 999, falls back to the last page, which starts at 200.
TEST_F(MessagePagesTest, PagingByHundreds) {
  const std::string smsIn = core::GetSMSInDirectory();
  for (int i = 0; i < 250; ++i) WriteText(smsIn + "m" + std::to_string(1000 + i) + ".in", Sms("+1", "x"));
  StartServer();
  struct Case {
    const char* top;
    const char* range;
    size_t rows;
    bool older, newer;
    // Where the link to newer messages leads: 100 back, so from 200 to 100, but not below 0 when
    // starting at 50.
    const char* prevTop;
  } cases[] = {
      {"", "Messages 1 to 100 of 250", 100, true, false, nullptr},
      {"200", "Messages 201 to 250 of 250", 50, false, true, "100"},
      {"999", "Messages 201 to 250 of 250", 50, false, true, "100"},
      {"50", "Messages 51 to 150 of 250", 100, true, true, "0"},
  };
  for (const Case& c : cases) {
    std::string page = Body(Get(std::string("/ADMIN/INBOX?TopMsg=") + c.top));
    EXPECT_NE(page.find(c.range), std::string::npos) << c.top;
    EXPECT_EQ(Ids(page).size(), c.rows) << c.top;
    EXPECT_EQ(page.find("Older messages") != std::string::npos, c.older) << c.top;
    EXPECT_EQ(page.find("Newer messages") != std::string::npos, c.newer) << c.top;
    if (c.prevTop) {
      EXPECT_NE(page.find(std::string("TopMsg=") + c.prevTop + "\">Newer"), std::string::npos) << c.top;
    }
  }
  // A folder that does not exist counts as empty and causes no error; the range line then reads as
  // shown here.
  std::filesystem::remove_all(smsIn);
  EXPECT_NE(Body(Get("/ADMIN/INBOX")).find("Messages 1 to 1 of 0"), std::string::npos);
}

// Viewing the inbox turns the mail m.RFC into a summary, m.HDR, and a folder of decoded parts,
// m.DEC. The page is built from these, and just the parts named in the summary are served.
TEST_F(MessagePagesTest, UserInboxDecodesMailOnceAndServesItsParts) {
  ConfigureAdmin("WebAuth=Yes\r\n");
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mms.example\r\n");
  AddUser("bob", "pw");
  const std::string inbox = core::GetUserMMSInboxDirectory("bob");
  WriteText(inbox + "m.RFC",
            "From: alice@MMS.example\r\nTo: bob\r\nSubject: <script>alert(1)</script>\r\nReceived: x\r\n"
            "Content-Type: multipart/mixed;\r\n boundary=\"XYZ\"\r\n\r\n"
            "--XYZ\r\nContent-Type: text/plain; charset=iso-8859-5\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "sNA=\r\n"
            "--XYZ\r\nContent-Type: image/jpeg; name=\"a b&c.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "/9j/\r\n--XYZ--\r\n");
  WriteText(core::GetUserQueueDirectory("bob") + "s.REQ", Sms("+555", "an SMS for bob"));
  // Left over from a mail that is gone: there is no gone.RFC, so the first view must remove both
  // the summary and the folder.
  WriteText(inbox + "gone.HDR", "From: x\r\n");
  WriteText(inbox + "gone.DEC/p.txt", "x");
  StartServer();

  std::string reply = UserGet("/INBOX");
  std::string page = Body(reply);
  EXPECT_NE(reply.find("Path=/INBOX; HttpOnly; SameSite=Strict"), std::string::npos) << Head(reply);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;<br/>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"sender\">alice</td>"), std::string::npos) << "our own domain cut";
  EXPECT_NE(page.find("\xD0\x90\xD0\xB0<br/>"), std::string::npos);
  EXPECT_NE(page.find("an SMS for bob"), std::string::npos);
  // The file name has a blank and an ampersand. They become %20 and %26, so the ampersand cannot
  // end the parameter, while "&amp;" is the separator itself, escaped for HTML.
  const std::string href = "/INBOX/a%20b%26c.jpg?MMSContentType=image/jpeg&amp;MMSAttachment=m.DEC/a%20b%26c.jpg";
  EXPECT_NE(page.find("<a href='" + href + "'>"), std::string::npos) << page;
  EXPECT_TRUE(Exists(inbox + "m.HDR"));
  EXPECT_TRUE(Exists(inbox + "m.DEC/a b&c.jpg"));
  EXPECT_FALSE(Exists(inbox + "gone.HDR")) << "summaries without their mail are cleaned";
  EXPECT_FALSE(Exists(inbox + "gone.DEC"));
  std::string summary = ReadText(inbox + "m.HDR");
  EXPECT_EQ(summary.find("Received:"), std::string::npos);
  EXPECT_NE(summary.find("From: alice\r\n"), std::string::npos);

  // The name in the path is not the file's and has no influence; MMSAttachment picks the part.
  std::string part = UserGet("/INBOX/a.jpg?MMSContentType=text/html&MMSAttachment=m.DEC/a%20b%26c.jpg");
  EXPECT_NE(part.find("Content-Type: image/jpeg\r\n"), std::string::npos) << part;
  EXPECT_NE(part.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(part.find("Content-Security-Policy: sandbox\r\n"), std::string::npos);
  EXPECT_EQ(Body(part), "\xFF\xD8\xFF");
  // This file lies in the right folder but is missing from the summary, and that alone must be
  // enough for a 404.
  WriteText(inbox + "m.DEC/unlisted.html", "<script>");
  WriteText(home_ + "secret.txt", "secret");
  std::filesystem::create_symlink(home_ + "secret.txt", inbox + "m.DEC/link.txt");
  for (const char* bad : {"m.DEC/unlisted.html", "../../KORVEL.INI", "m.DEC/../m.RFC", "/etc/passwd", "m.DEC/link.txt"}) {
    EXPECT_EQ(UserGet(std::string("/INBOX?MMSAttachment=") + bad).rfind("HTTP/1.0 404 File Not Found", 0), 0u) << bad;
  }

  Session s = SessionOf(reply);
  ASSERT_FALSE(s.token.empty());
  EXPECT_EQ(UserPost("/INBOX", "DeleteMsg=m.RFC", Browser(s)).rfind("HTTP/1.0 403", 0), 0u);
  EXPECT_TRUE(Exists(inbox + "m.RFC"));
  UserPost("/INBOX", "DeleteMsg=m.RFC&AdminToken=" + s.token, Browser(s));
  // Deleting the mail must also remove what was made from it, the summary and the folder of parts.
  EXPECT_FALSE(Exists(inbox + "m.RFC"));
  EXPECT_FALSE(Exists(inbox + "m.HDR"));
  EXPECT_FALSE(Exists(inbox + "m.DEC"));
}

// Six threads ask for the summary of the same mail at once. If two of them did the work, the
// summary could list parts twice or files could be left over, so the counts are compared exactly.
TEST_F(MessagePagesTest, OneSummaryWhenViewsRace) {
  const std::string inbox = core::GetUserMMSInboxDirectory("carol");
  std::string mail = "Subject: race\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
  for (int i = 0; i < 20; ++i) mail += "--B\r\nContent-Type: image/gif; name=p" + std::to_string(i) + ".gif\r\n\r\nGIF\r\n";
  WriteText(inbox + "r.RFC", mail + "--B--\r\n");
  std::vector<std::thread> views;
  for (int t = 0; t < 6; ++t) views.emplace_back([&] { gw::EnsureMailSummary(inbox + "r.RFC"); });
  // The threads use the local folder name by reference and write the files checked next, so all
  // must have ended first.
  for (auto& v : views) v.join();
  EXPECT_EQ(CountOf(ReadText(inbox + "r.HDR"), "X-OrvoMMS-Content-Location:"), 20u);
  EXPECT_EQ(osf::ListFolderNoCase(inbox + "r.DEC/", "*").size(), 20u);
  // The two files are the mail and its summary; the folder r.DEC is not counted in this listing.
  EXPECT_EQ(osf::ListFolderNoCase(inbox, "*").size(), 2u) << "no lock or temporary file left";
}

// The queue page joins the SMS queue with the MMS queue, oldest first. The second half deletes
// from it while one message is held open, and follows the counter of queued SMS.
TEST_F(MessagePagesTest, QueuePageOldestFirstWithRoutesAndDeletes) {
  const std::string q = core::GetQueueBaseDirectory(), vaspq = core::GetVASPQDirectory();
  // Made in the order c, a, b: the page lists them so, whatever their names.
  WriteText(q + "c.req", Sms("+3", "third <name>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText(q + "a.req", Sms("+1", "first", "SubmitUser=web1\r\n[ErrorDetail]\r\nRetryCount=1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText(q + "sub/b.req", Sms("+2", "second", "[ErrorDetail]\r\nRetryCount=3\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText(vaspq + "m1.MMS", "x");
  // The record beside an MMS holds its sender, recipients and error. m3.MMS below has none and
  // does not appear on the page.
  WriteText(vaspq + "m1.INI",
            "[Routing]\r\nSenderAddress=+9<x>\r\nRetryCount=2\r\nLastErrorInfo=timed out\r\n"
            "[Recipients]\r\nRecip1=a/TYPE=PLMN\r\nRecip2=b/TYPE=VASP:R1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string seven = "[Routing]\r\nSenderAddress=+8\r\n[Recipients]\r\n";
  for (int i = 1; i <= 7; ++i) seven += "Recip" + std::to_string(i) + "=r" + std::to_string(i) + "/TYPE=VASP:R" + std::to_string(i) + "\r\n";
  WriteText(vaspq + "sub/m2.MMS", "x");
  WriteText(vaspq + "sub/m2.INI", seven);
  WriteText(vaspq + "m3.MMS", "no record beside it");
  // The key is the path below the queue folder, with the subfolder; the page must look the message
  // up by the same text.
  gw::RoutingDbAdd("sub/b.req", "*=R9");
  StartServer();

  std::string page = Body(Get("/ADMIN/Q"));
  std::vector<std::string> want = {"c.req", "a.req", "sub/b.req", "m1.MMS", "sub/m2.MMS"};
  EXPECT_EQ(Ids(page), want) << page;
  EXPECT_NE(page.find("Messages 1 to 5 of 5"), std::string::npos);
  EXPECT_NE(page.find("Retry: 1 attempt<br/>"), std::string::npos) << page;
  EXPECT_NE(page.find("Retry: 3 attempts<br/>"), std::string::npos);
  EXPECT_NE(page.find("\r\n*=R9\r\n"), std::string::npos) << "the Routing DB entry of a message in a subfolder";
  EXPECT_NE(page.find("<td class=\"recip\">a, b</td>"), std::string::npos);
  // The route comes from the recipient of type VASP; the PLMN recipient adds none.
  EXPECT_NE(page.find("Retry -  2 attempt(s) - timed out<br/>\r\nR1\r\n"), std::string::npos);
  // Two recipients were listed by name, seven are given as a number, and of their seven routes
  // just the first five are shown.
  EXPECT_NE(page.find("<td class=\"recip\">7 recipients</td>"), std::string::npos);
  EXPECT_NE(page.find("R1,R2,R3,R4,R5\r\n"), std::string::npos);
  EXPECT_NE(page.find("+9&lt;x&gt;"), std::string::npos);
  EXPECT_NE(page.find("third &lt;name&gt;"), std::string::npos);
  EXPECT_NE(page.find("<td>web1</td>"), std::string::npos);

  core::AddStatCounter(gw::STAT_SMSQSIZE, 3);
  osf::File held;
  // Opened with sharing for reading alone, the way a sender holds a message, so the page cannot
  // take it for deletion.
  ASSERT_EQ(osf::OpenFile(q + "sub/b.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, held), 0);
  std::string reply = Body(Get("/ADMIN/Q?DeleteMsg=a.req,sub/b.req,m1.MMS,../x.req"));
  EXPECT_FALSE(Exists(q + "a.req"));
  EXPECT_TRUE(Exists(q + "sub/b.req")) << "a sender holds it";
  EXPECT_NE(reply.find("Being sent, not deleted: sub/b.req"), std::string::npos);
  // Three less one: a.req is gone, the held message still counts, and the deleted MMS does not
  // belong to this counter.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 2u);
  EXPECT_FALSE(Exists(vaspq + "m1.MMS"));
  EXPECT_FALSE(Exists(vaspq + "m1.INI"));
  held.Close();
  Get("/ADMIN/Q?DeleteMsg=sub/b.req");
  EXPECT_FALSE(Exists(q + "sub/b.req"));
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 1u);
}

// A year's file has one 32-bit number per day, lowest byte first. Days without messages are left
// out, and a month gets a total only if it has some.
TEST(UserStats, DaysAndMonthTotals) {
  // 366 days of 4 bytes are 1464, enough for a leap year.
  std::string bytes(1464, '\0');
  auto set = [&bytes](int slot, uint32_t n) {
    for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(slot * 4 + b)] = static_cast<char>(n >> (8 * b) & 0xFF);
  };
  set(0, 3);      // January 1
  set(59, 5);     // February 29 of a leap year
  set(58, 1);     // February 28
  set(365, 7);    // December 31 of a leap year
  std::vector<std::string> want = {"January 1, 2024 -- 3 messages", "TOTAL - January 2024 -- 3 messages",
                                   "February 28, 2024 -- 1 messages", "February 29, 2024 -- 5 messages",
                                   "TOTAL - February 2024 -- 6 messages", "December 31, 2024 -- 7 messages",
                                   "TOTAL - December 2024 -- 7 messages"};
  EXPECT_EQ(core::UserStatsEntries(2024, bytes), want);
  // In another year slot 59 is March 1; a short file reads as zeros.
  std::vector<std::string> other = {"January 1, 2025 -- 3 messages", "TOTAL - January 2025 -- 3 messages",
                                    "February 28, 2025 -- 1 messages", "TOTAL - February 2025 -- 1 messages",
                                    "March 1, 2025 -- 5 messages", "TOTAL - March 2025 -- 5 messages"};
  // 240 bytes are 60 slots, 0 to 59, so the last day's 7 messages are cut off. With 31 days in
  // January and 28 in February, slot 59 is March 1.
  EXPECT_EQ(core::UserStatsEntries(2025, bytes.substr(0, 240)), other);
}

TEST_F(MessagePagesTest, MessageLimitAndUserStatsSections) {
  // Lines that hold just a Begin or End marker leave nothing in the output, so an absent section
  // disappears without an empty line.
  auto render = [](const core::PageValues& pv) {
    core::TemplateRef tpl = core::ParsePageTemplate(
        "@@BeginIfMessageLimitEnabled@@\n[@@MessageLimitPerDay@@/@@MessageLimitPerMonth@@ of "
        "@@DefaultMessageLimitPerDay@@/@@DefaultMessageLimitPerMonth@@ @@CheckedIfMessageLimitDefault@@]\n"
        "@@EndIfMessageLimitEnabled@@\n@@BeginIfUserStats@@\n<@@UserStatsEntry@@>\n@@EndIfUserStats@@\nend\n");
    core::PageBuffer page;
    core::RenderTemplate(*tpl, pv, page);
    return std::string(page.View());
  };
  // The limits are shown only when both defaults are set. A daily limit of 0 means that the
  // account uses the defaults, so 0/50 is shown as 10/100 and checked, as is an account whose own
  // limits equal them.
  struct Case {
    const char* defaults;
    unsigned day, month;
    const char* want;
  } cases[] = {
      {"", 5, 50, "end\r\n"},
      {"DefaultMsgLimitPerDay=10\r\n", 5, 50, "end\r\n"},
      {"DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n", 5, 50, "[5/50 of 10/100 ]\r\nend\r\n"},
      {"DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n", 0, 50, "[10/100 of 10/100 CHECKED]\r\nend\r\n"},
      {"DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n", 10, 100, "[10/100 of 10/100 CHECKED]\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    ConfigureAdmin(c.defaults);
    core::PageValues pv;
    core::SetMessageLimitSection(pv, core::AccountKind::kSMSUser, c.day, c.month);
    core::SetUserStatsSection(pv, core::AccountKind::kSMSUser, "dave");
    EXPECT_EQ(render(pv), c.want) << c.defaults << c.day;
  }
  // In March 2026 the statistics must still take in the file of the year before.
  SetNow(2026, 3, 1, 12, 0);
  // Eight bytes are two days. Byte 4 is the lowest of the second number, so January 2 has 2
  // messages.
  std::string year(8, '\0');
  year[4] = 2;  // January 2
  WriteText(core::GetUserDirectory("dave") + "2025.QTA", year);
  core::PageValues pv;
  core::SetUserStatsSection(pv, core::AccountKind::kSMSUser, "dave");
  EXPECT_EQ(render(pv), "<January 2, 2025 -- 2 messages><TOTAL - January 2025 -- 2 messages>end\r\n");
  // TearDown of this class does not reset the clock, so the test does it itself.
  ClockSetWallOverride(nullptr);
  core::PageValues none;
  core::SetUserStatsSection(none, core::AccountKind::kMMSCUser, "");
  EXPECT_EQ(render(none), "end\r\n");

  core::TemplateRef form = core::ParsePageTemplate("a\n@@BeginIfError@@\n<@@ErrorMessage@@>\n@@EndIfError@@\nb\n");
  for (const char* message : {"", "Name <taken>"}) {
    core::PageValues pv;
    core::SetErrorSection(pv, message);
    core::PageBuffer page;
    core::RenderTemplate(*form, pv, page);
    // Without a message the whole section is left out; with one, its text is escaped.
    EXPECT_EQ(page.View(), *message ? "a\r\n<Name &lt;taken&gt;>\r\nb\r\n" : "a\r\nb\r\n");
  }
}

}  // namespace

namespace {

TEST(MessageLists, DateTextsAndOrder) {
  EXPECT_EQ(gw::FormatListDate(2026, 1, 5), "January 5, 2026");
  EXPECT_EQ(gw::FormatListTime(9, 5), "09:05");
  // Descending order with case ignored: "a" comes before "B" in the alphabet, so it belongs after
  // it here. A comparison by character codes would say the opposite.
  EXPECT_EQ(gw::CompareEntriesDescending("2026-01-01 10:00:00,a", "2026-01-01 10:00:00,B"), 1);
  EXPECT_EQ(gw::CompareEntriesAscending("x", "X"), 0);
  gw::MessageList list;
  // The number decides first, so c.in with 9 leads and d.in with 1 ends the list. The two entries
  // with 5 are ordered by name, descending like the rest.
  list.entries = {{"t", "b.in", 5}, {"t", "A.in", 5}, {"t", "c.in", 9}, {"t", "d.in", 1}};
  gw::SortMessageList(list, true);
  std::vector<std::string> newest;
  for (const auto& e : list.entries) newest.push_back(e.path);
  EXPECT_EQ(newest, (std::vector<std::string>{"c.in", "b.in", "A.in", "d.in"}));
}

}  // namespace
