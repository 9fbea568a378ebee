// The index page and its form, the log file list and log files, the event
// log, and the activity page with its filter.
#include <gtest/gtest.h>

#include <string>

#include "gateway/admin/admin_activity.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/quillet.h"
#include "tests/admin/admin_pages_fixture.h"

namespace {

// Puts log files and events in place, then reads them back through the administration pages or
// straight from the activity collector. Local time is set to UTC, so the hours written into the
// log lines mean the same on a machine in any time zone. Tests that need a fixed moment set the
// clock with SetNow, and TearDown gives the real clock back, since the override would otherwise
// last into later tests.
class AdminLogsTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp leaves just that function; the macro makes this one
    // stop too.
    ASSERT_NO_FATAL_FAILURE(AdminPagesTest::SetUp());
    UseUtcAsLocalTime();
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    AdminPagesTest::TearDown();
  }
  // Turns the directory functions, which fill a buffer of the caller, into a string. The callers
  // append file names to it directly, so they count on the folder ending with its separator.
  static std::string Folder(void (*get)(char*)) {
    char dir[MAX_PATH];
    get(dir);
    return dir;
  }
};

// The index form posts to /ADMIN itself, and the chosen option decides which page comes back in
// the same reply.
TEST_F(AdminLogsTest, IndexPageAndItsForm) {
  StartServer();
  std::string page = Get("/ADMIN");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("action=\"/ADMIN\""), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/ADMIN/LEAVE\">"), std::string::npos) << "QuitURL";
  // The option is matched without regard to case and works only together with the button. ".x" is
  // what browsers send for an image button. Without a button, or with an option that has no page
  // to show here, the index page comes back.
  struct Case {
    std::string body;
    const char* shows;  // a text of the page shown
  } cases[] = {
      {"AdminSelectOption=Show&AdminOption=activity", "<h1>Recent activity</h1>"},
      {"AdminSelectOption.x=4&AdminOption=LogFiles", "<h1>Log files</h1>"},
      {"AdminSelectOption=Show&AdminOption=EventLog", "<h1>Event log</h1>"},
      {"AdminSelectOption=Show&AdminOption=ChgPass", "<h1>Gateway administration</h1>"},
      {"AdminOption=Status", "<h1>Gateway administration</h1>"},
      {"AdminSelectOption=Show&AdminOption=Nothing", "<h1>Gateway administration</h1>"},
  };
  for (const Case& c : cases) EXPECT_NE(Post("/ADMIN", c.body).find(c.shows), std::string::npos) << c.body;
  std::filesystem::remove(program_ + "WEBADMIN/INDEX.HTM");
  // Parsed templates are kept in memory, so the deleted file would still be served if the cache
  // were not emptied.
  core::ClearPageTemplateCache();
  EXPECT_EQ(Get("/ADMIN").rfind("HTTP/1.0 404 File Not Found\r\n", 0), 0u);
}

// A log is named by the client, so the test surrounds the real logs with files that must not be
// reachable: one outside the folders, one with a wrong ending, and a link that leads out.
TEST_F(AdminLogsTest, LogFilesServedOnlyFromTheirFolders) {
  const std::string logs = Folder(GetLogDirectory), priv = Folder(GetPrivateDataDirectory);
  const std::string debug = Folder(GetDebugLogDirectory), mmsc = Folder(GetMMSCLogDirectory);
  WriteText(logs + "SMSOUT-20261215.LOG", "2026-12-15 10:00:00,out line\r\n");
  // The same name is in two folders with different text, which shows below that the private data
  // folder is searched before the log folder.
  WriteText(priv + "SMSIN-20261215.LOG", "private copy\r\n");
  WriteText(logs + "SMSIN-20261215.LOG", "log folder copy\r\n");
  WriteText(logs + "SMSWEB-20261214.LOG", "");
  WriteText(debug + "SMSDEBUG.LOG", "debug\r\n");
  WriteText(mmsc + "MMSC-20261215.LOG", "mmsc\r\n");
  WriteText(mmsc + "MMSCDEBUG.LOG", "x");
  WriteText(mmsc + "GASTROVDEBUG.LOG", "x");
  WriteText(home_ + "X.LOG", "outside");
  WriteText(logs + "NOTES.LOG.txt", "not a log");
  // The link itself has a proper name and lies in the right folder; only its target is outside. It
  // must be refused all the same.
  std::filesystem::create_symlink(home_ + "X.LOG", logs + "SMSLINK.LOG");
  StartServer();

  std::string reply = Get("/ADMIN/LOGFILES?LogFile=SMSOUT-20261215.LOG");
  EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos) << reply;
  // The length counts the bytes of the file: 19 for the time, 1 for the comma, 8 for "out line"
  // and 2 for the line end make 30.
  EXPECT_NE(reply.find("Content-Length: 30\r\n"), std::string::npos) << reply;
  EXPECT_EQ(Body(reply), "2026-12-15 10:00:00,out line\r\n");
  // The name is asked for in small letters and still finds the file written in capitals.
  EXPECT_EQ(Body(Get("/ADMIN/LOGFILES?LogFile=smsin-20261215.log")), "private copy\r\n");
  reply = Get("/ADMIN/LOGFILES?LogFile=SMSWEB-20261214.LOG");
  // An empty log is not sent as an empty body: the 7 characters "(Empty)" take its place.
  EXPECT_NE(reply.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(Body(reply), "(Empty)");

  std::string list = Body(Get("/ADMIN/LOGFILES"));
  EXPECT_NE(list.find("<h1>Log files</h1>"), std::string::npos);
  for (const char* bad : {"..%5C..%5CX.LOG", "../../KORVEL.INI", "..%2FX.LOG", "NOTES.LOG.txt", "SMSLINK.LOG",
                          "%2Fetc%2Fpasswd", "KORVEL.INI", ".LOG"}) {
    // A name that is not accepted gets the ordinary list, byte for byte, so the reply does not
    // tell whether such a file exists.
    EXPECT_EQ(Body(Get(std::string("/ADMIN/LOGFILES?LogFile=") + bad)), list) << bad;
  }
  for (const char* listed : {">SMSDEBUG.LOG<", ">SMSOUT-20261215.LOG<", ">SMSIN-20261215.LOG<", ">MMSC-20261215.LOG<"})
    EXPECT_NE(list.find(listed), std::string::npos) << listed;
  // Debug logs come once, from the debug-log folder, whichever folders
  // coincide.
  for (std::string name : {"SMSDEBUG.LOG", "MMSCDEBUG.LOG", "GASTROVDEBUG.LOG"})
    EXPECT_EQ(CountOf(list, ">" + name + "<"), Exists(debug + name) ? 1u : 0u) << name;
  EXPECT_EQ(list.find("NOTES.LOG"), std::string::npos);
}

// The page shows the program's own events, newest first, and can empty the log. Clearing takes a
// POST with the session's token; the test compares the stored file after each attempt that must
// fail.
TEST_F(AdminLogsTest, EventLogNewestFirstClearedOnlyByItsForm) {
  ReportEvent(kEventError, "DudeZOV", "first <b>error</b>");
  ReportEvent(kEventInformation, "OtherProgram", "not ours");
  // The source is spelled in small letters, and the event must still count as the program's own,
  // unlike the one from OtherProgram.
  ReportEvent(kEventWarning, "dudezov", "second");
  WriteText(Folder(GetLogDirectory) + "SMSOUT-20261215.LOG", "kept\r\n");
  StartServer();
  std::string reply = Get("/ADMIN/EVENTLOG");
  std::string page = Body(reply);
  size_t second = page.find(" - Warning: second</li>");
  // Event texts can contain markup, so they must reach the page escaped.
  size_t first = page.find(" - Error: first &lt;b&gt;error&lt;/b&gt;</li>");
  ASSERT_NE(second, std::string::npos) << page;
  ASSERT_NE(first, std::string::npos) << page;
  EXPECT_LT(second, first) << "newest first";
  EXPECT_EQ(page.find("not ours"), std::string::npos);

  const std::string store = home_ + "LOGS/EVENTLOG.TXT";
  std::string before = ReadText(store);
  Get("/ADMIN/EVENTLOG?Clear=Yes");
  EXPECT_EQ(ReadText(store), before) << "a GET never clears";
  // The token is taken from the first reply as a whole, because the cookie is in its headers and
  // the token in its body.
  Session s = SessionOf(reply);
  ASSERT_FALSE(s.token.empty());
  Post("/ADMIN/EVENTLOG", "Clear=Yes", Browser(s));
  EXPECT_EQ(ReadText(store), before) << "a POST without the token does not clear";
  EXPECT_NE(Post("/ADMIN/EVENTLOG", "Clear=Yes&AdminToken=" + s.token, Browser(s)).find("was cleared"),
            std::string::npos);
  EXPECT_EQ(ReadText(store), "");
  // Clearing the event log must leave the message logs alone.
  EXPECT_EQ(ReadText(Folder(GetLogDirectory) + "SMSOUT-20261215.LOG"), "kept\r\n");
}

// The collector reads the different logs hour by hour backwards from now and merges them, newest
// first. The name of a log's kind goes in after the time: ",+111,out" of SMSOUT becomes
// ",SMSOut,+111,out". MMSC lines name their kind already and stay as they are.
TEST_F(AdminLogsTest, ActivityHourByHourWithItsFilter) {
  // Half past midnight forces the walk back over the change of day, into the files of December 14.
  SetNow(2026, 12, 15, 0, 30);
  const std::string logs = Folder(GetLogDirectory);
  // The second line has no comma and is dropped, whereas the MMSC line without a comma below is
  // kept.
  WriteText(logs + "SMSOUT-20261215.LOG", "2026-12-15 00:10:00,+111,out\r\nno comma line\r\n");
  WriteText(logs + "SMSWEB-20261215.LOG", "2026-12-15 00:20:00,+222,web <i>\r\n");
  // The later line comes first in this file, so the wanted order cannot come from simply reading
  // it backwards.
  WriteText(logs + "SMSIN-20261214.LOG", "2026-12-14 23:59:00,+333,in late\r\n2026-12-14 22:00:00,+334,in earlier\r\n");
  WriteText(logs + "MMSC-20261215.LOG",
            "2026-12-15 00:05:00,MMSIN,from phone\r\n2026-12-15 00:06:00, SMTPIN,by mail\r\n"
            "2026-12-15 00:07:00,MMSRETRIEVE,got\r\n2026-12-15 00:08:00 no comma\r\n");
  // This entry is seven days and an hour and a half old and must not appear in the list.
  WriteText(logs + "SMSOUT-20261207.LOG", "2026-12-07 23:00:00,+999,a week and more ago\r\n");
  std::vector<std::string> all = gw::CollectActivityEntries("");
  std::vector<std::string> want = {
      "2026-12-15 00:20:00,SMSSubmit,+222,web <i>", "2026-12-15 00:10:00,SMSOut,+111,out",
      "2026-12-15 00:08:00 no comma",               "2026-12-15 00:07:00,MMSRETRIEVE,got",
      "2026-12-15 00:06:00, SMTPIN,by mail",        "2026-12-15 00:05:00,MMSIN,from phone",
      "2026-12-14 23:59:00,SMSIn,+333,in late",     "2026-12-14 22:00:00,SMSIn,+334,in earlier"};
  EXPECT_EQ(all, want);
  std::vector<std::string> hidden = gw::CollectActivityEntries("smsout-;x;MMSIN-");
  // Of the eight entries three go: one SMSOut, one MMSIN and also the SMTPIN, which "MMSIN-" hides
  // with it. Case does not matter in the filter, and the unknown "x" has no effect.
  EXPECT_EQ(hidden.size(), 5u);
  for (const std::string& e : hidden) {
    EXPECT_EQ(e.find("SMSOut"), std::string::npos) << e;
    EXPECT_EQ(e.find("IN,"), std::string::npos) << e;
  }

  StartServer();
  std::string page = Body(Get("/ADMIN/ACTIVITY", "Cookie: a=b; recentactivityfilter=smssubmit-; c=d\r\n"));
  EXPECT_EQ(page.find("SMSSubmit"), std::string::npos);
  EXPECT_NE(page.find("<li>2026-12-15 00:10:00,SMSOut,+111,out</li>"), std::string::npos) << page;
  EXPECT_NE(page.find("value=\"smssubmit-\" CHECKED"), std::string::npos);
  // The form's choice replaces the cookie's. "bogus" is no known kind and is left out of the new
  // cookie, and the web entry hidden by the old filter shows again in this very reply.
  std::string reply = Get("/ADMIN/ACTIVITY?SetFilter=1&Hide=smsout-&Hide=bogus", "Cookie: recentactivityfilter=smssubmit-\r\n");
  EXPECT_NE(reply.find("Set-Cookie: recentactivityfilter=smsout-; Path=/ADMIN; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos)
      << Head(reply);
  EXPECT_EQ(Body(reply).find("SMSOut"), std::string::npos);
  EXPECT_NE(Body(reply).find("web &lt;i&gt;"), std::string::npos);
  std::string longCookie = "Cookie: pad=" + std::string(5000, 'x') + "; recentactivityfilter=smsout-\r\n";
  EXPECT_NE(Body(Get("/ADMIN/ACTIVITY", longCookie)).find("SMSOut"), std::string::npos)
      << "the filter past 2047 characters is not read";
}

// Two limits keep the page bounded: no further hour is begun once 10000 entries are there, and
// only the end of a large log is read.
TEST_F(AdminLogsTest, ActivityStopsAfterTenThousandEntriesAndReadsTheLastMegabyte) {
  SetNow(2026, 12, 15, 12, 30);
  const std::string logs = Folder(GetLogDirectory);
  std::string big;
  // The lines take at most 30 bytes, some 315000 in all, so the limit on the file size plays no
  // part in this first half.
  for (int i = 0; i < 10500; ++i) big += "2026-12-15 12:00:00,+1," + std::to_string(i) + "\r\n";
  WriteText(logs + "SMSOUT-20261215.LOG", "2026-12-15 11:00:00,+1,an hour earlier\r\n" + big);
  std::vector<std::string> entries = gw::CollectActivityEntries("");
  EXPECT_EQ(entries.size(), 10500u) << "the hour under way is finished, no earlier hour started";

  // The filler puts more than 1100000 bytes after this line, beyond a megabyte. Its hour, 10, lies
  // between the recent line's 11 and the filler's 9, so if it were read it would be listed before
  // the filler and the entry limit could not hide it.
  std::string old = "2026-12-15 10:00:00,+1,before the last megabyte\r\n";
  std::string filler;
  while (filler.size() < 1100000) filler += "2026-12-15 09:00:00,+1," + std::string(60, 'f') + "\r\n";
  WriteText(logs + "SMSOUT-20261215.LOG", old + filler + "2026-12-15 11:00:00,+1,recent\r\n");
  entries = gw::CollectActivityEntries("");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "2026-12-15 11:00:00,SMSOut,+1,recent");
  for (const std::string& e : entries) ASSERT_EQ(e.find("before the last"), std::string::npos);
}

}  // namespace
