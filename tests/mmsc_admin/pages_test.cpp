// The MMS centre's account pages without a browser: /PROVISION? requests
// against a real MMSC user store in a temporary data folder, the sign-up
// codes and request windows, Operators.ini blocks rendered by the shared
// template engine, the sign-up SMS file, and the value checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/mmsc_accounts.h"
#include "core/mmsc_paths.h"
#include "core/page_template.h"
#include "mmsc/web/operator_blocks.h"
#include "mmsc/web/page_access.h"
#include "mmsc/web/page_limits.h"
#include "mmsc/web/provision_request.h"
#include "mmsc/web/signup_pages.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

// Points both settings files at the test's own folder and runs provisioning requests through
// parsing, rules and user store without a web server. Each test starts with no extra settings and
// no sign-up codes.
class MMSCPagesTest : public TempHomeTest {
 protected:
  MMSCPagesTest() : TempHomeTest("mmscadmin") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    // With no wait between checks, a settings file rewritten in the middle of a test takes effect
    // on the next read.
    ini::SetRecheckIntervalMs(0);
    Settings("");
    // The codes are held outside the fixture, so without this a number used in one test could
    // still have a valid code in the next.
    mmsc::ClearSignupCodesForTests();
  }
  // Writes the whole file anew, so settings from an earlier call are gone unless they are
  // repeated.
  void Settings(const std::string& lines) { WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + lines); }

  // One /PROVISION? request as the caller with password callerPassword:
  // "OK", "ERROR: <text>" or "401 <realm>".
  std::string Provision(const std::string& query, const std::string& callerPassword = "pw") {
    // The query goes in as it stands, so callers must percent-encode it themselves: a leading plus
    // is written %2B.
    std::string request = "GET /PROVISION?" + query + " HTTP/1.0\r\n\r\n";
    core::MMSCProvisionParams p = mmsc::ReadMMSCProvisionParams(request.data());
    core::ProvisionOutcome out = core::ProvisionMMS(p, callerPassword, mmsc::MMSCProvisionRulesNow());
    // A realm means the caller's password was not accepted; it is looked at first, so a 401 is
    // never reported as an ordinary error.
    if (!out.authRealm.empty()) return "401 " + out.authRealm;
    return out.error ? "ERROR: " + out.text : "OK";
  }
  MMSCUserRecord Account(const std::string& number) {
    MMSCUserRecord rec{};
    // EXPECT and not ASSERT, since ASSERT can only return from a void function. When the account
    // is missing the caller gets the zeroed record.
    EXPECT_TRUE(core::FindMMSCAccount(number, false, rec)) << number;
    return rec;
  }
};

// The steps share one user store and build on each other: later answers depend on the accounts
// that earlier requests added, changed or deleted.
TEST_F(MMSCPagesTest, ProvisionAddsModifiesAndDeletesAccounts) {
  const std::string add = "AdminAction=Add&PhoneNumber=%2B447700900123&Name=alice&Password=s1&FullName=Alice";
  EXPECT_EQ(Provision(add + "&MaxMsgsPerDay=5&MaxMsgsPerMonth=99999999999"), "OK");
  MMSCUserRecord rec = Account("+447700900123");
  EXPECT_EQ(core::MMSCAlias(rec), "alice");
  // The braces make a copy, so EXPECT_EQ, which takes its arguments by reference, doesn't bind to
  // the record's field itself.
  EXPECT_EQ(uint32_t{rec.limitPerDay}, 5u);
  EXPECT_EQ(uint32_t{rec.limitPerMonth}, 4294967295u);  // held, never wrapped
  // The name alice is taken as well, but the number is checked first and gives the error. The next
  // request has a new number and shows that names are compared without regard to case.
  EXPECT_EQ(Provision(add), "ERROR: PhoneNumber +447700900123 already defined");
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=%2B447700900124&Name=ALICE"), "ERROR: Name ALICE already defined");
  // Modify rebuilds the record from the request: no Password empties it.
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B447700900123&Name=alice&MaxMsgsPerDay=abc&MaxMsgsPerMonth=-1"),
            "OK");
  rec = Account("+447700900123");
  EXPECT_EQ(core::MMSCPassword(rec), "");
  EXPECT_EQ(core::MMSCFullName(rec), "");
  // Text that is no number and a negative one both store 0, whereas the too large value above was
  // held at the maximum.
  EXPECT_EQ(uint32_t{rec.limitPerDay}, 0u);
  EXPECT_EQ(uint32_t{rec.limitPerMonth}, 0u);
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B15550001&Name=bob"), "OK");  // an unknown number is made
  Account("+15550001");
  EXPECT_EQ(Provision("AdminAction=Remove&PhoneNumber=%2B15550001"), "ERROR: Unsupported request");
  EXPECT_EQ(Provision("PhoneNumber=%2B15550001"), "ERROR: Unsupported request");
  // Action names ignore case. Deleting also frees the alias, and a second delete of the same
  // number is an error, unlike Modify, which creates what it doesn't find.
  EXPECT_EQ(Provision("AdminAction=delete&PhoneNumber=%2B15550001"), "OK");
  EXPECT_EQ(core::MMSCAliasOwner("bob"), "");
  EXPECT_EQ(Provision("AdminAction=Delete&PhoneNumber=%2B15550001"), "ERROR: User +15550001 not found");
}

// Values are checked after percent-decoding, so an encoded slash, backslash, zero byte or line
// break is caught too. A number that could act as a path is answered as if none had been given.
TEST_F(MMSCPagesTest, ProvisionRefusesBadValuesAndChecksActionPasswordsFirst) {
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"AdminAction=Add&PhoneNumber=..%2Fx&Name=a", "ERROR: No PhoneNumber specified"},
      {"AdminAction=Add&PhoneNumber=..%5C&Name=a", "ERROR: No PhoneNumber specified"},
      {"AdminAction=Add&PhoneNumber=&Name=a", "ERROR: No PhoneNumber specified"},
      {"AdminAction=Add&PhoneNumber=%2B4790&Name=a%00b", "ERROR: Invalid characters in Name"},
      {"AdminAction=Add&PhoneNumber=%2B4790&FullName=a%0D%0Ab", "ERROR: Invalid characters in FullName"},
      {"AdminAction=Add&PhoneNumber=%2B4790&Password=%FF%FE", "ERROR: Invalid characters in Password"},
      {"AdminAction=Add&PhoneNumber=%2B4790%00x", "ERROR: Invalid characters in PhoneNumber"},
      {"AdminAction=Add&PhoneNumber=%2B4790&Name=" + std::string(10000, 'n'), "OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.answer) << c.query.substr(0, 80);
  // Only the last case got as far as storing +4790. Its 10000 letters are cut to the field size
  // less one, which leaves room for the terminating zero.
  EXPECT_EQ(core::MMSCAlias(Account("+4790")).size(), sizeof(MMSCUserRecord{}.alias) - 1);  // cut to the field
  Settings("AdminPasswordDelete=Del-pw\r\nAdminPasswordModify=Mod-pw\r\n");
  // There is no PhoneNumber here, yet the answer is the password realm and not the missing number,
  // so the password is checked first.
  EXPECT_EQ(Provision("AdminAction=Delete"), "401 MMSC Administration Delete User");
  // Passwords are compared with case: del-pw does not open Del-pw. Each action also has its own
  // password and its own realm.
  EXPECT_EQ(Provision("AdminAction=Delete&PhoneNumber=%2B4790", "del-pw"), "401 MMSC Administration Delete User");
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B4790"), "401 MMSC Administration Modify User");
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=%2B4790", "Mod-pw"), "OK");
  EXPECT_EQ(Provision("AdminAction=Delete&PhoneNumber=%2B4790", "Del-pw"), "OK");
}

// The rejected names would lead to the users folder itself, to its parent or to a neighbour, where
// a recursive delete would take other accounts or the whole data folder.
TEST_F(MMSCPagesTest, AccountFoldersAreDeletedOnlyInsideTheUsersFolder) {
  std::string outside = home_ + "KEEP/x.txt";
  WriteText(outside, "x");
  WriteText(home_ + "MMSCUSERS/keep.txt", "x");
  for (const char* number : {"..", "..\\", "../KEEP", "", "/", "+47/../../KEEP"})
    EXPECT_FALSE(core::DeleteMMSCAccountFolder(number)) << number;
  EXPECT_TRUE(Exists(outside));
  EXPECT_TRUE(Exists(home_ + "MMSCUSERS/keep.txt"));
  // A link inside the users folder that leads out deletes nothing outside.
  std::string folder = core::GetMMSCUserDirectory("+4791");
  // Clears the name so that the link can take it.
  std::filesystem::remove_all(folder);
  // The directory path ends in a separator, which is cut off because the link has to be created
  // under the bare name.
  std::filesystem::create_directory_symlink(home_ + "KEEP", folder.substr(0, folder.size() - 1));
  // The result is left unchecked on purpose: the link itself may go or stay, as long as the file
  // it leads to survives.
  core::DeleteMMSCAccountFolder("+4791");
  EXPECT_TRUE(Exists(outside));
  std::string own = core::GetMMSCUserDirectory("+4792") + "+4792-2024.QTA";
  WriteText(own, "q");
  EXPECT_TRUE(core::DeleteMMSCAccountFolder("+4792"));
  EXPECT_FALSE(Exists(own));
}

// Times are passed in as milliseconds, so expiry can be tested to the millisecond without waiting.
TEST_F(MMSCPagesTest, SignupCodesAreRandomBoundedInTimeAndTries) {
  const uint64_t t0 = 1000000;
  mmsc::IssuedCode a = mmsc::IssueSignupCode("+4790000007", "10.0.0.1", t0);
  ASSERT_EQ(a.result, mmsc::CodeIssue::kNewCode);
  ASSERT_EQ(a.code.size(), 4u);
  for (char c : a.code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << a.code;
  // A repeated request within the 15 minutes: the same code, no new SMS;
  // another number in between does not change that (A, B, A).
  EXPECT_EQ(mmsc::IssueSignupCode("+4790000008", "10.0.0.1", t0 + 1).result, mmsc::CodeIssue::kNewCode);
  mmsc::IssuedCode again = mmsc::IssueSignupCode("+4790000007", "10.0.0.1", t0 + 2);
  EXPECT_EQ(again.result, mmsc::CodeIssue::kStillValid);
  EXPECT_EQ(again.code, a.code);
  std::string lower = a.code;
  // Plain arithmetic is enough because the loop above has checked that each letter lies in A to Z.
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  // Codes are accepted in lower case. A match doesn't use the code up: the wrong tries that follow
  // still answer kWrong and not kVoid.
  EXPECT_EQ(mmsc::CheckSignupCode("+4790000007", lower, t0 + 3), mmsc::CodeCheck::kMatch);
  // Picks a code that is sure to differ, even if the random one happens to be AAAA.
  std::string wrong = a.code == "AAAA" ? "BBBB" : "AAAA";
  // The try that reaches the limit still answers kWrong; only the check after it finds the code
  // void.
  for (unsigned i = 0; i < mmsc::kSignupCodeTries; ++i)
    EXPECT_EQ(mmsc::CheckSignupCode("+4790000007", wrong, t0 + 4), mmsc::CodeCheck::kWrong);
  // Five wrong tries: even the right code is void now.
  EXPECT_EQ(mmsc::CheckSignupCode("+4790000007", a.code, t0 + 5), mmsc::CodeCheck::kVoid);
  // Expiry: 15 minutes.
  mmsc::IssuedCode b = mmsc::IssueSignupCode("+4790000008", "10.0.0.1", t0 + mmsc::kSignupCodeLifeMs - 1);
  EXPECT_EQ(b.result, mmsc::CodeIssue::kStillValid);
  EXPECT_EQ(mmsc::CheckSignupCode("+4790000008", b.code, t0 + 1 + mmsc::kSignupCodeLifeMs), mmsc::CodeCheck::kVoid);
  // A number that never got a code answers just like an expired one, so the reply doesn't tell the
  // two apart.
  EXPECT_EQ(mmsc::CheckSignupCode("+4790000099", "ABCD", t0), mmsc::CodeCheck::kVoid);
}

TEST_F(MMSCPagesTest, ClientAddressesAskForTenCodesAnHour) {
  const uint64_t t0 = 5000000;
  // Ten different numbers, because a repeated one would only get its valid code back and wouldn't
  // show that the address has used up a request.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(mmsc::IssueSignupCode("+47" + std::to_string(100 + i), "10.0.0.2", t0).result,
              mmsc::CodeIssue::kNewCode);
  EXPECT_EQ(mmsc::IssueSignupCode("+47200", "10.0.0.2", t0).result, mmsc::CodeIssue::kAddressLimit);
  // The limit belongs to the address: the number just refused gets its code from another one.
  EXPECT_EQ(mmsc::IssueSignupCode("+47200", "10.0.0.3", t0).result, mmsc::CodeIssue::kNewCode);
  // Exactly one hour later the first requests no longer count, so the window's end is exclusive.
  EXPECT_EQ(mmsc::IssueSignupCode("+47201", "10.0.0.2", t0 + mmsc::kHourMs).result, mmsc::CodeIssue::kNewCode);
  // The windows of the password page: one per number every 10 minutes.
  mmsc::RateTable table;
  EXPECT_TRUE(mmsc::TakeRateSlot(table, "+47", 600000, 1, t0));
  // One millisecond early is refused, and that refusal doesn't start a new window: the slot is
  // free again at 600000, counted from the accepted request.
  EXPECT_FALSE(mmsc::TakeRateSlot(table, "+47", 600000, 1, t0 + 599999));
  EXPECT_TRUE(mmsc::TakeRateSlot(table, "+47", 600000, 1, t0 + 600000));
  // Bounded: many keys make room instead of growing.
  for (size_t i = 0; i < mmsc::kRateTableKeys + 50; ++i) mmsc::TakeRateSlot(table, std::to_string(i), 1000, 1, t0 + i);
  EXPECT_LE(table.hits.size(), mmsc::kRateTableKeys);
}

TEST_F(MMSCPagesTest, SignupCodeSMSIsOneCompleteQueueFile) {
  ASSERT_TRUE(mmsc::SendSignupAuthCode("10.0.0.1", "+4790000007", "Code for T: @@AUTHCODE@@", "QWER"));
  std::vector<std::string> files;
  // Every file in the queue folder is counted, so a temporary file left beside the finished one
  // would fail the test.
  for (const auto& e : std::filesystem::directory_iterator(home_ + "Q")) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".req");
  // The whole file is compared, CRLF line ends included, with the code put in place of its marker.
  EXPECT_EQ(ReadText(files[0]),
            "[SMS]\r\nSubmittedBy=SYSTEM - MMS SignUpAuth\r\nPhoneNumber=+4790000007\r\nData=Code for T: QWER\r\n");
  // A template without the code writes nothing.
  EXPECT_FALSE(mmsc::SendSignupAuthCode("10.0.0.1", "+4790000007", "no code here", "QWER"));
}

// A sign-up number is a plus, then a digit other than 0, then digits only, up to a length that the
// 49-digit case exceeds.
TEST_F(MMSCPagesTest, ValueChecks) {
  struct Number {
    const char* text;
    bool ok;
  } numbers[] = {{"+4790000007", true}, {"+0123", false},  {"123", false},         {"+", false},
                 {"+47 900", false},    {"../x", false},   {"+47+900", false},     {"+1", true},
                 {"+1234567890123456789012345678901234567890123456789", false}};
  for (const Number& n : numbers) EXPECT_EQ(mmsc::IsSignupPhoneNumber(n.text), n.ok) << n.text;
  // Files are chosen by their ending, in either case, and ini files are not among those served.
  // The ending must belong to the last path part: dir.htm/x is refused.
  struct File {
    const char* rest;
    bool served;
  } files[] = {{"admin.css", true},   {"a/b.PNG", true},     {"Operators.ini", false}, {"OPERATORS.INI", false},
               {"x.htm", true},       {"x.wml", true},       {"x", false},             {"x.exe", false},
               {"dir.htm/x", false},  {"x.js", true},        {"MMSC.INI", false},      {"", false}};
  for (const File& f : files) EXPECT_EQ(mmsc::IsServedPageFileName(f.rest), f.served) << f.rest;
  EXPECT_TRUE(mmsc::IsStorableText("Ærlig \xe2\x82\xac"));
  // Stored text must be valid UTF-8 without control characters. The cases are a tab, a lead byte
  // with nothing after it, and an overlong two-byte form of zero.
  EXPECT_FALSE(mmsc::IsStorableText("a\tb"));
  EXPECT_FALSE(mmsc::IsStorableText("\xc3"));
  EXPECT_FALSE(mmsc::IsStorableText("\xc0\x80"));
}

// Adds a path for Operators.ini and a renderer, so the operator tests compare finished page text
// rather than the values behind it.
class OperatorBlocksTest : public MMSCPagesTest {
 protected:
  // Parses and renders in one step. The view belongs to the local page buffer, so it is copied
  // into a string before the buffer goes.
  std::string Render(const std::string& tpl, const core::PageValues& pv) {
    core::TemplateRef t = core::ParsePageTemplate(tpl);
    core::PageBuffer page;
    core::RenderTemplate(*t, pv, page, 4096);
    return std::string(page.View());
  }
  std::string ini_;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MMSCPagesTest::SetUp());
    ini_ = home_ + "Operators.ini";
  }
};

// The part between Begin and End repeats for each operator section, and within it the two input
// lines repeat for each key: one serves fixed values as hidden fields, the other those the user
// may edit.
constexpr char kPhoneTemplate[] =
    "top @@PhoneNumber@@\n"
    "@@BeginOperatorList@@\n"
    "<h2>@@OperatorName@@ (@@OperatorCountry@@) @@PhoneNumber@@</h2>\n"
    "<input type=hidden name=\"@@OTANAME@@\" value=\"@@OTAVALUE@@\">@@IncludeOTAHidden@@\n"
    "<input name=\"@@OTANAME@@\" value=\"@@OTAVALUE@@\">@@IncludeOTAVisible@@\n"
    "@@EndOperatorList@@\n"
    "end\n";

// Both +447 and +44 are prefixes of the number, so both sections apply, in file order and not by
// the longer match. +1 doesn't match, and a section without a prefix is left out.
TEST_F(OperatorBlocksTest, EachApplyingSectionGivesItsBlockInFileOrder) {
  // A value that starts with @@ becomes a visible field with the marks removed, closed or not:
  // @@open shows as open. Of a repeated key the first value wins, and quotes and angle brackets
  // are escaped for HTML.
  WriteText(ini_,
            "[+447-B]\r\nCountry=UK\r\nOperator=Bee\r\nOTA_BEARER=CSD\r\nPIN=@@Your PIN@@\r\n"
            "[+1-C]\r\nOperator=Sea\r\n"
            "[-X]\r\nOperator=NoPrefix\r\n"
            "[+44 -A]\r\nCountry=UK\r\nOperator=Ay\r\nOTA_GPRS_ACCESSPOINTNAME=ay.apn\r\nNAME=A\"<b>\r\nNAME=dup\r\n"
            "BAD=@@open\r\n");
  std::vector<mmsc::OperatorSection> sections = mmsc::ReadOperatorSections(ini_, "+447700900123");
  ASSERT_EQ(sections.size(), 2u);
  core::PageValues pv;
  pv.Set("PhoneNumber", "+447700900123");
  // The block's own row carries the number again, for the lines inside the block that show it.
  core::PageRow row = {{"PhoneNumber", "+447700900123", false, {}}};
  mmsc::AddOperatorBlock(pv, sections, row);
  EXPECT_EQ(Render(kPhoneTemplate, pv),
            "top +447700900123\r\n"
            "<h2>Bee (UK) +447700900123</h2>\r\n"
            "<input type=hidden name=\"Country\" value=\"UK\">\r\n"
            "<input type=hidden name=\"Operator\" value=\"Bee\">\r\n"
            "<input type=hidden name=\"OTA_BEARER\" value=\"CSD\">\r\n"
            "<input name=\"PIN\" value=\"Your PIN\">\r\n"
            "<h2>Ay (UK) +447700900123</h2>\r\n"
            "<input type=hidden name=\"Country\" value=\"UK\">\r\n"
            "<input type=hidden name=\"Operator\" value=\"Ay\">\r\n"
            "<input type=hidden name=\"OTA_GPRS_ACCESSPOINTNAME\" value=\"ay.apn\">\r\n"
            "<input type=hidden name=\"NAME\" value=\"A&quot;&lt;b&gt;\">\r\n"
            "<input name=\"BAD\" value=\"open\">\r\n"
            "end\r\n");
  // The manual page: only the GPRS sections (the default bearer).
  core::PageValues manual;
  // Bee names CSD as its bearer and drops out; Ay names none and counts as GPRS. Ay has no user
  // name, which shows as (blank).
  mmsc::AddManualOperatorBlock(manual, sections, row);
  EXPECT_EQ(Render("@@BeginOperatorList@@\n@@OperatorName@@ @@OperatorAPN@@ @@OperatorUserName@@\n"
                   "@@EndOperatorList@@\n",
                   manual),
            "Ay ay.apn (blank)\r\n");
  // Names from all sections are merged in order of first appearance, so Country and Operator,
  // present in both, are listed once.
  std::vector<std::string> names = mmsc::OTAParameterNames(sections);
  EXPECT_EQ(names, (std::vector<std::string>{"Country", "Operator", "OTA_BEARER", "PIN", "OTA_GPRS_ACCESSPOINTNAME",
                                             "NAME", "BAD"}));
  // No section applies: the block is left out.
  core::PageValues none;
  mmsc::AddOperatorBlock(none, mmsc::ReadOperatorSections(ini_, "+4690000000"), row);
  // No value was set for the number either, so its marker outside the block stays in the text
  // unreplaced.
  EXPECT_EQ(Render(kPhoneTemplate, none), "top @@PhoneNumber@@\r\nend\r\n");
}

TEST_F(OperatorBlocksTest, LargeFilesGiveBoundedBlocks) {
  std::string text;
  // Each name has 45 to 48 characters, about 239000 in all, well past the 128 KB. None of them is
  // a prefix of the number, so only the last two sections could apply.
  for (int i = 0; i < 5000; ++i) text += "[+4" + std::string(40, 'x') + std::to_string(i) + "-S]\r\nOperator=O\r\n";
  text += "[+44-Big]\r\n";
  for (int i = 0; i < 2000; ++i) text += "KEY" + std::string(60, 'k') + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
  text += "[+44-Long]\r\nV=" + std::string(20000, 'w') + "\r\n";
  WriteText(ini_, text);
  std::vector<mmsc::OperatorSection> sections = mmsc::ReadOperatorSections(ini_, "+447700900123");
  // The 128 KB of section names end before the last two sections.
  EXPECT_TRUE(sections.empty());
  text = "[+44-Big]\r\n";
  // Each key has 64 to 67 characters, about 133000 together, so the key list must be cut.
  for (int i = 0; i < 2000; ++i) text += "KEY" + std::string(60, 'k') + std::to_string(i) + "=v\r\n";
  text += "[+44-Long]\r\nV=" + std::string(20000, 'w') + "\r\n";
  WriteText(ini_, text);
  sections = mmsc::ReadOperatorSections(ini_, "+447700900123");
  ASSERT_EQ(sections.size(), 2u);
  size_t names = 0;
  // The extra 1 stands for the separator after each name, which counts towards the limit too.
  for (const auto& kv : sections[0].keys) names += kv.first.size() + 1;
  EXPECT_LE(names, mmsc::kOperatorKeyListMax);
  // Guards against meeting the limit by dropping nearly everything: the keys that fit must remain.
  EXPECT_GT(sections[0].keys.size(), 10u);
  // An overlong value is cut to the limit and not dropped, so its key stays in the section.
  EXPECT_EQ(sections[1].keys.at(0).second.size(), mmsc::kOperatorValueMax);
  core::PageValues pv;
  mmsc::AddOperatorBlock(pv, sections, {});
  // With names and values both bounded, the page stays bounded too, even though hidden inputs add
  // markup around each key.
  EXPECT_LT(Render(kPhoneTemplate, pv).size(), 200000u);
}

}  // namespace
