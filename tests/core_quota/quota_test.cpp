// Daily and monthly message quotas: the QTA file, the limits, the cached
// and uncached paths, the write-back and the queue limit.
#include <thread>

#include "core/user_state.h"
#include "platform/base/eventlog.h"
#include "quota_fixture.h"

namespace {

// 2023-06-15 is day 166: slot 165.
constexpr int kJune15Slot = 165;

// Needs exactly 366 four-byte counters, 1464 bytes; any other size fails the run. Printing the sum
// next to one slot shows that no other day was touched: "1464 4 4" means all four messages are in
// the slot asked for.
const char* kReadQuota =
    "import struct, sys\n"
    "d = open(sys.argv[1], 'rb').read()\n"
    "c = struct.unpack('<366I', d)\n"
    "print(len(d), c[int(sys.argv[2])], sum(c))\n";

// Differs from MonthRefusal only in the limit and the last word, so comparing the whole text also
// proves which of the two limits refused.
std::string DayRefusal(const std::string& user, int limit) {
  return "Account " + user + ":  message quota exceeded.  Account can send no more than " + std::to_string(limit) +
         " messages per day.";
}
std::string MonthRefusal(const std::string& user, int limit) {
  return "Account " + user + ":  message quota exceeded.  Account can send no more than " + std::to_string(limit) +
         " messages per month.";
}

// The text must match in full. It holds the account name, so refusals of other accounts do not
// count.
int CountEventsWith(const std::string& text) {
  int n = 0;
  for (const EventEntry& e : ReadEvents())
    if (e.text == text) ++n;
  return n;
}

// Adds a record to the user file. The API functions return 0 on failure. A limit of 0 in the
// record sets no limit of its own, so the default applies.
void AddAccount(const char* name, uint32_t daily, uint32_t monthly) {
  SMSUserHandle h = nullptr;
  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ | GENERIC_WRITE), 0);
  SMSAccountRecord rec{};
  // The record starts zeroed and the last byte is never copied over, so even a name that is too
  // long stays terminated.
  std::strncpy(rec.userName, name, sizeof rec.userName - 1);
  rec.dailyLimit = daily;
  rec.monthlyLimit = monthly;
  ASSERT_NE(SMSAddUser(h, &rec), 0);
  SMSCloseUserFile(h);
}

TEST_F(QuotaTest, FifthMessageOfADayWithALimitOfFourIsRefusedAndTheFileHoldsTheCount) {
  EditSettings()->DefaultMsgLimitPerDay = 4;
  EditSettings()->DefaultMsgLimitPerMonth = 1000;
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    std::string user = user_ + (cached ? "C" : "U");
    if (cached) {
      ASSERT_NE(core::AcquireUserState(user.c_str()), nullptr);
    }
    std::string text;
    // The fourth message lands exactly on the limit and still passes.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(core::CheckUserQuota(user.c_str(), &text, 1, false), 1) << i;
    EXPECT_EQ(text, "");
    EXPECT_EQ(core::CheckUserQuota(user.c_str(), &text, 1, false), 0);
    EXPECT_EQ(text, DayRefusal(user, 4));
    // A second refusal the same day is not reported again.
    EXPECT_EQ(core::CheckUserQuota(user.c_str(), nullptr, 1, true), 0);
    // Two refusals came before this, one of them from a check that counts nothing, yet a single
    // event is expected.
    EXPECT_EQ(CountEventsWith(DayRefusal(user, 4)), 1);
    // Counts made through the runtime record reach the disk only with a write-back. The refused
    // messages must not show up in the file: it holds 4, not 5.
    core::FlushUserQuotaFiles();
    std::string path = home_ + "USERS/" + user + "/2023.QTA";
    EXPECT_EQ(Python(kReadQuota, {path, std::to_string(kJune15Slot)}), "1464 4 4");
  }
}

TEST_F(QuotaTest, AccountLimitsApplyOnlyWhenBothDefaultsAreSet) {
  AddAccount(user_.c_str(), 5, 0);
  // Four messages already sent today leave room for one more under the account's limit of 5, but
  // for six under the default of 10.
  WriteQuotaFile(QuotaPath(2023), {{kJune15Slot, 4}});
  struct Case {
    int32_t perDay, perMonth;
    uint32_t wantDaily, wantMonthly;
  } cases[] = {
      {10, 100, 5, 100},                      // the account's day limit, the default month
      {-1, 100, core::kNoMessageLimit, 100},  // a default empty: the record is not read
      {10, -1, 10, core::kNoMessageLimit},
      {-1, -1, core::kNoMessageLimit, core::kNoMessageLimit},
  };
  for (const Case& c : cases) {
    EditSettings()->DefaultMsgLimitPerDay = c.perDay;
    EditSettings()->DefaultMsgLimitPerMonth = c.perMonth;
    uint32_t daily = 0, monthly = 0;
    core::GetUserMessageLimits(user_.c_str(), daily, monthly);
    EXPECT_EQ(daily, c.wantDaily) << c.perDay << "/" << c.perMonth;
    EXPECT_EQ(monthly, c.wantMonthly) << c.perDay << "/" << c.perMonth;
  }
  EditSettings()->DefaultMsgLimitPerDay = 10;
  EditSettings()->DefaultMsgLimitPerMonth = 100;
  std::string text;
  // 4 + 2 is over 5 and refused, although the default of 10 would allow it. The single message
  // after it brings the day to exactly 5.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 2, true), 0);
  EXPECT_EQ(text, DayRefusal(user_, 5));
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 1, false), 1);
  EditSettings()->DefaultMsgLimitPerDay = -1;  // the account's 5 no longer applies
  // The day now stands at 5, so three more pass only because no day limit is left. The month, at 8
  // of 100, does not object.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 3, false), 1);
}

TEST_F(QuotaTest, MonthSumFollowsTheLeapYear) {
  EditSettings()->DefaultMsgLimitPerDay = 100;
  EditSettings()->DefaultMsgLimitPerMonth = 6;
  // 2024: Feb 1 is slot 31, Feb 29 slot 59, Mar 1 slot 60, Mar 31 slot 90.
  WriteQuotaFile(QuotaPath(2024), {{31, 2}, {59, 3}, {30, 50}, {60, 4}});
  std::string text;
  // Slots 31 and 59 give 2 + 3. The 50 of January 31 (slot 30) and the 4 of March 1 (slot 60) lie
  // just outside and would show at once if the month's bounds were off by a day. Two more would
  // make 7 of 6, one more makes 6.
  SetNow(2024, 2, 29, 10, 0);  // February holds 5
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 2, true), 0);
  EXPECT_EQ(text, MonthRefusal(user_, 6));
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 1, false), 1);
  // February is full, but March starts from its own 4, so two more fit and a third does not.
  SetNow(2024, 3, 31, 10, 0);  // March holds 4
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 1, false), 1);
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 1, false), 1);
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), &text, 1, true), 0);  // Mar 31 counted in March
  const char* slots =
      "import struct, sys\n"
      "c = struct.unpack('<366I', open(sys.argv[1], 'rb').read())\n"
      "print(c[59], c[90])\n";
  // February 29 went from 3 to 4 and March 31 holds the two just counted. Without the leap day
  // March 31 would be slot 89.
  EXPECT_EQ(Python(slots, {QuotaPath(2024)}), "4 2");
}

TEST_F(QuotaTest, CheckOnlyNeverChangesTheFile) {
  EditSettings()->DefaultMsgLimitPerDay = 10;
  EditSettings()->DefaultMsgLimitPerMonth = 100;
  WriteQuotaFile(QuotaPath(2023), {{kJune15Slot, 3}});
  std::string before = ReadText(QuotaPath(2023));
  // 3 + 7 reaches the limit of 10 and passes, 3 + 8 does not. Neither call may count anything.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 7, true), 1);
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 8, true), 0);
  // From here on the same check goes through the runtime record.
  core::AcquireUserState(user_.c_str());
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 7, true), 1);
  core::FlushUserQuotaFiles();
  // Two passes give a wrongly pending count every chance to be written before the bytes are
  // compared.
  core::FlushUserQuotaFiles();
  EXPECT_EQ(ReadText(QuotaPath(2023)), before);
}

TEST_F(QuotaTest, LocalSystemAndDisableUserQuotaAreNeverLimited) {
  EditSettings()->DefaultMsgLimitPerDay = 1;
  EditSettings()->DefaultMsgLimitPerMonth = 1;
  // Five messages at once would break both limits of 1 for an ordinary account.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(core::CheckUserQuota("LocalSystem", nullptr, 5, false), 1);
  // The exemption comes before any file work: not even a folder is made.
  EXPECT_FALSE(std::filesystem::exists(home_ + "USERS/LocalSystem"));
  EditSettings()->DisableUserQuota = 1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 5, false), 1);
}

TEST_F(QuotaTest, ShortFileCountsMissingCountersAsZeroAndIsWrittenWhole) {
  EditSettings()->DefaultMsgLimitPerDay = 10;
  EditSettings()->DefaultMsgLimitPerMonth = 100;
  // The length is given because of the zero bytes. The stray fifth byte is the low byte of slot 1,
  // whose missing three bytes count as zero, so that counter reads 7.
  WriteText(QuotaPath(2023), std::string("\x05\x00\x00\x00\x07", 5));  // slot 0 = 5, a stray byte
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 1);
  const char* read =
      "import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "c = struct.unpack('<366I', d)\n"
      "print(len(d), c[0], c[1], c[165])\n";
  EXPECT_EQ(Python(read, {QuotaPath(2023)}), "1464 5 7 1");
}

TEST_F(QuotaTest, CachedCountsMoveToTheNewYearsFile) {
  core::AcquireUserState(user_.c_str());
  SetNow(2023, 12, 31, 23, 59);
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 2, false), 1);
  // The two messages of December 31 have not been flushed when the year changes, so the record
  // must save them to the old file before it starts on the new one.
  SetNow(2024, 1, 1, 0, 1);
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 3, false), 1);
  core::FlushUserQuotaFiles();
  const char* read =
      "import struct, sys\n"
      "a = struct.unpack('<366I', open(sys.argv[1], 'rb').read())\n"
      "b = struct.unpack('<366I', open(sys.argv[2], 'rb').read())\n"
      "print(a[364], sum(a), b[0], sum(b))\n";
  // Slot 364 is December 31 in a year of 365 days and slot 0 is January 1. The equal sums show
  // that nothing leaked from one year into the other.
  EXPECT_EQ(Python(read, {QuotaPath(2023), QuotaPath(2024)}), "2 2 3 3");
}

// The cached file is held exclusively (another program waits), written back
// by the flush, and closed after an idle pass or nine write-backs.
TEST_F(QuotaTest, FlushWritesBackAndReleasesTheFile) {
  core::AcquireUserState(user_.c_str());
  // Tries to open the file for writing as another program would. EWOULDBLOCK means that the record
  // still holds it.
  auto heldByUs = [&] {
    osf::File other;
    return osf::OpenFile(QuotaPath(2023), osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, other) ==
           EWOULDBLOCK;
  };
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 1);
  EXPECT_TRUE(heldByUs());
  // The first count creates and holds the file, but the number itself is still only in memory.
  EXPECT_EQ(std::filesystem::file_size(QuotaPath(2023)), 0u);  // not yet written
  core::FlushUserQuotaFiles();
  EXPECT_EQ(Python(kReadQuota, {QuotaPath(2023), "165"}), "1464 1 1");
  EXPECT_TRUE(heldByUs());
  core::FlushUserQuotaFiles();  // nothing to write: closed
  EXPECT_FALSE(heldByUs());

  // A count before every flush means that no pass is idle, so only the ninth write-back in a row
  // can close the file. The idle pass above closed it, which starts the series afresh.
  for (int pass = 1; pass <= 9; ++pass) {
    EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 1);
    core::FlushUserQuotaFiles();
    EXPECT_EQ(heldByUs(), pass < 9) << pass;
  }
  // One message from the first part and nine from the loop: closing and reopening lost none.
  EXPECT_EQ(Python(kReadQuota, {QuotaPath(2023), "165"}), "1464 10 10");
}

// With more accounts at work than quota files may be kept open, the files
// past the budget are written back and closed in the call itself: no
// count is lost and the descriptors stay within the budget.
TEST_F(QuotaTest, QuotaFilesPastTheKeptBudgetAreWrittenAndClosedAtOnce) {
  // Five accounts share room for two files, so at least three of them have to write and close
  // within the call in every round.
  core::SetCachedUserFilesMaxForTests(2);
  const size_t before = core::CachedUserFilesOpen();
  std::vector<std::string> users;
  for (const char* tail : {"a", "b", "c", "d", "e"}) users.push_back(user_ + tail);
  for (int round = 1; round <= 3; ++round) {
    for (const std::string& u : users) {
      core::AcquireUserState(u.c_str());
      EXPECT_EQ(core::CheckUserQuota(u.c_str(), nullptr, 1, false), 1);
      EXPECT_LE(core::CachedUserFilesOpen(), before + 2);
    }
  }
  // Giving back opens a quota file too and must keep to the same budget. The last account ends at
  // 3 - 1 = 2.
  core::GiveBackUserQuota(users.back().c_str(), 1);
  EXPECT_LE(core::CachedUserFilesOpen(), before + 2);
  core::FlushUserQuotaFiles();
  for (const std::string& u : users) {
    std::string path = home_ + "USERS/" + u + "/2023.QTA";
    EXPECT_EQ(Python(kReadQuota, {path, "165"}), u == users.back() ? "1464 2 2" : "1464 3 3") << u;
  }
  core::FlushUserQuotaFiles();  // nothing written: the kept files close too
  EXPECT_EQ(core::CachedUserFilesOpen(), before);
  core::SetCachedUserFilesMaxForTests(0);
}

TEST_F(QuotaTest, FileThatCannotBeOpenedAllowsAndCountsNothing) {
  EditSettings()->DefaultMsgLimitPerDay = 1;
  EditSettings()->DefaultMsgLimitPerMonth = 1;
  // The day is already full, so a message can pass below only because the file is out of reach.
  WriteQuotaFile(QuotaPath(2023), {{kJune15Slot, 1}});
  osf::File holder;  // another program updating the file
  ASSERT_EQ(osf::OpenFile(QuotaPath(2023), osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, holder), 0);
  // Unlike a credit file, which refuses while it is held, a quota file that cannot be opened lets
  // the message through.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 1);
  core::AcquireUserState(user_.c_str());
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 1);
  holder.Close();
  // With the file free again the stored 1 of 1 applies at once, also to the record that was
  // acquired while the file was held.
  EXPECT_EQ(core::CheckUserQuota(user_.c_str(), nullptr, 1, false), 0);
}

// Concurrent submissions of one account are counted exactly, with and
// without the runtime record, and a limit is never overrun.
TEST_F(QuotaTest, ConcurrentCountsAreExact) {
  // A long retry is needed for an exact result: a thread that gave up on the file would be allowed
  // without being counted, and the total would exceed 150.
  core::SetUserFileOpenRetryForTests(20000, 20000);
  EditSettings()->DefaultMsgLimitPerDay = 150;
  EditSettings()->DefaultMsgLimitPerMonth = 1000;
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    std::string user = user_ + (cached ? "C" : "U");
    if (cached) core::AcquireUserState(user.c_str());
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // The check returns 1 or 0, so adding up the results counts the allowed messages. Eight
        // threads make 200 tries against a limit of 150.
        for (int i = 0; i < 25; ++i) allowed += core::CheckUserQuota(user.c_str(), nullptr, 1, false);
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(allowed.load(), 150);
    core::FlushUserQuotaFiles();
    // The file must agree with what the threads were told: a lower number would mean a lost
    // update.
    EXPECT_EQ(Python(kReadQuota, {home_ + "USERS/" + user + "/2023.QTA", "165"}), "1464 150 150");
  }
}

// What a sender reserved and did not queue is given back, never below 0.
TEST_F(QuotaTest, GivenBackCountsLeaveTheDay) {
  EditSettings()->DefaultMsgLimitPerDay = 5;
  EditSettings()->DefaultMsgLimitPerMonth = 1000;
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    std::string user = user_ + (cached ? "C" : "U");
    if (cached) core::AcquireUserState(user.c_str());
    EXPECT_EQ(core::CheckUserQuota(user.c_str(), nullptr, 5, false), 1);
    EXPECT_EQ(core::CheckUserQuota(user.c_str(), nullptr, 1, true), 0);
    // Takes the day from 5 to 3, so the next two messages fit exactly.
    core::GiveBackUserQuota(user.c_str(), 2);
    EXPECT_EQ(core::CheckUserQuota(user.c_str(), nullptr, 2, false), 1);
    // More is given back than the 5 on record. The counter is unsigned, so it has to stop at 0:
    // wrapping round would leave a huge count that blocks the account for the day.
    core::GiveBackUserQuota(user.c_str(), 9);
    core::FlushUserQuotaFiles();
    EXPECT_EQ(Python(kReadQuota, {home_ + "USERS/" + user + "/2023.QTA", "165"}), "1464 0 0");
  }
}

TEST_F(QuotaTest, QueueLimit) {
  core::UserState* state = core::AcquireUserState(user_.c_str());
  ASSERT_NE(state, nullptr);
  std::string text;
  // Either count alone can exceed the limit, and being equal to it is still allowed. An "@" in the
  // INI text stands for the account name, which is known only at run time. An entry for the
  // account replaces the general limit, with 0 lifting it, but only when the [KORVEL] key is
  // present.
  struct Case {
    const char* ini;
    uint32_t published, counted;
    int want;
  } cases[] = {
      {"", 1000, 1000, 0},                                      // no limit set
      {"[KORVEL]\nUserOutboundQueueLimit=100\n", 100, 100, 0},  // at the limit
      {"[KORVEL]\nUserOutboundQueueLimit=100\n", 101, 0, 1},    // above it
      {"[KORVEL]\nUserOutboundQueueLimit=100\n", 0, 101, 1},    // the count being built
      {"[KORVEL]\nUserOutboundQueueLimit=0\n", 5000, 5000, 0},  // 0 = none
      {"[KORVEL]\nUserOutboundQueueLimit=100\n[UserOutboundQueueLimit]\n@=0\n", 5000, 5000, 0},
      {"[KORVEL]\nUserOutboundQueueLimit=100\n[UserOutboundQueueLimit]\n@=5\n", 6, 0, 1},
      {"[KORVEL]\n[UserOutboundQueueLimit]\n@=5\n", 6, 6, 0},  // the [KORVEL] key decides
  };
  for (const Case& c : cases) {
    std::string ini = c.ini;
    // Cases without an "@" are used as they are.
    if (size_t at = ini.find('@'); at != std::string::npos) ini.replace(at, 1, user_);
    Ini(ini);
    // The counts are set directly on the record, so no messages have to be queued.
    state->queueCount = c.published;
    state->countedQueueCount = c.counted;
    text.clear();
    EXPECT_EQ(core::IsUserQueueLimitExceeded(state, &text), c.want) << c.ini << c.published << "/" << c.counted;
    EXPECT_EQ(text, c.want ? "Please try again later.  User outbound message queue is too large." : "");
  }
  // Without a record there are no counts to compare, and the queue is not reported as too long.
  EXPECT_EQ(core::IsUserQueueLimitExceeded(nullptr, &text), 0);
}

}  // namespace
