// What both programs take from the core, driven from a program that
// links vcore alone: page templates from a folder the caller names, and
// the ids a client may see, the login throttle keyed by address and name.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/login_throttle.h"
#include "core/message_id.h"
#include "core/mms_compose_run.h"
#include "core/mms_text_file.h"
#include "core/page_template.h"
#include "tests/common/temp_home.h"

namespace {

class CoreServices : public TempHomeTest {
 protected:
  CoreServices() : TempHomeTest("shared") {}
  void TearDown() override {
    core::ClearPageTemplateCache();
    TempHomeTest::TearDown();
  }
};

TEST_F(CoreServices, PageTemplateRendersFromTheFolderTheCallerNames) {
  // Two programs, two folders holding a template of the same name: each
  // caller gets its own, and a name may not climb out of the folder.
  WriteText(home_ + "MMSCADMIN/INDEX.HTM",
            "@@BeginIfError@@\nerror\n@@EndIfError@@\n<a href=\"@@PostURL@@\">@@Who@@</a>\n");
  WriteText(home_ + "WEBADMIN/index.htm", "gateway @@Who@@\n");
  WriteText(home_ + "SECRET.HTM", "secret");

  core::PageValues pv;
  pv.Set("PostURL", "/ADMIN");
  pv.Set("Who", "<mmsc>");
  pv.SetCondition("Error", false);
  core::TemplateRef mmsc = core::LoadPageTemplate("index", home_ + "MMSCADMIN/");
  ASSERT_TRUE(mmsc);
  core::PageBuffer page;
  core::RenderTemplate(*mmsc, pv, page);
  EXPECT_EQ(page.View(), "<a href=\"/ADMIN\">&lt;mmsc&gt;</a>\r\n");

  core::TemplateRef gateway = core::LoadPageTemplate("INDEX", home_ + "WEBADMIN");
  ASSERT_TRUE(gateway);
  EXPECT_NE(gateway, mmsc);
  EXPECT_TRUE(core::TemplateUses(*gateway, "who"));
  EXPECT_FALSE(core::TemplateUses(*gateway, "PostURL"));

  for (const char* bad : {"../SECRET", ".hidden", "a/b", "MISSING"})
    EXPECT_FALSE(core::LoadPageTemplate(bad, home_ + "MMSCADMIN/")) << bad;
  EXPECT_FALSE(core::LoadPageTemplate("INDEX", home_ + "NOSUCH/"));
  EXPECT_FALSE(core::LoadPageTemplate("SECRET", "..")) << "a program subfolder is named, not climbed to";
}

TEST_F(CoreServices, AutoSMILFromTheCallersTagsGroupsOneVisualAndOneAudioPerPar) {
  const std::string hdr = home_ + "0000ABCD.hdr";
  auto part = [](const char* value) { return core::MMSHeaderLine(core::kMMSContentLocationLine, value); };
  WriteText(hdr, "Message-type: m-send-req\r\n" + part("a/t.txt;text/plain") + part("p.jpg") + part("s.amr;audio/amr") +
                     part("x.mid;audio/midi") + part("v.3gp;video/3gpp"));
  core::AutoSMILOptions o{false, "", "<par dur=\"5s\">", "<par dur=\"7s\">", "<par dur=\"9s\">"};
  std::string smil;
  ASSERT_TRUE(core::BuildAutoSMIL(hdr, o, smil));
  EXPECT_EQ(smil, home_ + "0000ABCD.smil");
  const std::string layout =
      "<head>\r\n<layout>\r\n<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
      "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n</layout>\r\n</head>\r\n";
  EXPECT_EQ(ReadText(smil),
            "<smil>\r\n" + layout +
                "<body>\r\n"
                "<par dur=\"5s\">\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n</par>\r\n"
                "<par dur=\"7s\">\r\n<img src=\"p.jpg\" region=\"Image\"/>\r\n<audio src=\"s.amr\"/>\r\n</par>\r\n"
                "<par dur=\"7s\">\r\n<audio src=\"x.mid\"/>\r\n<video src=\"v.3gp\" region=\"Image\"/>\r\n</par>\r\n"
                "</body>\r\n</smil>\r\n");
  EXPECT_NE(ReadText(hdr).find(part("0000ABCD.smil;application/smil;charset=utf-8")), std::string::npos)
      << "the header file names the SMIL as a part";
  // A second run finds the SMIL part and writes nothing.
  EXPECT_FALSE(core::BuildAutoSMIL(hdr, o, smil));

  // The old format: no layout, no regions.
  WriteText(hdr, part("t.txt;text/plain"));
  ASSERT_TRUE(core::BuildAutoSMIL(hdr, {true, "<head/>", "<par>", "<par>", "<par>"}, smil));
  EXPECT_EQ(ReadText(smil), "<smil>\r\n<body>\r\n<par>\r\n<text src=\"t.txt\"/>\r\n</par>\r\n</body>\r\n</smil>\r\n");
}

TEST(SecureRandomID, HexTokensOfTheAskedLengthAndNoRepeats) {
  for (size_t digits : {0u, 1u, 8u, 31u, 32u, 64u}) {
    std::string t = core::GetSecureRandomToken(digits);
    EXPECT_EQ(t.size(), digits);
    EXPECT_EQ(t.find_first_not_of("0123456789ABCDEF"), std::string::npos) << t;
  }
  // 2,000 tokens of 128 bits and ids of 32 bits: a repeat means the source
  // is not random (a seeded generator restarted, a constant).
  std::set<std::string> tokens;
  std::set<uint32_t> ids;
  std::set<char> firstDigits;
  for (int i = 0; i < 2000; ++i) {
    std::string t = core::GetSecureRandomToken(32);
    tokens.insert(t);
    firstDigits.insert(t[0]);
    ids.insert(core::GetSecureRandomID());
  }
  EXPECT_EQ(tokens.size(), 2000u);
  EXPECT_GE(ids.size(), 1998u);  // a birthday repeat among 2,000 32-bit ids is rare, two are not
  EXPECT_EQ(firstDigits.size(), 16u) << "every digit turns up in the leading place";
}

// Each case runs its failures and successes on a fresh throttle, then asks
// whether a check for each (address, name) is held. The unit is long enough
// that no penalty runs out while the test runs.
TEST(LoginThrottleTable, KeyedByAddressAndName) {
  enum Kind { kFail, kPass };
  struct Step {
    Kind kind;
    const char* address;
    const char* name;
  };
  struct Check {
    const char* address;
    const char* name;
    bool held;
  };
  struct Case {
    const char* what;
    core::LoginThrottleShape shape;
    std::vector<Step> steps;
    std::vector<Check> checks;
    unsigned lastCount;  // the count the last failure gave
  };
  static const unsigned kLongUnit = 1000000;
  core::LoginThrottleShape both{.unitMs = &kLongUnit};
  core::LoginThrottleShape byAddress{.unitMs = &kLongUnit, .byName = false};
  const Case cases[] = {
      {"a failure holds its address for any name, and no address that has not failed",
       both,
       {{kFail, "10.0.0.1", "alice"}},
       {{"10.0.0.1", "bob", true}, {"10.0.0.2", "alice", false}, {"10.0.0.2", "bob", false}},
       1},
      {"a success forgets the name and the address it alone failed for",
       both,
       {{kFail, "10.0.0.1", "alice"}, {kFail, "10.0.0.1", "alice"}, {kPass, "10.0.0.1", "alice"}},
       {{"10.0.0.1", "bob", false}, {"10.0.0.2", "alice", false}},
       2},
      {"another account's success keeps the address held",
       both,
       {{kFail, "10.0.0.1", "alice"}, {kFail, "10.0.0.1", "bob"}, {kPass, "10.0.0.1", "alice"}},
       {{"10.0.0.1", "carol", true}, {"10.0.0.2", "alice", false}, {"10.0.0.2", "bob", false}},
       2},  // the address's second failure
      {"the guesser's own account's success keeps its count",
       both,
       {{kFail, "10.0.0.1", "alice"}, {kPass, "10.0.0.1", "mallory"}},
       {{"10.0.0.1", "alice", true}, {"10.0.0.1", "mallory", true}},
       1},
      {"names are keyed as given (callers pass LoginThrottleName)",
       both,
       {{kFail, "10.0.0.1", "alice"}},
       {{"10.0.0.2", "ALICE", false}},
       1},
      {"failures in a row stop counting at the cap",
       {.maxUnits = 3, .unitMs = &kLongUnit},
       {{kFail, "a", "n"}, {kFail, "a", "n"}, {kFail, "a", "n"}, {kFail, "a", "n"}, {kFail, "a", "n"}},
       {{"a", "n", true}},
       3},
      {"by address only: a name never holds another address",
       byAddress,
       {{kFail, "10.0.0.1", ""}},
       {{"10.0.0.1", "", true}, {"10.0.0.2", "", false}},
       1},
      {"a name under guessing checks one unknown address per hold, and its own addresses always",
       both,
       {{kPass, "10.0.0.5", "alice"}, {kFail, "10.0.0.1", "alice"}},
       {{"10.0.0.2", "alice", false},
        {"10.0.0.3", "alice", true},
        {"10.0.0.5", "alice", false},
        {"10.0.0.5", "alice", false},
        {"10.0.0.3", "bob", false}},
       1},
      {"own addresses outlast the logins of more accounts than a failure table keeps",
       {.maxKeys = 2, .unitMs = &kLongUnit},
       {{kPass, "10.0.0.5", "alice"},
        {kPass, "10.0.0.6", "bob"},
        {kPass, "10.0.0.7", "carol"},
        {kPass, "10.0.0.5", "alice"},
        {kPass, "10.0.0.8", "dave"},
        {kFail, "10.0.0.1", "alice"}},
       {{"10.0.0.2", "alice", false}, {"10.0.0.5", "alice", false}, {"10.0.0.3", "alice", true}},
       1},
      {"past maxOwnNames names one is forgotten",
       {.maxKeys = 2, .maxOwnNames = 1, .unitMs = &kLongUnit},
       {{kPass, "10.0.0.5", "alice"}, {kPass, "10.0.0.6", "bob"}, {kFail, "10.0.0.1", "alice"}},
       {{"10.0.0.2", "alice", false}, {"10.0.0.5", "alice", true}},
       1},
  };
  for (const Case& c : cases) {
    core::LoginThrottle t(c.shape);
    unsigned count = 0;
    for (const Step& s : c.steps) {
      if (s.kind == kFail) {
        uint64_t before = MonotonicMs();
        core::LoginFailure f = core::RecordLoginFailure(t, s.address, s.name);
        count = f.count;
        EXPECT_GE(f.holdUntilMs, before + uint64_t{f.count} * kLongUnit) << c.what;
      } else {
        core::RecordLoginSuccess(t, s.address, s.name, core::LoginTicket{});
      }
    }
    EXPECT_EQ(count, c.lastCount) << c.what;
    for (const Check& k : c.checks) {
      core::LoginTicket ticket;
      EXPECT_EQ(core::AdmitLoginCheck(t, k.address, k.name, ticket) != 0, k.held)
          << c.what << ": " << k.address << " " << k.name;
    }
  }
}

// A name's hold reaches only addresses that failed themselves, and is
// bounded: after three failures from three addresses (name hold capped at
// two units), the first address's own hold has passed but the name's has
// not; the first address that never failed is admitted, the next one only
// after the name hold.
TEST(LoginThrottleTable, NameHoldsFailedAddressesForABoundedTime) {
  static const unsigned kUnit = 1000;
  core::LoginThrottle t({.nameMaxUnits = 2, .unitMs = &kUnit});
  uint64_t failedAt = MonotonicMs();
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) core::RecordLoginFailure(t, address, "alice");
  uint64_t last = MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnit + 200));
  core::LoginTicket ticket;
  EXPECT_EQ(core::AdmitLoginCheck(t, "10.0.0.9", "alice", ticket), 0u);
  // The next unknown address waits for the name hold, and no longer.
  uint64_t stranger = core::AdmitLoginCheck(t, "10.0.0.8", "alice", ticket);
  EXPECT_GT(stranger, 0u) << "one unknown address per name hold";
  EXPECT_LE(stranger, MonotonicMs() + 2 * kUnit) << "for at most nameMaxUnits";
  if (MonotonicMs() < failedAt + 2 * kUnit) {
    uint64_t at = core::AdmitLoginCheck(t, "10.0.0.1", "alice", ticket);
    EXPECT_GT(at, 0u) << "the name holds an address that failed";
    EXPECT_LE(at, last + 2 * kUnit) << "for at most nameMaxUnits";
  }
  // Another name from that address is checked (its own hold is over)...
  core::LoginTicket other;
  EXPECT_EQ(core::AdmitLoginCheck(t, "10.0.0.1", "bob", other), 0u);
  // ...and its check reserves the address's next interval.
  EXPECT_NE(core::AdmitLoginCheck(t, "10.0.0.1", "carol", ticket), 0u);
  core::RecordLoginSuccess(t, "10.0.0.1", "bob", other);
  EXPECT_EQ(core::AdmitLoginCheck(t, "10.0.0.1", "carol", ticket), 0u) << "a success gives the interval back";
}

}  // namespace
