// Recipient routing of the MMS service centre: the [Outbound MMS Routing]
// table in a real MMSC.INI, preferred senders of real route folders, the
// routing callback against Python's http.server as the operator's server,
// and a whole recipient list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/keepalive_pool.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/routing/outbound_routing.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/routing/route_patterns.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

namespace {

using namespace mmsc;

// A clock in milliseconds that moves only when a test adds to it, so the 15 second rule is tested
// without waiting.
std::atomic<uint64_t> g_tick{1000000};
uint64_t FakeTick() { return g_tick.load(); }
void NoSleep(unsigned) {}

class RoutingTest : public TempHomeTest {
 protected:
  RoutingTest() : TempHomeTest("mmscrouting") {}
  // The routing table, the tick source and MMSCUserCount belong to the process, not to the
  // fixture, so each test sets them back before it starts.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    ClockSetTickOverride(FakeTick, NoSleep);
    ResetOutboundRoutingTableForTests();
    MMSCUserCount = 0;
  }
  // The order matters: the route folders go first, so that the reload finds none and empties the
  // preferred sender list, and the base TearDown comes last because the steps before it still use
  // home_. Closing the pool keeps a connection to this test's server from being reused by the next
  // test.
  void TearDown() override {
    std::filesystem::remove_all(home_ + "VASPOUT");
    LoadPreferredSenderList();
    ClockSetTickOverride(nullptr, nullptr);
    ResetOutboundRoutingTableForTests();
    core::CloseKeepAlivePool(MmsRoutingKeepAlivePool());
    TempHomeTest::TearDown();
  }
  // MMSC.INI of [MMSC] keys and further sections; the table is looked at
  // again as if 15 seconds had passed.
  MMSCSettings Ini(const std::string& mmsc, const std::string& more = "") {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmsc + more);
    g_tick += 15000;
    return *ReadMMSCSettings();
  }
  // Only writes the route's file. A test that depends on SenderAddress must call
  // LoadPreferredSenderList afterwards.
  void Route(const std::string& name, const std::string& keys) {
    WriteText(home_ + "VASPOUT/" + name + "/VASP.INI", "[VASP]\r\n" + keys);
  }
  std::string Check(const std::string& sender, const std::string& recipient, const std::string& wanted = "",
                    bool join = true, bool defaults = true) {
    return CheckOutboundRouting(sender, recipient, wanted, join, defaults).value_or("<none>");
  }
};

TEST_F(RoutingTest, TheLongestPatternWins) {
  Ini("", "[Outbound MMS Routing]\r\nUK=+44*\r\nUKMobile=+447*, +3*\r\nFrance=+33*\r\nAlso=+33*\r\n"
          "Mail=*@example.com\r\nAll=*\r\nBroken line without equals\r\n../../KORVEL=+1*\r\n");
  // Both +44* and +447* match; the five characters of the second beat the four of the first,
  // whatever their order in the file. A /TYPE=PLMN suffix does not disturb the comparison.
  EXPECT_EQ(Check("+15550001", "+447700900123"), "UKMobile");
  EXPECT_EQ(Check("+15550001", "+441614960000"), "UK");
  EXPECT_EQ(Check("+15550001", "+447700900123/TYPE=PLMN"), "UKMobile");
  // France and Also hold the same pattern, so they tie and are joined with ':' in file order.
  // Without join the first is taken, and a wanted route narrows the choice to that name: Also
  // matches, UK does not.
  EXPECT_EQ(Check("+15550001", "+33612345678"), "France:Also");
  EXPECT_EQ(Check("+15550001", "+33612345678", "", false), "France");
  EXPECT_EQ(Check("+15550001", "+33612345678", "Also"), "Also");
  EXPECT_EQ(Check("+15550001", "+33612345678", "UK"), "<none>");
  EXPECT_EQ(Check("+15550001", "+12025550123"), "All");  // the route that is no folder name is gone
  // A blank after a comma belongs to the next pattern.
  EXPECT_EQ(Check("+15550001", "+3123"), "All");
  // E-mail recipients meet only patterns with '@', and get no default.
  EXPECT_EQ(Check("+15550001", "Bob <bob@example.com>"), "Mail");
  EXPECT_EQ(Check("+15550001", "bob@example.com (Bob)"), "Mail");
  EXPECT_EQ(Check("+15550001", "bob@example.org"), "<none>");
}

TEST_F(RoutingTest, DefaultsAndPreferredSenders) {
  Ini("DefaultOutboundRoute=Fallback\r\n", "[Outbound MMS Routing]\r\nUK=+44*\r\nOther=+447*\r\n");
  // The default route steps in only for a phone recipient that no pattern matches, and only if the
  // caller allows defaults; an e-mail recipient gets none.
  EXPECT_EQ(Check("+15550001", "+33612345678"), "Fallback");
  EXPECT_EQ(Check("+15550001", "+33612345678", "", true, false), "<none>");
  EXPECT_EQ(Check("+15550001", "bob@example.org"), "<none>");
  // "../x" is no folder name and is passed over, so the next fallback, SMSPush, applies. The call
  // after this one drops both keys, which leaves WAPPush.
  Ini("DefaultOutboundRoute=../x\r\nSMSPushToExternalUsers=Yes\r\n");
  EXPECT_EQ(Check("+15550001", "+33612345678"), "SMSPush");
  Ini("WAPPushToExternalUsers=Yes\r\n");
  EXPECT_EQ(Check("+15550001", "+33612345678"), "WAPPush");

  // The sender of route Preferred gets it for every phone recipient.
  Ini("", "[Outbound MMS Routing]\r\nUK=+44*\r\nOther=+447*\r\nPreferred=+4477*\r\n");
  // The sender is recognised although its address here carries /TYPE=PLMN and the lookup passes
  // the bare number.
  Route("Preferred", "Protocol=MM7\r\nSenderAddress=+15550001/TYPE=PLMN\r\n");
  Route("Other", "Protocol=MM7\r\nSenderAddress=+15550002\r\n");
  ASSERT_TRUE(LoadPreferredSenderList());
  EXPECT_EQ(Check("+15550001", "+447700900123"), "Preferred");
  // No pattern matches +33, so this answer comes from the sender alone. For +15550002 the sender
  // even outranks a longer pattern: Other wins with +447* although Preferred has +4477*. A sender
  // that no route claims falls back to the longest pattern.
  EXPECT_EQ(Check("+15550001", "+33612345678"), "Preferred");
  EXPECT_EQ(Check("+15550001", "bob@example.com"), "<none>");
  EXPECT_EQ(Check("+15550002", "+447700900123"), "Other");
  EXPECT_EQ(Check("+15550003", "+447700900123"), "Preferred");
  EXPECT_EQ(*FindPreferredSenderRoute("+15550001"), "Preferred");
  // A wanted route restricts the search; the sender belongs to Preferred, so asking for Other
  // finds nothing.
  EXPECT_FALSE(FindPreferredSenderRoute("+15550001", "Other"));
}

TEST_F(RoutingTest, MappedDomainNames) {
  Ini("DomainName=mmsc.example.net\r\n");
  // Unlike the routing table, this list is taken in order: +44* stands before the longer +4477*,
  // so the third entry is not reached. If nothing matches, DomainName is the answer.
  std::vector<std::pair<std::string, std::string>> mapping = {
      {"*@example.com", "mail.example.com"}, {"+44*", "uk.example.com"}, {"+4477*", "never.example.com"}};
  EXPECT_EQ(GetMappedDomainName("+447700900123/TYPE=VASP:R1", mapping), "uk.example.com");
  EXPECT_EQ(GetMappedDomainName("bob@example.com", mapping), "mail.example.com");
  EXPECT_EQ(GetMappedDomainName("+33612345678", mapping), "mmsc.example.net");
  EXPECT_EQ(GetMappedDomainName("+447700900123", {}), "mmsc.example.net");
  // The address is cut to 150 characters before it is compared.
  EXPECT_EQ(GetMappedDomainName("+44" + std::string(100, '7') + "8", {{"+44*8", "long.example.com"}}), "long.example.com");
  // This address has 3 + 200 + 1 = 204 characters, so the cut at 150 removes the final 8 that the
  // pattern needs. The one before has 104 and keeps it.
  EXPECT_EQ(GetMappedDomainName("+44" + std::string(200, '7') + "8", {{"+44*8", "long.example.com"}}), "mmsc.example.net");
}

TEST_F(RoutingTest, TheTableFollowsEditsWithinFifteenSeconds) {
  Ini("", "[Outbound MMS Routing]\r\nFirst=+44*\r\n");
  EXPECT_EQ(Check("+1", "+447700900123"), "First");
  // Written directly and not through Ini, which would move the tick by 15 seconds and hide the
  // waiting time. 14000 ms later the old table still answers; 1000 more reach the limit.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\n[Outbound MMS Routing]\r\nSecond=+44*\r\n");
  g_tick += 14000;
  EXPECT_EQ(Check("+1", "+447700900123"), "First");  // not looked at yet
  g_tick += 1000;
  EXPECT_EQ(Check("+1", "+447700900123"), "Second");
  std::filesystem::remove(home_ + "MMSC.INI");  // a missing file keeps the table
  g_tick += 15000;
  EXPECT_EQ(Check("+1", "+447700900123"), "Second");
}

TEST_F(RoutingTest, HostileTables) {
  // The +44* at the end lies beyond the longest line that is read, so it must not count as a
  // pattern.
  std::string longLine = "Long=" + std::string(9000, 'x') + ",+44*";
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "R" + std::to_string(i) + "=+99" + std::to_string(i) + "*,****,*?*?\r\n";
  std::string junk = "[Other]\r\n";
  for (int i = 0; i < 100000; ++i) junk += "Key" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
  // Set back to 0 at the end of the test, since the interval outlives it and other tests expect
  // their edits to be seen at once.
  ini::SetRecheckIntervalMs(1000);  // the big file is parsed once, not at every key
  Ini("", "[Outbound MMS Routing]\r\n" + longLine + "\r\n" + many + junk);
  // The cut long line lost its phone pattern; "****" of R0 takes any number.
  auto table = CurrentOutboundRoutingTable();
  // One route for Long and 3000 for R0 to R2999; the hundred thousand keys of [Other] add none. It
  // is an ASSERT because the next lines index into the list.
  ASSERT_EQ(table->routes.size(), 3001u);
  EXPECT_EQ(table->routes[0].patterns.size(), 1u);
  // The cut counts the whole line, so the five characters of "Long=" come off the space left for
  // the pattern.
  EXPECT_EQ(table->routes[0].patterns[0].size(), kRoutingLineMax - 5);
  // Each R route holds "****", so all of them tie at four characters; without join the first in
  // the file is returned.
  EXPECT_EQ(Check("+1", "+447700900123", "", false), "R0");
  // +991*, +9912*, +99123* and +991234* all match +9912345; the last is the longest and leaves the
  // 5 for its star.
  EXPECT_EQ(Check("+1", "+9912345", "", false), "R1234");
  ini::SetRecheckIntervalMs(0);
}

class CallbackTest : public RoutingTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoutingTest::SetUp());
    StartPeer(server_, log_, port_, "");
  }
  // Returns nothing because ASSERT macros need a void function; the port and the log path come
  // back through the references. The log is named after the port, which keeps two peers of one
  // test apart.
  void StartPeer(Background& peer, std::string& log, int& port, const char* mode) {
    port = ReserveLoopbackPort();
    ASSERT_GT(port, 0);
    log = home_ + "callback-" + std::to_string(port) + ".log";
    std::vector<std::string> args = {std::to_string(port), log};
    if (*mode) args.push_back(mode);
    ASSERT_EQ(peer.StartPythonPeer("tests/peers/routing_callback_peer.py", args), port);
  }
  // Port 0 means the fixture's own server. The URL already holds a query, so the tests also show
  // that further parameters are joined with '&'.
  MMSCSettings CallbackSettings(const std::string& more = "", int port = 0) {
    return Ini("MMSRoutingURL=http://127.0.0.1:" + std::to_string(port ? port : port_) + "/route?op=1\r\n" + more);
  }
  Background server_;
  std::string log_;
  int port_ = 0;
};

TEST_F(CallbackTest, RoutesFromTheOperatorsServer) {
  MMSCSettings s = CallbackSettings();
  // The protocol in the route's file shapes the answer: SMS gives "/TYPE=SMS::SMSROUTE", MM7 gives
  // "/TYPE=VASP:RouteX". RouteY has no file and still comes back as a VASP route.
  Route("SMSROUTE", "Protocol=SMS\r\n");
  Route("RouteX", "Protocol=MM7\r\n");
  struct Case {
    const char* recipient;
    const char* result;
  } cases[] = {
      {"+447700900101", "+447700900101/TYPE=DENY"},
      {"+447700900102", "+447700900102/TYPE=PLMN"},
      {"+447700900103", "+447700900103/TYPE=SMS::SMSROUTE"},
      {"+447700900104", "+447700900104"},  // a route that is no folder name is ignored
      {"+447700900105", "+447700900105"},
      {"+447700900106", "+447700900106"},
      {"+447700900107", "+447700900107"},
      {"+447700900108", "+447700900108"},
      {"+447700900110", "+447700900110/TYPE=VASP:RouteY"},
      {"+447700900111", "+447700900111/TYPE=VASP:RouteX"},
      {"+447700900111/TYPE=PLMN", "+447700900111/TYPE=VASP:RouteX"},
      {"+447700900111/TYPE=WAPP", "+447700900111/TYPE=WAPP"},  // explicit routing stays
      {"bob@example.com", "bob@example.com"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MMSRoutingCallback(s, "+447700900123", c.recipient, "", "", 1234), c.result) << c.recipient;
  std::string log = ReadText(log_);
  // The '+' must travel as %2B, because a bare plus in a query is commonly decoded as a blank.
  EXPECT_NE(log.find("GET /route?op=1&Type=MMSRouteCheck&From=%2B447700900123&To=%2B447700900101&Size=1234"),
            std::string::npos)
      << log;
  EXPECT_EQ(CountOf(log, "bob@"), 0u);
  // Three cases use this number but only two are asked about: the plain one and the one marked
  // PLMN. The WAPP one keeps its routing without a request, as the e-mail address does.
  EXPECT_EQ(CountOf(log, "To=%2B447700900111"), 2u);

  // The route file's protocol is read anew after an edit.
  Route("RouteX", "Protocol=BlockMessage\r\n");
  EXPECT_EQ(MMSRoutingCallback(s, "+447700900123", "+447700900111", "", "", 0), "+447700900111/TYPE=DENY");
}

TEST_F(CallbackTest, RequestsAndKeptConnections) {
  MMSCSettings s = CallbackSettings();
  for (int i = 0; i < 5; ++i) MMSRoutingCallback(s, "+447700900123", "+447700900111", "", "", 0);
  std::string log = ReadText(log_);
  EXPECT_EQ(CountOf(log, "GET "), 5u);
  // Five requests over one connection: each answer has to leave the connection usable and hand it
  // back to the pool.
  EXPECT_EQ(CountOf(log, "CONNECT"), 1u) << log;

  // Values are encoded so that nothing can split the request.
  EXPECT_EQ(BuildMMSRoutingURL(s, "+44 1\r\nX-Evil: 1", "+447700900111/TYPE=PLMN", "", 0),
            "http://127.0.0.1:" + std::to_string(port_) +
                "/route?op=1&Type=MMSRouteCheck&From=%2B44%201%0D%0AX-Evil:%201&To=%2B447700900111");
  // A sender "VASP:acme" is an account and no phone number: the account goes into VASPIN and the
  // separate sender address 12345 becomes From.
  EXPECT_EQ(BuildMMSRoutingURL(s, "VASP:acme", "+447700900111", "12345", 7),
            "http://127.0.0.1:" + std::to_string(port_) +
                "/route?op=1&Type=MMSRouteCheck&From=12345&VASPIN=acme&To=%2B447700900111&Size=7");
  // Where the second address goes depends on the sender: with an empty one it becomes From, placed
  // after To; with a real one, as in the next check, it is sent as VaspSender.
  EXPECT_EQ(BuildMMSRoutingURL(s, "", "+4477", "12345", 0),
            "http://127.0.0.1:" + std::to_string(port_) + "/route?op=1&Type=MMSRouteCheck&To=%2B4477&From=12345");
  EXPECT_EQ(BuildMMSRoutingURL(s, "+4411", "+4477", "12345", 0),
            "http://127.0.0.1:" + std::to_string(port_) +
                "/route?op=1&Type=MMSRouteCheck&From=%2B4411&To=%2B4477&VaspSender=12345");
  EXPECT_LE(BuildMMSRoutingURL(s, std::string(40000, 'a'), "+4477", "", 0).size(), kRoutingURLMax);

  // Short codes get the callback only when the settings say so.
  MMSCSettings shortCodes = CallbackSettings();
  // The unchanged result shows that no route was fetched; with ForceRoutingCallback the same short
  // code gets RouteX.
  EXPECT_EQ(MMSRoutingCallback(shortCodes, "+447700900123", "12311", "", "", 0), "12311");
  MMSCSettings forced = CallbackSettings("ForceRoutingCallback=Yes\r\n");
  EXPECT_EQ(MMSRoutingCallback(forced, "+447700900123", "12311", "", "", 0), "12311/TYPE=VASP:RouteX");
}

TEST_F(CallbackTest, ASilentServerGivesNoRouteWithinTheTimeLimit) {
  Background silent;
  std::string log;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(StartPeer(silent, log, port, "silent"));
  MMSCSettings s = CallbackSettings("", port);
  MMSRecipientList list = {"+447700900111"};
  // steady_clock is used because the fixture's tick stands still and would measure no time at all.
  auto start = std::chrono::steady_clock::now();
  ApplyRecipientRouting(s, "+447700900123", list, "", "", 0);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // A callback without an answer must not lose the recipient: it ends as an ordinary PLMN phone.
  // The 5 seconds added below are slack for a slow machine.
  EXPECT_EQ(list[0], "+447700900111/TYPE=PLMN");
  EXPECT_LE(seconds, kRoutingCallbackSeconds + 5);
}

// A kept connection that goes silent is replaced within the same limit,
// never after it (two full waits).
TEST_F(CallbackTest, AKeptConnectionGoingSilentStaysWithinTheTimeLimit) {
  MMSCSettings s = CallbackSettings();
  // This first request succeeds and leaves a connection in the pool, which the second request then
  // picks up.
  EXPECT_EQ(MMSRoutingCallback(s, "+447700900123", "+447700900111", "", "", 0), "+447700900111/TYPE=VASP:RouteX");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MMSRoutingCallback(s, "+447700900123", "+447700900109", "", "", 0), "+447700900109");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(seconds, kRoutingCallbackSeconds + 5);
}

TEST_F(CallbackTest, ARecipientList) {
  // The user store must exist before a user can be added. The count is then set by hand, because
  // SetUp put it to 0.
  ASSERT_EQ(MMSCMigrateUserDB(), 1);
  MMSCUserRecord user{};
  std::snprintf(user.phoneNumber, sizeof user.phoneNumber, "+447700900888");
  ASSERT_EQ(MMSCAddUser(&user), 1);
  MMSCUserCount = 1;
  WriteText(home_ + "VASPIN/acme/VASP.INI", "[VASP]\r\nMMSRouting=RouteX\r\n");
  WriteText(home_ + "VASPIN/local/VASP.INI", "[VASP]\r\nMMSRouting=~LocalOnly\r\n");
  WriteText(home_ + "VASPIN/bad/VASP.INI", "[VASP]\r\nMMSRouting=../../x\r\n");
  // Sets up one number for each way of being known here: ...555 as a system user, ...777 through
  // IPNotify, ...888 in the user store, and ...444 as a short code that stands for ...888.
  MMSCSettings s = Ini("SystemUser1=+447700900555\r\n",
                       "[IPNotify]\r\n+447700900777=10.0.0.7\r\n[ShortCode]\r\n+447700900444=+447700900888\r\n");
  MMSRecipientList list = {"TO: 07700900456", "CC: Bob <bob@example.com>", "D-TO: +1", "+447700900999/TYPE=WAPP",
                           "+447700900888", " bcc:  +447700900777", "+447700900555", "+447700900444",
                           "", "+447700900001"};
  // The list ends at its first empty entry.
  ApplyRecipientRouting(s, "+447700900123", list, "", "", 0);
  // Prefixes such as "TO: " and " bcc:  " are kept with their blanks, while the number behind them
  // is completed from the sender's +44. E-mail, "D-TO:" and explicit WAPP entries pass through
  // untouched, and ...444 is replaced by the number it maps to. The entry behind the empty one has
  // no suffix, as it was not processed.
  MMSRecipientList expected = {"TO: +447700900456/TYPE=PLMN", "CC: Bob <bob@example.com>", "D-TO: +1",
                               "+447700900999/TYPE=WAPP", "+447700900888/TYPE=PLMN", " bcc:  +447700900777/TYPE=PLMN",
                               "+447700900555/TYPE=PLMN", "+447700900888/TYPE=PLMN", "", "+447700900001"};
  EXPECT_EQ(list, expected);

  s = Ini("", "[Outbound MMS Routing]\r\nMobiles=+447700900*\r\n");
  // The service provider's own routing keeps its phones here.
  MMSRecipientList vasp = {"+447700900456"};
  ApplyRecipientRouting(s, "VASP:acme", vasp, "", "", 0);
  EXPECT_EQ(vasp[0], "+447700900456/TYPE=PLMN");
  // None of these accounts supplies a usable route, each for its own reason: a local-only mark, a
  // value that is no folder name, an account name that is no folder name, and an account without a
  // file. All fall back to the table, which the phone matches.
  for (const char* account : {"VASP:local", "VASP:bad", "VASP:../acme", "VASP:nobody"}) {
    MMSRecipientList other = {"+447700900456"};
    ApplyRecipientRouting(s, account, other, "", "", 0);
    EXPECT_EQ(other[0], "+447700900456/TYPE=VASP:Mobiles") << account;
  }
  // With the callback a phone of the store is not asked about; others are.
  MMSCSettings withCallback = CallbackSettings("MSISDNRecipientPrefixConvert=x:y\r\n");
  MMSRecipientList asked = {"+447700900888", "07700900101"};
  ApplyRecipientRouting(withCallback, "+447700900123", asked, "", "", 99);
  EXPECT_EQ(asked, (MMSRecipientList{"+447700900888/TYPE=PLMN", "+447700900101/TYPE=DENY"}));
  // Two recipients but one request: the stored user is settled locally, and 07700900101 is
  // completed to +44 before it is asked about.
  EXPECT_EQ(CountOf(ReadText(log_), "GET "), 1u);
}

}  // namespace
