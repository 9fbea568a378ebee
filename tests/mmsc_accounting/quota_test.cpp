// Quotas and credit of the MMS service centre's accounts on real files in a
// temporary data folder, read back the way another program would (Python's
// struct module for the quota files).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/credit.h"
#include "core/mmsc_paths.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_accounting/accounting_fixture.h"

namespace {

using mmsc::CheckMMSAccountQuota;
using mmsc::CheckVASPAccountQuota;

// Names the account in calls, in the refusal text below and in the marker file's name, so a change
// here must reach kDayRefusal too.
const std::string kUser = "+4790000001";
// Compared whole with both the verdict's reason and the event log, so spacing counts. The 10 is
// the DefaultMsgLimitPerDay that SetUp writes.
const char kDayRefusal[] =
    "MMS Account +4790000001:  message quota exceeded.  Account can generate no more than 10 messages per day.";

// The alert mail goes to Debian's aiosmtpd (tests/peers/aiosmtpd_peer.py).
class MMSCQuotaTest : public AccountingTest {
 protected:
  // The mail peer has to run before the alert settings are written, because its port is known only
  // once it has started.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountingTest::SetUp());
    Mmsc("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n");
    // A missing module makes Python print an error to stderr; 2>&1 brings that into the captured
    // output, where the search finds it.
    if (RunCommand("/usr/bin/python3 -c 'import aiosmtpd' 2>&1").find("Error") != std::string::npos) {
      const char* why = "needs Debian's python3-aiosmtpd (scripts/packages)";
      // With this variable set a missing package fails the test instead of skipping it, so a full
      // test run can't pass by leaving these tests out.
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << why;
      GTEST_SKIP() << why;
    }
    int port = smtp_.StartPythonPeer("tests/peers/aiosmtpd_peer.py", {home_ + "smtp.jsonl"});
    ASSERT_GT(port, 0);
    Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSendWarning=Yes\r\nAlertEMailSMTPServer=127.0.0.1\r\n"
           "AlertEMailSMTPPort=" + std::to_string(port) + "\r\n");
  }
  // Counts the sender key in the peer's JSON log, so the tests look at what arrived over SMTP and
  // not at what the sender reports.
  size_t AlertMails() { return CountOf(ReadText(home_ + "smtp.jsonl"), "\"mail_from\""); }
  // A member, not a local of SetUp, so that the object lives on through the test body.
  Background smtp_;
};

// Reaching the limit is allowed, passing it is not: 9 + 1 = 10 goes through, 10 + 1 = 11 is
// refused. The 50 in slot 59 is February 29.
TEST_F(MMSCQuotaTest, UserCountsTodayAndIsRefusedOncePastTheDailyLimit) {
  // 2024-03-31 (a leap year) is slot 90 and belongs to March's window.
  WriteQuotaFile(UserQuotaPath(kUser), {{90, 9}, {59, 50}});
  mmsc::Verdict v = CheckMMSAccountQuota(kUser.c_str(), 1, false);
  EXPECT_TRUE(v.allowed) << v.reason;
  EXPECT_EQ(PySlot(UserQuotaPath(kUser), 90), 10);

  v = CheckMMSAccountQuota(kUser.c_str(), 1, false);
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason, kDayRefusal);
  // A refused message is not counted; otherwise the slot would read 11.
  EXPECT_EQ(PySlot(UserQuotaPath(kUser), 90), 10);
  std::string marker = core::GetMMSCUserDirectory(kUser) + kUser + "-QUOTA.ERR";
  EXPECT_TRUE(Exists(marker));
  EXPECT_EQ(CountOf(EventLog(), kDayRefusal), 1u) << EventLog();
  EXPECT_EQ(AlertMails(), 1u);

  // The same day's second refusal reports nothing more.
  EXPECT_FALSE(CheckMMSAccountQuota(kUser.c_str(), 1, true).allowed);
  // The account is still refused, but the log and mail counts stay at 1 for the day.
  EXPECT_EQ(CountOf(EventLog(), kDayRefusal), 1u);
  EXPECT_EQ(AlertMails(), 1u);
}

// Slots are days of the year from 0, so in a leap year March 1 is 31 + 29 = 60. With 95 used, 5
// more make exactly 100 and pass, while 6 make 101.
TEST_F(MMSCQuotaTest, MonthWindowAndCheckOnly) {
  // March's window holds 95 (slots 60..90); February's 50 do not count.
  WriteQuotaFile(UserQuotaPath(kUser), {{59, 50}, {60, 90}, {89, 5}});
  EXPECT_TRUE(CheckMMSAccountQuota(kUser.c_str(), 5, true).allowed);
  EXPECT_EQ(PySlot(UserQuotaPath(kUser), 90), 0);  // check-only counts nothing
  // Six messages are within the daily 10, so only the monthly limit can be what refuses them.
  mmsc::Verdict v = CheckMMSAccountQuota(kUser.c_str(), 6, false);
  EXPECT_FALSE(v.allowed);
  EXPECT_NE(v.reason.find("no more than 100 messages per month."), std::string::npos) << v.reason;
  // January 31 of the same file reads slot 30.
  SetNow(2024, 1, 31, 9, 0);
  WriteQuotaFile(UserQuotaPath(kUser), {{30, 10}});
  // Slot 30 already holds the daily 10, so one more is refused; a check that read a neighbouring
  // slot would allow it.
  EXPECT_FALSE(CheckMMSAccountQuota(kUser.c_str(), 1, true).allowed);
}

// One path is put through four states in turn: empty, shorter than its counters, far too large,
// and not a file at all.
TEST_F(MMSCQuotaTest, QuotaFileReadingRules) {
  std::string path = UserQuotaPath(kUser);
  WriteText(path, "");
  EXPECT_TRUE(CheckMMSAccountQuota(kUser.c_str(), 1, false).allowed);
  EXPECT_EQ(PySlot(path, 90), 1);
  // The explicit length 3 keeps the zero bytes, which a plain C string would end at. Padded with
  // zeros, 05 00 00 reads as 5 in slot 0.
  WriteText(path, std::string("\x05\x00\x00", 3));
  EXPECT_TRUE(CheckMMSAccountQuota(kUser.c_str(), 2, false).allowed);
  EXPECT_EQ(PySlot(path, 0), 5);  // the short file's bytes stay, zeros after them
  EXPECT_EQ(PySlot(path, 90), 2);
  // Sparse and huge: only the counters at its start count.
  WriteQuotaFile(path, {{90, 10}});
  // The size is 4294967296, which cut to 32 bits would be 0. Slot 90 must still be read as 10, so
  // the next message is refused.
  std::filesystem::resize_file(path, 1ull << 32);
  EXPECT_FALSE(CheckMMSAccountQuota(kUser.c_str(), 1, false).allowed);
  // A folder in its place: allowed, nothing counted.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  // Fifty is well past the daily 10, so being allowed shows that no limit is applied when the
  // counters can't be read.
  EXPECT_TRUE(CheckMMSAccountQuota(kUser.c_str(), 50, false).allowed);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(MMSCQuotaTest, DisabledStatsTouchNoFile) {
  Mmsc("DefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=1\r\nDisableMMSUserStats=Yes\r\n");
  // With both limits at 1 the second pass would be refused if the first had been counted.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(CheckMMSAccountQuota(kUser.c_str(), 1, false).allowed);
  EXPECT_TRUE(FilesBelow(home_ + "MMSCUSERS/").empty());
}

// The record's 5 replaces the default 10, while its monthly field, left at zero by the
// initialiser, falls back to the default 100.
TEST_F(MMSCQuotaTest, LimitsFromDefaultsAndTheUserRecord) {
  MMSCUserRecord rec{};
  std::snprintf(rec.phoneNumber, sizeof rec.phoneNumber, "%s", kUser.c_str());
  rec.limitPerDay = 5;
  ASSERT_EQ(MMSCAddUser(&rec), 1);
  EXPECT_EQ(mmsc::GetMMSUserMessageLimits(kUser.c_str()).daily, 5u);
  EXPECT_EQ(mmsc::GetMMSUserMessageLimits(kUser.c_str()).monthly, 100u);
  // One default unset: the record is not consulted.
  Mmsc("DefaultMsgLimitPerDay=0\r\nDefaultMsgLimitPerMonth=100\r\n");
  // The record still says 5 per day, yet the answer is no limit, because the daily default is 0.
  EXPECT_EQ(mmsc::GetMMSUserMessageLimits(kUser.c_str()).daily, core::kNoMessageLimit);
  // Values that are no message count give no limit.
  for (const char* bad : {"abc", "-5", "99999999999", "4294967295", "12x"}) {
    Mmsc(std::string("DefaultMsgLimitPerDay=") + bad + "\r\nDefaultMsgLimitPerMonth=100\r\n");
    // Asks about a number without a record, so the 5 stored for kUser can't hide how the default
    // was read.
    EXPECT_EQ(mmsc::GetMMSUserMessageLimits("+4790000009").daily, core::kNoMessageLimit) << bad;
  }
}

class VASPCreditTest : public AccountingTest {
 protected:
  // Credit and yearly quota lie side by side in the account's folder; a check can change both, so
  // the tests below read both back.
  std::string Credit() { return VASPFolder("acme") + "MMS.CTR"; }
  std::string Quota() { return VASPFolder("acme") + "2024.QTA"; }
};

// Without a credit file the charge answers with a marker value instead of a balance, and the quota
// count still goes up by 5.
TEST_F(VASPCreditTest, NoCreditFileMeansNoCreditLimit) {
  EXPECT_FALSE(mmsc::IsVASPCreditEnabled("VASP:acme"));
  EXPECT_EQ(mmsc::ChargeVASPCredit("acme", 5, false).remaining, mmsc::kVASPNoCreditLimit);
  EXPECT_TRUE(CheckVASPAccountQuota("VASP:acme", 5, false).allowed);
  EXPECT_EQ(PySlot(Quota(), 90), 5);
  EXPECT_EQ(mmsc::ChargeVASPCredit("localsystem", 5, false).remaining, mmsc::kVASPLocalSystemCredit);
}

// The quota is counted before the credit is charged, so a credit refusal has to undo that count.
// Here 5 are asked for and 3 are left.
TEST_F(VASPCreditTest, ShortfallRefusesAndLeavesBothFilesAsTheyWere) {
  WriteInt32(Credit(), 3);
  mmsc::Verdict v = CheckVASPAccountQuota("VASP:acme", 5, false);
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason, "VASP Account acme:  credit limit exceeded.");
  EXPECT_EQ(ReadInt32(Credit()), 3);
  EXPECT_EQ(PySlot(Quota(), 90), 0);  // the quota step's count was given back
  EXPECT_TRUE(Exists(VASPFolder("acme") + "QUOTA.ERR"));

  // The same request for 2 runs first as a check, leaving 3, and then for real: 3 - 2 = 1 credit
  // and 2 in slot 90.
  EXPECT_TRUE(CheckVASPAccountQuota("VASP:acme", 2, true).allowed);
  EXPECT_EQ(ReadInt32(Credit()), 3);
  EXPECT_TRUE(CheckVASPAccountQuota("VASP:acme", 2, false).allowed);
  EXPECT_EQ(ReadInt32(Credit()), 1);
  EXPECT_EQ(PySlot(Quota(), 90), 2);
}

// The credit of 3 would cover 2 messages, so the daily limit of 1 is what refuses, and it does so
// before any credit is taken.
TEST_F(VASPCreditTest, QuotaRefusalCostsNoCredit) {
  WriteText(VASPFolder("acme") + "VASP.INI", "[VASP]\r\nMessageLimitDay=1\r\n");
  WriteInt32(Credit(), 3);
  mmsc::Verdict v = CheckVASPAccountQuota("VASP:acme", 2, false);
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason,
            "VASP Account acme:  message quota exceeded.  Account can generate no more than 1 messages per day.");
  EXPECT_EQ(ReadInt32(Credit()), 3);
}

// Only the first four bytes count, so 2 followed by junk leaves 2 - 1 = 1. A shorter file reads as
// 0, which gives -1 after a check of 1.
TEST_F(VASPCreditTest, CreditFileReadingRules) {
  struct Case {
    std::string bytes;
    int64_t remaining;  // after a check of 1
  } cases[] = {
      {"", -1}, {"\x05\x00\x00", -1}, {std::string("\x07\x00\x00\x00", 4), 6},
      {std::string("\xff\xff\xff\xff", 4), -1},  // negative reads as 0
      {std::string("\x02\x00\x00\x00junk", 8), 1},
  };
  for (const Case& c : cases) {
    WriteText(Credit(), c.bytes);
    // Check-only, so the file keeps the bytes under test; the failure message prints their length
    // because they may not be printable.
    EXPECT_EQ(mmsc::ChargeVASPCredit("acme", 1, true).remaining, c.remaining) << c.bytes.size();
  }
  // A folder in its place is no credit file.
  std::filesystem::remove(Credit());
  std::filesystem::create_directories(Credit());
  EXPECT_FALSE(mmsc::IsVASPCreditEnabled("acme"));
  EXPECT_EQ(mmsc::ChargeVASPCredit("acme", 1, false).remaining, mmsc::kVASPNoCreditLimit);
}

// A balance that can't be opened for writing refuses the message instead of letting it through
// uncharged, and the quota count is given back as well.
TEST_F(VASPCreditTest, CreditFileHeldElsewhereRefuses) {
  WriteInt32(Credit(), 9);
  osf::File held;
  ASSERT_EQ(osf::OpenFile(Credit(), osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, held), 0);
  mmsc::Verdict v = CheckVASPAccountQuota("VASP:acme", 1, false);
  EXPECT_FALSE(v.allowed);
  EXPECT_NE(v.reason.find("credit balance not available"), std::string::npos) << v.reason;
  held.Close();
  EXPECT_EQ(ReadInt32(Credit()), 9);
  EXPECT_EQ(PySlot(Quota(), 90), 0);
}

// Account names become folder names, so a parent step, an empty name, a slash or a leading dot
// must be refused before a path is built.
TEST_F(VASPCreditTest, NamesThatAreNoFolderBuildNoPath) {
  for (const char* bad : {"VASP:../x", "VASP:", "VASP:a/b", "VASP:.hidden"}) {
    EXPECT_FALSE(CheckVASPAccountQuota(bad, 1, false).allowed) << bad;
    EXPECT_FALSE(CheckMMSAccountQuota(bad, 1, false).allowed) << bad;
    // This call returns no verdict, so only the missing folders checked below show that it wrote
    // nothing.
    mmsc::CountVASPOutMessages(bad, 1, false);
  }
  EXPECT_FALSE(CheckMMSAccountQuota("../x", 1, false).allowed);
  // Where ../x would land if it were joined to a folder directly below the data folder.
  EXPECT_FALSE(Exists(home_ + "x"));
  EXPECT_FALSE(Exists(home_ + "VASPIN"));
  EXPECT_FALSE(Exists(home_ + "VASPOUT"));
}

// The name with and without its prefix leads to the same file, so 3 + 4 = 7; the check-only call
// before them creates none.
TEST_F(VASPCreditTest, RoutesAreCountedOnly) {
  mmsc::CountVASPOutMessages("VASP:routeA", 3, true);
  EXPECT_FALSE(Exists(home_ + "VASPOUT/routeA/2024.QTA"));
  mmsc::CountVASPOutMessages("VASP:routeA", 3, false);
  mmsc::CountVASPOutMessages("routeA", 4, false);
  EXPECT_EQ(PySlot(home_ + "VASPOUT/routeA/2024.QTA", 90), 7);
}

// The four-byte balance of 7 is rewritten as eight bytes in thousandths: the call returns 6 while
// the file holds 6000.
TEST_F(AccountingTest, GatewayUserCreditThroughTheSharedCode) {
  std::string ctr = home_ + "USERS/bob/SMS.CTR";
  WriteInt32(ctr, 7);
  EXPECT_EQ(core::ChargeUserCreditUnits("bob", nullptr, 1, core::kCreditDebit), 6);
  std::string bytes = ReadText(ctr);
  ASSERT_EQ(bytes.size(), 8u);
  int64_t v = 0;
  // Builds the little-endian value from its highest byte down: 6000 is stored as 70 17 in hex,
  // then zeros. The cast stops a byte of 80 hex or more from being sign-extended.
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[i]);
  EXPECT_EQ(v, 6000);
}

// These limits come from the gateway's settings, not the centre's. 1 means allowed and 0 refused:
// two messages fill the day, the third is refused and stays uncounted.
TEST_F(AccountingTest, GatewayUserQuotaFromTheGatewaysDefaults) {
  Korvel("DefaultMsgLimitPerDay=2\r\nDefaultMsgLimitPerMonth=10\r\n");
  std::string text;
  EXPECT_EQ(core::CheckUserQuotaUncached("bob", &text, 2, false), 1);
  EXPECT_EQ(core::CheckUserQuotaUncached("bob", &text, 1, false), 0);
  EXPECT_EQ(text, "Account bob:  message quota exceeded.  Account can send no more than 2 messages per day.");
  EXPECT_EQ(PySlot(home_ + "USERS/bob/2024.QTA", 90), 2);
  // One hundred is past both limits, so localsystem is exempt from them.
  EXPECT_EQ(core::CheckUserQuotaUncached("localsystem", &text, 100, false), 1);
}

// The prefix must stand at the start with its colon, in either case. An empty name after it still
// counts as a VASP name here; the quota check is what refuses it.
TEST(VASPAccountName, Prefix) {
  EXPECT_TRUE(mmsc::IsVASPAccountName("VASP:acme"));
  EXPECT_TRUE(mmsc::IsVASPAccountName("vasp:"));
  EXPECT_FALSE(mmsc::IsVASPAccountName("VASP"));
  EXPECT_FALSE(mmsc::IsVASPAccountName("+47VASP:x"));
  EXPECT_FALSE(mmsc::IsVASPAccountName(""));
}

}  // namespace
