// The status readers (counter files written by Python's struct, error
// files, queue folders) and the status page and XML status they feed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "gateway/admin/admin_folders.h"
#include "gateway/admin/status_pages.h"
#include "gateway/admin/status_readers.h"
#include "platform/base/osfile.h"
#include "platform/base/shmarea.h"
#include "tests/admin/admin_fixture.h"

namespace {

// Counter files written by Python's struct, all of a batch in one run of
// python3: slots given as {slot: count}; bytes < 1464 writes a short file.
class CounterBatch {
 public:
  // Only appends one call to the script; no file exists until Write runs. The slots become a
  // Python dict, for example {0:7,5:100,}, where the trailing comma is allowed.
  void Add(const std::string& path, const std::map<int, unsigned>& slots, int bytes = 1464) {
    std::string dict = "{";
    for (auto& [slot, count] : slots) dict += std::to_string(slot) + ":" + std::to_string(count) + ",";
    script_ += "w(" + Quote(path) + ", " + dict + "}, " + std::to_string(bytes) + ")\n";
  }
  // Each file is packed as 366 little-endian unsigned 32-bit numbers, 366 * 4 = 1464 bytes, with 0
  // for slots not given, and then cut to the wanted length. The assertion returns only from this
  // method, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Write(const std::string& scriptPath) {
    WriteText(scriptPath,
              "import os, struct\n"
              "def w(path, d, n):\n"
              "    os.makedirs(os.path.dirname(path), exist_ok=True)\n"
              "    open(path, 'wb').write(struct.pack('<366I', *[d.get(i, 0) for i in range(366)])[:n])\n" +
                  script_);
    ASSERT_EQ(system(("python3 '" + scriptPath + "'").c_str()), 0);
    // Emptied so that the same batch can be filled again without rewriting the earlier files.
    script_.clear();
  }

 private:
  // Nothing is escaped, so a path must not contain a single quote or a backslash.
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }
  std::string script_;
};

// Gives each test a settable clock, UTC as local time and an instance name of its own. These are
// settings of the whole process, so TearDown has to take the clock and the name back before the
// next test.
class StatusTest : public AdminServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminServerTest::SetUp());
    UseUtcAsLocalTime();
    setenv("VANTREL_INSTANCE", ("S" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override {
    ClockSetWallOverride(nullptr);
    // Removed by name here, so the area also goes when a test stops at a failed assertion before
    // closing it.
    SharedAreaRemove("/ORVO_MMSC_ShMem");
    unsetenv("VANTREL_INSTANCE");
    AdminServerTest::TearDown();
  }
  // Sets the clock to noon UTC of the given day, far from either midnight, so the day slot is
  // unambiguous. The date holds until the next call or TearDown; without a call the real clock
  // applies.
  void SetDate(int year, int month, int day) {
    struct tm tm = TmOf(year, month, day, 12, 0);
    g_testNowMs = static_cast<int64_t>(timegm(&tm)) * 1000;
    ClockSetWallOverride(TestNow);
  }
  std::string Private() { return home_ + "PRIVATE/"; }
  // Returns the body without headers. A reply that has no blank line comes back whole, so that a
  // failing check can print it.
  std::string Page(const std::string& target) {
    std::string reply = RawAdmin("GET " + target + " HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? reply : reply.substr(body + 4);
  }
};

TEST_F(StatusTest, CounterTotalsAcrossTheYear) {
  // Previous-year slot k counts k, so sums over its last days are known.
  std::map<int, unsigned> ramp;
  for (int k = 0; k < 366; ++k) ramp[k] = static_cast<unsigned>(k);
  // Adds the whole numbers from one slot to another, both included: sum(362, 365) is (362 + 365) *
  // 4 / 2 = 1454.
  auto sum = [](int from, int to) { return static_cast<uint32_t>((from + to) * (to - from + 1) / 2); };
  // A false flag means that year's file is not created at all, which differs from a file of zeros.
  // The length in bytes applies to this year's file only; last year's is written in full.
  struct Case {
    const char* what;
    int y, m, d;
    std::map<int, unsigned> thisYear;
    bool hasThisYear;
    std::map<int, unsigned> lastYear;
    bool hasLastYear;
    int bytes;
    gw::CounterTotals want;
  };
  // In the first row January 3 is slot 2, so three days come from this year (1 + 2 + 4 = 7). The
  // 7-day window takes 4 more from last year, slots 362 to 365, and the 30-day window 27 more,
  // slots 339 to 365. In the short file, 10 bytes hold slots 0 and 1 whole, so the count in slot 4
  // is lost. August 1 is slot 212: its week starts at 206, its 30 days at 183.
  const Case cases[] = {
      {"January 3 reaches into a leap year's December", 2025, 1, 3, {{0, 1}, {1, 2}, {2, 4}}, true, ramp, true, 1464,
       {4, 7 + sum(362, 365), 7 + sum(339, 365)}},
      {"January 3 after a common year ends at slot 364", 2026, 1, 3, {{2, 4}}, true, ramp, true, 1464,
       {4, 4 + sum(361, 364), 4 + sum(338, 364)}},
      {"this year's file missing", 2025, 1, 2, {}, false, ramp, true, 1464, {0, sum(361, 365), sum(338, 365)}},
      {"March 1 of a leap year is slot 60", 2024, 3, 1, {{60, 5}, {59, 3}}, true, {}, false, 1464, {5, 8, 8}},
      {"March 1 of a common year is slot 59", 2025, 3, 1, {{60, 5}, {59, 3}}, true, {}, false, 1464, {3, 3, 3}},
      {"windows stop at the year's start without last year", 2025, 1, 10, {{0, 1}, {9, 2}}, true, {}, false, 1464,
       {2, 2, 3}},
      {"short file reads 0 beyond its end", 2025, 1, 5, {{0, 1}, {4, 9}}, true, {}, false, 10, {0, 1, 1}},
      {"August 1 ignores last year", 2025, 8, 1, {{212, 6}, {206, 1}, {205, 100}}, true, ramp, true, 1464,
       {6, 7, 107}},
  };
  // Every case's files are written at once into a folder of its own, which
  // becomes the private data folder in turn.
  CounterBatch batch;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string stage = home_ + "case" + std::to_string(i) + "/";
    // One base name for each of the three readers under test. Characters such as the colon in
    // COM1: and the slash in r/1 appear as a dash in file names, and the route's received counter
    // has a suffix behind the year.
    for (const char* base : {"STATS/SMSSENT-", "COM1--", "MMSCROUTE--r-1-"}) {
      std::string suffix = std::string(base).rfind("MMSCROUTE", 0) == 0 ? "-RECEIVED.CTR" : ".CTR";
      if (c.hasThisYear) batch.Add(stage + base + std::to_string(c.y) + suffix, c.thisYear, c.bytes);
      if (c.hasLastYear) batch.Add(stage + base + std::to_string(c.y - 1) + suffix, c.lastYear);
    }
  }
  batch.Add(home_ + "level/STATS/SMSQSIZE.CTR", {{0, 7}, {5, 100}});
  ASSERT_NO_FATAL_FAILURE(batch.Write(home_ + "counters.py"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The old folder has to go first, because a rename onto a folder with files in it fails.
    std::filesystem::remove_all(Private());
    std::filesystem::rename(home_ + "case" + std::to_string(i), Private());
    SetDate(c.y, c.m, c.d);
    gw::CounterTotals got[] = {gw::GetStatCounterTotals("SMSSENT"), gw::GetConnectionCounterTotals("COM1:", 0),
                               gw::GetMMSCRouteCounterTotals("r/1", 1)};
    for (const gw::CounterTotals& t : got) {
      EXPECT_EQ(t.today, c.want.today) << c.what;
      EXPECT_EQ(t.last7, c.want.last7) << c.what;
      EXPECT_EQ(t.last30, c.want.last30) << c.what;
    }
  }
  std::filesystem::remove_all(Private());
  std::filesystem::rename(home_ + "level", Private());
  // This file has no year in its name and holds a level, not daily counts. Slot 0 is reported for
  // all three periods and the 100 in slot 5 is ignored, although the clock still stands at August
  // 1.
  gw::CounterTotals level = gw::GetStatCounterTotals("SMSQSIZE");
  EXPECT_EQ(level.today, 7u);
  EXPECT_EQ(level.last7, 7u);
  EXPECT_EQ(level.last30, 7u);
  EXPECT_EQ(gw::GetMMSCRouteCounterFileName("a:b\\c", 3, 2025), Private() + "MMSCROUTE--a-b-c-2025-FAILED.CTR");
}

TEST_F(StatusTest, QueueSizesAndErrorTexts) {
  CounterBatch batch;
  batch.Add(Private() + "STATS/SMSQSIZE.CTR", {{0, 3}});
  ASSERT_NO_FATAL_FAILURE(batch.Write(home_ + "counters.py"));
  WriteText(home_ + "Q/MMSQ__user1/a.REQ", "x");
  WriteText(home_ + "Q/mmsq__user2/b.req", "x");
  WriteText(home_ + "Q/MMSQ__user2/c.TXT", "x");
  WriteText(home_ + "Q/MMSQ__user2/deeper/d.REQ", "x");
  WriteText(home_ + "Q/OTHER/e.REQ", "x");
  // The 3 from slot 0 of the counter file plus a.REQ and b.req make 5. Folder prefix and extension
  // match in either case; the .TXT file, the deeper folder and the folder without the prefix don't
  // count.
  EXPECT_EQ(gw::GetSMSQueueCount(), 5u);
  WriteText(home_ + "VASPQ/x.MMS", "m");
  WriteText(home_ + "VASPQ/x.INI", "i");
  WriteText(home_ + "VASPQ/y.MMS", "no ini");
  WriteText(home_ + "VASPQ/r1/z.mms", "m");
  WriteText(home_ + "VASPQ/r1/z.ini", "i");
  // A message counts only when its .MMS file has an .INI beside it, so y.MMS is left out. The
  // subfolder r1 is searched too, which gives x and z.
  EXPECT_EQ(gw::CountVASPQMessages(), 2u);
  WriteText(Private() + "MMSCROUTE--r-1.ERR", std::string(300, 'e'));
  // The 300 characters are cut to 250. A route without an error file gives an empty text.
  EXPECT_EQ(gw::GetMMSCRouteErrorText("r:1"), std::string(250, 'e'));
  EXPECT_EQ(gw::GetMMSCRouteErrorText("none"), "");
}

TEST_F(StatusTest, ConnectionWalk) {
  std::string lines = "Modem1=A\r\nModem2=B\r\nModem4=D\r\nModem201=X1\r\nModem202=X2\r\nModem203=X3\r\n";
  ConfigureAdmin(lines);
  // The gap at Modem3 doesn't end the walk, so Modem4 is still found. From Modem201 on the first
  // gap does end it: below, Modem203 is lost without 202, and Modem202 is lost without 201.
  EXPECT_EQ(gw::StatusConnectionNames(), (std::vector<std::string>{"A", "B", "D", "X1", "X2", "X3"}));
  ConfigureAdmin("Modem1=A\r\nModem201=X1\r\nModem203=X3\r\n");
  EXPECT_EQ(gw::StatusConnectionNames(), (std::vector<std::string>{"A", "X1"}));
  ConfigureAdmin("Modem1=A\r\nModem202=X2\r\n");
  EXPECT_EQ(gw::StatusConnectionNames(), (std::vector<std::string>{"A"}));
}

TEST_F(StatusTest, SMPPClientFlagsOfLiveSessions) {
  std::string dir = Private() + "SMPPData/ActiveUsers/";
  std::filesystem::create_directories(dir);
  // A session counts as live while its flag file is held open, so these handles have to stay open
  // until the last check.
  std::vector<osf::File> held(3);
  const char* live[] = {"10.0.0.1-4000-T-a.FLG", "10.0.0.2-4001-R-b.FLG", "10.0.0.3-4002-S-a.flg"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(osf::OpenFile(dir + live[i], osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, held[i]), 0)
        << live[i];
  }
  WriteText(dir + "10.0.0.9-4009-T-stale.FLG", "");
  // This name doesn't split into address, port, type and account, so it must not appear in the
  // list.
  WriteText(dir + "odd-name.FLG", "");
  std::vector<gw::SMPPClientFlag> flags = gw::ListSMPPClientFlags();
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].account, "a");
  EXPECT_EQ(flags[0].type, "T");
  EXPECT_EQ(flags[0].address, "10.0.0.1");
  EXPECT_FALSE(Exists(dir + "10.0.0.9-4009-T-stale.FLG")) << "an unheld flag file is removed";
  for (const char* l : live) EXPECT_TRUE(Exists(dir + l)) << "a held one is never removed";
  // Sessions are merged by account whatever their type: a has one T and one S session, b a single
  // R.
  EXPECT_EQ(gw::MergeSMPPClients(flags), (std::vector<std::string>{"a - 2 connections", "b - 1 connection"}));
}

TEST_F(StatusTest, StatusPageShowsStatesCountsAndClients) {
  // A small template in place of the shipped one. The part between a Start and an End mark is
  // repeated for each row, and the same placeholder, such as SMSSENT1, means the total outside a
  // list and the row's own count inside it.
  WriteText(program_ + "WEBADMIN/STATUS.HTM",
            "<p class=\"@@SMSCSTATUSCOLOR@@\">@@SMSCSTATUS@@</p>\n<p class=\"@@MMSCSTATUSCOLOR@@\">@@MMSCSTATUS@@</p>\n"
            "Q=@@SMSQCOUNT@@/@@MMSQCOUNT@@ S=@@SMSSENT1@@/@@SMSSENT7@@ V=@@MMSINVASP30@@\n"
            "<!@@StartSMSCSentList@@>\n<r>@@SMSCROUTENAME@@|@@SMSCNAME@@|@@SMSSENT1@@</r>\n<!@@EndSMSCSentList@@>\n"
            "<!@@StartMMSINVASPList@@>\n<m>@@MMSCNAME@@|@@MMSINVASP30@@</m>\n<!@@EndMMSINVASPList@@>\n"
            "<!@@StartMMSOUTVASPList@@>\n<o>@@MMSCNAME@@|@@MMSOUTVASP1@@</o>\n<!@@EndMMSOUTVASPList@@>\n"
            "<li>@@SMPPCLIENTLIST@@</li>\n<a href=\"@@PostURL@@\">");
  ConfigureAdmin("Modem1=COM1:\r\nModem2=SMPP - big\r\n", "[SMPP - big]\r\nRouteName=Big<One>\r\n");
  StartServer();
  std::string page = Page("/ADMIN/STATUS");
  EXPECT_NE(page.find("<p class=\"green\">All Connections OK</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<p class=\"red\">ERROR:  Service is NOT Installed</p>"), std::string::npos);
  // The configuration is changed while the server runs, and the next request already shows it.
  ConfigureAdmin("");
  EXPECT_NE(Page("/ADMIN/STATUS").find("<p class=\"green\">No connection configured (Modem1=, ... in KORVEL.INI)</p>"),
            std::string::npos)
      << "no connection is not all connections OK";
  ConfigureAdmin("Modem1=COM1:\r\nModem2=SMPP - big\r\n", "[SMPP - big]\r\nRouteName=Big<One>\r\n");
  // page still holds the first reply, fetched before any counter file was written and before the
  // connections were taken out and put back.
  EXPECT_NE(page.find("Q=Empty/Empty S=/ V=\r\n"), std::string::npos) << "zero counts are empty";
  EXPECT_EQ(page.find("<r>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/ADMIN\">"), std::string::npos);

  WriteText(Private() + "COM1-.ERR", "No answer from modem <&>");
  WriteText(Private() + "SMPP - big.ERR", "bind failed");
  // June 10 is slot 160 in 2025. The 7-day window covers slots 154 to 160, so 4 + 1 = 5 sent
  // messages; the 30-day window covers 131 to 160, so 2 + 3 = 5 received ones.
  SetDate(2025, 6, 10);
  CounterBatch batch;
  batch.Add(Private() + "SMPP - big-2025.CTR", {{160, 4}});
  batch.Add(Private() + "STATS/SMSSENT-2025.CTR", {{160, 4}, {158, 1}});
  batch.Add(Private() + "STATS/MMSIN-VASP-2025.CTR", {{150, 2}});
  batch.Add(Private() + "STATS/MMSIN-MODEM-2025.CTR", {{140, 3}});
  batch.Add(Private() + "MMSCROUTE--acct-2025-RECEIVED.CTR", {{160, 1}});
  batch.Add(Private() + "MMSCROUTE--out1-2025.CTR", {{160, 9}});
  ASSERT_NO_FATAL_FAILURE(batch.Write(home_ + "counters.py"));
  WriteText(home_ + "VASPIN/acct/VASP.INI", "[VASP]\r\n");
  // This account has no counter file, so it must get no row in the received list.
  WriteText(home_ + "VASPIN/quiet/VASP.INI", "[VASP]\r\n");
  WriteText(home_ + "VASPOUT/out1/VASP.INI", "[VASP]\r\n");
  WriteText(Private() + "MMSCROUTE--out1.ERR", "timeout");
  // An executable of this name in the program folder moves the service status from not installed
  // to not active.
  WriteText(program_ + "mmsc", "#!/bin/sh\n");
  chmod((program_ + "mmsc").c_str(), 0700);
  std::string dir = Private() + "SMPPData/ActiveUsers/";
  std::filesystem::create_directories(dir);
  // Declared at test level so that the handles stay open, and the sessions live, for the page and
  // the XML below.
  osf::File a1, a2, b1;
  ASSERT_EQ(osf::OpenFile(dir + "1.2.3.4-1-T-a.FLG", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, a1), 0);
  ASSERT_EQ(osf::OpenFile(dir + "1.2.3.4-2-R-a.FLG", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, a2), 0);
  ASSERT_EQ(osf::OpenFile(dir + "1.2.3.5-3-S-b.FLG", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, b1), 0);

  page = Page("/ADMIN/STATUS");
  EXPECT_NE(page.find("<p class=\"red\">COM1: : No answer from modem &lt;&amp;&gt;\r\nBig&lt;One&gt; (SMPP - big) : bind "
                      "failed\r\n</p>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<p class=\"red\">ERROR:  Service is NOT Active</p>"), std::string::npos);
  EXPECT_NE(page.find("S=4/5 V=5\r\n"), std::string::npos) << "MMSIN-VASP and MMSIN-MODEM added up";
  EXPECT_NE(page.find("<r>Big&lt;One&gt;|SMPP - big|4</r>"), std::string::npos);
  EXPECT_NE(page.find("<m>Modem|3</m>\r\n<m>acct|1</m>\r\n<o>out1|9</o>"), std::string::npos);
  EXPECT_NE(page.find("<li>a - 2 connections</li>\r\n<li>b - 1 connection</li>"), std::string::npos);

  SharedArea mmsc;
  // The existence of this area is what makes the service count as active; only then does the page
  // go on to show route errors.
  ASSERT_EQ(SharedAreaCreate("/ORVO_MMSC_ShMem", mmsc), 0);
  page = Page("/ADMIN/STATUS");
  EXPECT_NE(page.find("<p class=\"red\">MMSC Route out1 : timeout\r\n</p>"), std::string::npos) << page;
  // The route's error file is still there, so this also shows that the port error takes precedence
  // over it.
  mmsc.bytes[6] = 1;
  EXPECT_NE(Page("/ADMIN/STATUS").find("<p class=\"red\">ERROR:  SMTP Port already in use</p>"), std::string::npos);
  mmsc.bytes[6] = 0;
  std::filesystem::remove(Private() + "MMSCROUTE--out1.ERR");
  EXPECT_NE(Page("/ADMIN/STATUS").find("<p class=\"green\">OK</p>"), std::string::npos);
  SharedAreaClose(mmsc);

  std::string xml = Page("/ADMIN/XMLSTATUS");
  EXPECT_EQ(xml.rfind("<DudeZOVStatus>\r\n<SMSCStatus>\r\n<Name>COM1:</Name>\r\n<Status>ERROR</Status>\r\n"
                      "<StatusDetail>No answer from modem &lt;&amp;&gt;</StatusDetail>\r\n<MessagesToday>0</MessagesToday>",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<Name>SMPP - big</Name>\r\n<RouteName>Big&lt;One&gt;</RouteName>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("<MMSCRouteStatus>\r\n<Name>out1</Name>\r\n<Status>OK</Status>\r\n<MessagesToday>9</MessagesToday>"),
            std::string::npos);
  // The XML gives empty queues as 0, where the page template shows Empty.
  EXPECT_NE(xml.find("<SMSOUTQ>0</SMSOUTQ>\r\n<SMSINQ>0</SMSINQ>\r\n<SMSRCPTQ>0</SMSRCPTQ>\r\n<MMSOUTQ>0</MMSOUTQ>\r\n"),
            std::string::npos);
  EXPECT_NE(xml.find("<SMSSent><MessagesToday>4</MessagesToday>\r\n<MessagesLast7Days>5</MessagesLast7Days>\r\n"
                     "<MessagesLast30Days>5</MessagesLast30Days></SMSSent>\r\n"),
            std::string::npos);
  // The flag files are still held open here, so live sessions alone don't bring the list into the
  // XML.
  EXPECT_EQ(xml.find("SMPPClientList"), std::string::npos) << "only while the SMPP server listens";
  EXPECT_EQ(xml.substr(xml.size() - 18), "</DudeZOVStatus>\r\n");
}

TEST(StatusXml, EscapesEveryValue) {
  EXPECT_EQ(gw::XmlEscapeText("<&\"'>"), "&lt;&amp;&quot;&apos;&gt;");
  // The control byte and the stray 0xFF each become a question mark, while the tab and the
  // complete two-byte character stay. The last two bytes begin a three-byte character that is cut
  // off, and each of them is replaced separately. The explicit length of 9 covers all the bytes.
  EXPECT_EQ(gw::XmlEscapeText(std::string("a\x01\tb\xff\xc3\xa9\xe2\x82", 9)), "a?\tb?\xc3\xa9??");
}

}  // namespace
