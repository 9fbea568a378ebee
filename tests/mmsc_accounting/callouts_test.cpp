// The accounting call-outs against a Python http.server standing in for the
// operator's accounting application (tests/peers/accounting_app.py), which
// reads each query with urllib.parse and counts the TCP connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/callout_pools.h"
#include "platform/base/sysclock.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_accounting/accounting_fixture.h"

namespace {

using mmsc::Verdict;

// The peer is a member, so each test talks to a process of its own and its connection numbers
// start again from 1.
class CalloutTest : public AccountingTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountingTest::SetUp());
    port_ = app_.StartPythonPeer("tests/peers/accounting_app.py");
    ASSERT_GT(port_, 0);
  }
  // Port 0 stands for the test's own peer; another port points at a second peer or at one where
  // nothing listens.
  std::string Url(const std::string& path, int port = 0) {
    return "http://127.0.0.1:" + std::to_string(port ? port : port_) + path;
  }
  // The server's REQ lines so far (waiting for at least n of them).
  std::vector<std::string> Requests(Background& app, size_t n, int ms = 10000) {
    // Rebuilt from the whole output on each pass, so the result counts from the start of the peer
    // and not from the last call. A test that has made two requests asks for 2 and looks at index
    // 1.
    std::vector<std::string> lines;
    uint64_t end = MonotonicMs() + ms;
    do {
      // The peer is not expected to print this byte, so the wait runs its full 100 ms and hands
      // back what has been printed.
      std::string seen = app.WaitFor("\x01", 100);  // reads for 100 ms
      lines.clear();
      for (size_t at = seen.find("REQ "); at != std::string::npos; at = seen.find("REQ ", at + 1))
        lines.push_back(seen.substr(at, seen.find('\n', at) - at));
    } while (lines.size() < n && MonotonicMs() < end);
    // On a timeout this may hold fewer than n lines, so callers check the size before they index.
    return lines;
  }
  // Rewrites and publishes MMSC.INI with this URL alone, so settings a test made before are gone.
  Verdict PreAuth(const std::string& path) {
    Mmsc("MMSAccountingURL=" + Url(path) + "\r\n");
    return mmsc::MMSAccountingPreAuth("MMSSend", "+4790000001", "+4790000002", 1, 100, nullptr, nullptr);
  }
  Background app_;
  int port_ = 0;
};

TEST_F(CalloutTest, PreAuthorisationSendsItsFieldsInOrder) {
  Mmsc("MMSAccountingURL=" + Url("/ok?x=1") + "\r\n");
  // The "TO:" and "cc:" prefixes and the type suffixes have to be stripped. VASP runs in step with
  // To: the first recipient has no route, so its place stays empty and the field reads ",routeA".
  Verdict v = mmsc::PreAuthorizeMMSRecipients(
      "MMSSend", "+4790000001", {"TO: +4790000002/TYPE=PLMN", " cc: +4790000003/TYPE=VASP:routeA"}, 1, 30000,
      nullptr, nullptr);
  EXPECT_TRUE(v.allowed) << v.reason;
  std::vector<std::string> reqs = Requests(app_, 1);
  ASSERT_EQ(reqs.size(), 1u);
  // The number after REQ tells which TCP connection carried the request. The URL's own x=1 comes
  // first and the fields follow it.
  EXPECT_EQ(reqs[0],
            R"(REQ 1 [["x", "1"], ["PreAuth", "Yes"], ["Type", "MMSSend"], ["From", "+4790000001"], )"
            R"(["To", "+4790000002,+4790000003"], ["VASP", ",routeA"], ["MsgCount", "1"], ["Size", "30000"]])");
  // A URL without "?" gets one; no VASP recipient, no VASP field; size 0 left out.
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\n");
  // A sender of the form VASP:name goes out as VASPIN, and From is filled from the separate sixth
  // argument, without its type. A message count of 0 is still sent, unlike a size of 0.
  EXPECT_TRUE(mmsc::MMSAccountingPreAuth("MMSEMail", "VASP:acme", "a@b.c", 0, 0, "+4711/TYPE=PLMN", nullptr).allowed);
  reqs = Requests(app_, 2);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].find(R"([["PreAuth", "Yes"], ["Type", "MMSEMail"], ["From", "+4711"], ["VASPIN", "acme"], )"
                         R"(["To", "a@b.c"], ["MsgCount", "0"]])"),
            std::string::npos)
      << reqs[1];
}

TEST_F(CalloutTest, RepliesOfEveryShapeGiveABoundedVerdict) {
  struct Case {
    const char* path;
    bool allowed;
    std::string reason;  // empty: any reason of at most 100 characters
  } cases[] = {
      {"/ok", true, ""},
      {"/deny", false, "Out of credit"},
      {"/denylower", false, "Message rejected"},
      {"/e500", false, "Message rejected"},
      {"/loop", false, "Message rejected"},
      {"/nostatus", false, ""},
      {"/split", false, ""},
      {"/big", false, ""},
      {"/binary", false, ""},
      {"/longreason", false, std::string(100, 'x')},
      {"/crlfreason", false, "Bad"},
  };
  // Whatever the peer answers, the reason must stay within 100 characters and free of control
  // characters. The exact text is compared only where the table gives one.
  for (const Case& c : cases) {
    Verdict v = PreAuth(c.path);
    EXPECT_EQ(v.allowed, c.allowed) << c.path;
    if (!c.reason.empty()) {
      EXPECT_EQ(v.reason, c.reason) << c.path;
    }
    EXPECT_LE(v.reason.size(), 100u) << c.path;
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and fail
    // the comparison.
    for (char ch : v.reason) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.path;
  }
  // Nothing listening.
  int closed = ReserveLoopbackPort();
  Mmsc("MMSAccountingURL=" + Url("/ok", closed) + "\r\n");
  // An accounting application that cannot be reached refuses the message; it never lets it
  // through.
  EXPECT_EQ(mmsc::MMSAccountingPreAuth("MMSSend", "a", "b", 1, 0, nullptr, nullptr).reason, "Message rejected");
}

TEST_F(CalloutTest, SilentServerIsRefusedWithinTheCallOutTime) {
  uint64_t start = MonotonicMs();
  Verdict v = PreAuth("/silent");
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason, "Message rejected");
  // The bound lies between the two times: it holds only if the call-out gives up by itself, not if
  // it waits for the peer to end.
  EXPECT_LT(MonotonicMs() - start, 30000u);  // 20 s call-out time; the peer waits 40 s
}

TEST_F(CalloutTest, DeniedRecipientIsRefusedWithoutACallOut) {
  // This path approves what it is asked, so a refusal below can only come from the recipient
  // check.
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\n");
  Verdict v = mmsc::PreAuthorizeMMSRecipients("MMSSend", "+4790000001",
                                              {"+4790000002/TYPE=PLMN", "To: +4790000009/type=deny"}, 1, 0, nullptr,
                                              nullptr);
  EXPECT_FALSE(v.allowed);
  // The reason names the recipient without its prefix and type, and the type matches in any case.
  // The direct call below gives the bare text, and one denied entry refuses its whole list.
  EXPECT_EQ(v.reason, "Unsupported recipient - +4790000009");
  EXPECT_EQ(mmsc::MMSAccountingPreAuth("MMSSend", "a", "x/TYPE=DENY,y", 1, 0, nullptr, nullptr).reason,
            "Unsupported recipient");
  // The list ends at its first empty entry: what follows is not looked at.
  Mmsc("");
  EXPECT_TRUE(
      mmsc::PreAuthorizeMMSRecipients("MMSSend", "a", {"z/TYPE=PLMN", "", "y/TYPE=DENY"}, 1, 0, nullptr, nullptr)
          .allowed);
  // Also without an accounting application.
  Mmsc("");
  EXPECT_FALSE(mmsc::PreAuthorizeMMSRecipients("MMSSend", "a", {"z/TYPE=DENY"}, 1, 0, nullptr, nullptr).allowed);
  EXPECT_TRUE(mmsc::PreAuthorizeMMSRecipients("MMSSend", "a", {"z/TYPE=PLMN"}, 1, 0, nullptr, nullptr).allowed);
  // Covers all the calls above. Asking for one line that must not come makes the helper wait the
  // full 500 ms.
  EXPECT_TRUE(Requests(app_, 1, 500).empty());
}

TEST_F(CalloutTest, NotificationsShareOneConnectionUntilTheURLMoves) {
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\n");
  for (int i = 0; i < 3; ++i)
    mmsc::MMSAccountingCallback("MMSRetrieve", "+4790000001", "+4790000002/TYPE=PLMN", "id1", 10, nullptr, nullptr,
                                nullptr, "Extra=1");
  std::vector<std::string> reqs = Requests(app_, 3);
  ASSERT_EQ(reqs.size(), 3u);
  // Each line begins with connection 1, so the second and third calls reused the first one's
  // connection. Searching backwards from position 0 is a test for a prefix.
  for (const std::string& r : reqs) EXPECT_EQ(r.rfind("REQ 1 ", 0), 0u) << r;
  // The null arguments leave no fields behind, and the extra text is added at the end as a field
  // of its own.
  EXPECT_NE(reqs[0].find(R"([["Type", "MMSRetrieve"], ["From", "+4790000001"], ["To", "+4790000002"], )"
                         R"(["MessageID", "id1"], ["Size", "10"], ["Extra", "1"]])"),
            std::string::npos)
      << reqs[0];

  Background other;
  int otherPort = other.StartPythonPeer("tests/peers/accounting_app.py");
  ASSERT_GT(otherPort, 0);
  Mmsc("MMSAccountingURL=" + Url("/ok", otherPort) + "\r\n");
  mmsc::MMSAccountingCallback("MMSRetrieve", "a", "b", "id2", 0, nullptr, nullptr, nullptr, nullptr);
  reqs = Requests(other, 1);
  ASSERT_EQ(reqs.size(), 1u);
  // The second peer counts its own connections, so its first is 1 again.
  EXPECT_EQ(reqs[0].rfind("REQ 1 ", 0), 0u);
  EXPECT_EQ(Requests(app_, 4, 300).size(), 3u);  // nothing more rode on the old connection

  // Without keep-alive every call-out says "Connection: close".
  Mmsc("MMSAccountingURL=" + Url("/ok", otherPort) + "\r\nAccountingKeepAlive=No\r\n");
  mmsc::MMSAccountingCallback("MMSRetrieve", "a", "b", "id3", 0, nullptr, nullptr, nullptr, nullptr);
  reqs = Requests(other, 2);
  ASSERT_EQ(reqs.size(), 2u);
  // The peer prints the header on a line of its own, apart from the REQ line, so it is awaited
  // separately.
  EXPECT_NE(other.WaitFor("HDR Connection: close", 5000).find("HDR Connection: close"), std::string::npos);
}

TEST_F(CalloutTest, ExtraHeadersNeverCarryCredentials) {
  // The list mixes blanks, a trailing colon and a name found only in the body. Authorization and
  // Cookie stay out although the list asks for them, and the colon must not get Cookie past that
  // rule.
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\nAccountingExtraHeaders=X-Msisdn, Authorization,Cookie:, X-None\r\n");
  const char request[] =
      "POST /mm1 HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: s=1\r\nx-msisdn:   +47 900&1\r\n\r\nbody\r\n"
      "X-None: from-the-body";
  EXPECT_TRUE(mmsc::MMSAccountingPreAuth("MMSSend", "+4790000001", "+4790000002", 1, 0, nullptr, request).allowed);
  std::vector<std::string> reqs = Requests(app_, 1);
  ASSERT_EQ(reqs.size(), 1u);
  // The name goes out as spelled in the setting, though the request has it in lower case. The
  // blanks before the value are dropped, and its plus and ampersand arrive unchanged.
  EXPECT_NE(reqs[0].find(R"(["MsgCount", "1"], ["X-Msisdn", "+47 900&1"]])"), std::string::npos) << reqs[0];
  EXPECT_EQ(reqs[0].find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(reqs[0].find("s=1"), std::string::npos);
  EXPECT_EQ(reqs[0].find("from-the-body"), std::string::npos);  // a body line is no header
  // The values must not travel as headers of the call-out either, so the peer's HDR lines are
  // searched as well as the query.
  std::string seen = app_.WaitFor("\x01", 100);
  EXPECT_EQ(seen.find("HDR Authorization"), std::string::npos);
  EXPECT_EQ(seen.find("HDR Cookie"), std::string::npos);
}

TEST_F(CalloutTest, OutsideValuesCannotSplitTheRequest) {
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\n");
  // Ampersands, equals signs, hashes and line breaks would end a field or the request line if sent
  // raw. The peer must decode the very same values from one single request, with no field added.
  mmsc::MMSAccountingCallback("MMSSend", "a&b=c#d\r\nX: y", "+47 \xc3\xa6\xc3\xb8", "<id>@x", 0, "r&oute", nullptr,
                              nullptr, nullptr);
  std::vector<std::string> reqs = Requests(app_, 1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].find(R"([["Type", "MMSSend"], ["From", "a&b=c#d\r\nX: y"], ["VASP", "r&oute"], )"
                         R"(["To", "+47 \u00e6\u00f8"], ["MessageID", "<id>@x"]])"),
            std::string::npos)
      << reqs[0];
}

TEST_F(CalloutTest, RouteNotificationsDropTheCentresOwnDomain) {
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\nHostName=mmsc.example.com\r\n");
  mmsc::MMSAccountingCallbackMMSOut("VASP:acme", "+4790000002", "abc@MMSC.Example.com", 5, "routeA", nullptr);
  mmsc::MMSAccountingCallbackMMSOutFailed("+4790000001", "+4790000002", "abc@other.org", 0, "routeA", "E=1");
  std::vector<std::string> reqs = Requests(app_, 2);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].find(R"([["Type", "MMSOut"], ["VASPIN", "acme"], ["VASP", "routeA"], ["To", "+4790000002"], )"
                         R"(["MessageID", "abc"], ["Size", "5"]])"),
            std::string::npos)
      << reqs[0];
  EXPECT_NE(reqs[1].find(R"(["Type", "MMSOutFailed"], ["From", "+4790000001"], ["VASP", "routeA"], )"
                         R"(["To", "+4790000002"], ["MessageID", "abc@other.org"], ["E", "1"]])"),
            std::string::npos)
      << reqs[1];
  Mmsc("MMSAccountingURL=" + Url("/ok") + "\r\nMMSAccountingEnableMMSOut=No\r\n");
  mmsc::MMSAccountingCallbackMMSOut("a", "b", "c", 0, "r", nullptr);
  // Asks for a third request for half a second; still two means the switched-off notification was
  // not sent.
  EXPECT_EQ(Requests(app_, 3, 500).size(), 2u);
}

TEST_F(CalloutTest, SMSCallOutsUseTheGatewaysAccountingURL) {
  // The SMS call-outs take their URL from KORVEL.INI, not from MMSC.INI.
  Korvel("SMSAccountingURL=" + Url("/deny") + "\r\n");
  Verdict v = mmsc::SMSAccountingPreAuth("SMSSend", "bob", "+4790000002", 2);
  EXPECT_FALSE(v.allowed);
  // The same path gives "Out of credit" to an MMS call-out. For SMS the application's own words
  // are replaced by this fixed text.
  EXPECT_EQ(v.reason, "Quota exceeded for account");
  Korvel("SMSAccountingURL=" + Url("/ok?k=v") + "\r\n");
  EXPECT_TRUE(mmsc::SMSAccountingPreAuth("SMSSend", "bob", "+4790000002", 2).allowed);
  mmsc::SMSAccountingCallback("SMSSend", "+4790000001", "+4790000002", "m1");
  // The denied call is the first of the three, so the checks below begin at index 1.
  std::vector<std::string> reqs = Requests(app_, 3);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[1].find(R"([["k", "v"], ["PreAuth", "Yes"], ["Type", "SMSSend"], ["From", "bob"], )"
                         R"(["To", "+4790000002"], ["MsgCount", "2"]])"),
            std::string::npos)
      << reqs[1];
  // A notification has neither PreAuth nor MsgCount and carries the message ID in their stead.
  EXPECT_NE(reqs[2].find(R"([["k", "v"], ["Type", "SMSSend"], ["From", "+4790000001"], ["To", "+4790000002"], )"
                         R"(["MessageID", "m1"]])"),
            std::string::npos)
      << reqs[2];
  // The gateway's server down: refused.
  Korvel("SMSAccountingURL=" + Url("/ok", ReserveLoopbackPort()) + "\r\n");
  EXPECT_FALSE(mmsc::SMSAccountingPreAuth("SMSSend", "bob", "x", 1).allowed);
}

}  // namespace
