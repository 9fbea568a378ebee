// Credit balances: the SMS.CTR forms, the three charge modes, amounts as
// text, cached and uncached charges, concurrency between threads and
// between programs, and a file held by another program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/user_state.h"
#include "quota_fixture.h"

namespace {

// struct.unpack with '<q' accepts exactly 8 bytes, so a file of another length ends the snippet
// with an error and Python() reports the exit code. A balance of 3 credits prints as "8 3000": the
// file size, then thousandths.
const char* kReadBalance =
    "import struct, sys\n"
    "d = open(sys.argv[1], 'rb').read()\n"
    "print(len(d), struct.unpack('<q', d)[0])\n";

// Compared as a whole string, so the two spaces after the colon and the closing full stop are part
// of what the tests pin down.
std::string LimitText(const std::string& user) { return "Account " + user + ":  credit limit exceeded."; }

TEST(CreditAmount, ParseAndFormat) {
  // Results are in thousandths of a credit. Digits past the third decimal are cut, not rounded
  // ("3.1415" gives 3141), and parsing stops at the first character that does not fit ("1.x5"
  // gives 1000). An empty text or a lone "-" means one credit, while text that starts with a
  // letter gives 0.
  struct Parse {
    const char* text;
    int64_t want;
  } parses[] = {{"1.5", 1500},   {"0.001", 1},    {"-2.25", -2250}, {"3.1415", 3141}, {"", 1000},
                {"-", 1000},     {"  12", 12000}, {"7", 7000},      {".5", 500},      {"1.x5", 1000},
                {"2.50abc", 2500}, {"abc", 0},
                // far too many digits: held, never wrapped
                {"99999999999999999999999999", std::numeric_limits<int64_t>::max() / 10000 * 1000}};
  for (const Parse& p : parses) EXPECT_EQ(core::ParseCreditAmount(p.text), p.want) << p.text;
  // Null is treated like the empty text: one credit.
  EXPECT_EQ(core::ParseCreditAmount(nullptr), 1000);

  // Trailing zeros of the fraction are dropped (1010 gives "1.01") but leading ones stay (7 gives
  // "0.007"). The sign has to survive when the whole part is 0, as in -3. The smallest int64_t is
  // listed because its magnitude does not fit in an int64_t, so plain negation would overflow.
  struct Format {
    int64_t amount;
    const char* want;
  } formats[] = {{1000, "1"},    {1500, "1.5"},   {1250, "1.25"}, {1001, "1.001"}, {1010, "1.01"},
                 {-1500, "-1.5"}, {0, "0"},        {7, "0.007"},   {-3, "-0.003"},
                 {std::numeric_limits<int64_t>::min(), "-9223372036854775.808"}};
  for (const Format& f : formats) EXPECT_EQ(core::FormatCreditAmount(f.amount), f.want) << f.amount;
}

TEST_F(QuotaTest, ChargeModes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The returned balance and the stored one may differ. For 5000 less 7000 all three modes return
  // -2000, but only kCreditDebit changes the file, and it stores 0 rather than the negative value.
  struct Case {
    int64_t stored, amount;
    int mode;
    int64_t want, storedAfter;
  } cases[] = {
      {5000, 7000, core::kCreditCheck, -2000, 5000},
      {5000, 7000, core::kCreditDebitIfEnough, -2000, 5000},
      {5000, 7000, core::kCreditDebit, -2000, 0},
      {5000, 2000, core::kCreditDebitIfEnough, 3000, 3000},
      {5000, 5000, core::kCreditDebitIfEnough, 0, 0},
      {5000, -1500, core::kCreditDebit, 6500, 6500},  // a negative debit adds
      {-3000, 0, core::kCreditCheck, 0, -3000},       // a negative balance counts as 0
      {-3000, -1000, core::kCreditDebit, 1000, 1000},
      {kMax, -5, core::kCreditDebit, kMax, kMax},  // held at the end of the range
      {0, std::numeric_limits<int64_t>::min(), core::kCreditCheck, kMax, 0},
  };
  for (bool cached : {false, true}) {
    // Each path gets its own account, because a runtime record lives for the whole test program
    // and would turn later uncached charges into cached ones.
    std::string user = user_ + (cached ? "C" : "U");
    if (cached) core::AcquireUserState(user.c_str());
    std::string path = home_ + "USERS/" + user + "/SMS.CTR";
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (cached ? "cached " : "uncached ") << c.stored << " - " << c.amount
                                        << " mode " << c.mode);
      // Between cases the cached file is closed, so the new content is read.
      core::FlushUserCreditFiles();
      // The second pass is the one that closes: the first may still have a balance to write, and a
      // file is closed when a pass finds nothing to write.
      core::FlushUserCreditFiles();
      WriteBalance(path, c.stored);
      std::string text;
      EXPECT_EQ(core::ChargeUserCredit(user.c_str(), &text, c.amount, c.mode), c.want);
      // The text stays empty unless the result is negative, also in check mode, where nothing is
      // debited.
      EXPECT_EQ(text, c.want < 0 ? LimitText(user) : "");
      // A cached debit may exist only in memory until this pass, so the file is read after it.
      core::FlushUserCreditFiles();
      EXPECT_EQ(Python(kReadBalance, {path}), "8 " + std::to_string(c.storedAfter));
    }
  }
}

TEST_F(QuotaTest, OlderFourByteFileIsReadInWholeCreditsAndRewrittenInEightBytes) {
  for (bool cached : {false, true}) {
    std::string user = user_ + (cached ? "C" : "U");
    if (cached) core::AcquireUserState(user.c_str());
    std::string path = home_ + "USERS/" + user + "/SMS.CTR";
    // The length is given because the bytes hold zeros: without it the string would end after the
    // first byte. The little-endian value 7 is seven whole credits, hence 7000 thousandths.
    WriteText(path, std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(core::ChargeUserCredit(user.c_str(), nullptr, 0, core::kCreditCheck), 7000);
    // A check converts nothing. Only the debit below, 7000 less 1000, rewrites the file in the
    // longer form.
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    EXPECT_EQ(core::ChargeUserCredit(user.c_str(), nullptr, 1000, core::kCreditDebit), 6000);
    core::FlushUserCreditFiles();
    EXPECT_EQ(Python(kReadBalance, {path}), "8 6000");
  }
  // Any other short file is a balance of 0.
  WriteText(CreditPath(), "abc");
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 0);
}

TEST_F(QuotaTest, CreditAccountingFollowsTheFile) {
  EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 0);
  // Without a credit file the account is not billed, and even a real debit must not create the
  // file, since its presence is what switches accounting on.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 5000, core::kCreditDebit), core::kUnlimitedCredit);
  EXPECT_FALSE(std::filesystem::exists(CreditPath()));
  EXPECT_EQ(core::ChargeUserCredit("LOCALSYSTEM", nullptr, 5000, core::kCreditDebit), core::kUnlimitedCredit);

  ASSERT_TRUE(core::EnableUserCredit(user_.c_str()));
  EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 1);
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 0);
  // Enabling starts the balance at 0, so a debit of -2500 leaves 2500.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, -2500, core::kCreditDebit), 2500);
  ASSERT_TRUE(core::EnableUserCredit(user_.c_str()));  // an existing balance is kept
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 2500);

  // Whole units for the MMS service centre.
  EXPECT_EQ(core::ChargeUserCreditUnits(user_.c_str(), nullptr, 1, core::kCreditCheck), 1);
  // 2500 less 3000 is -500 thousandths. Cutting that to whole units would give 0, which reads as
  // "enough", so a shortfall must come back as -1. The check above cuts 1500 down to 1.
  EXPECT_EQ(core::ChargeUserCreditUnits(user_.c_str(), nullptr, 3, core::kCreditCheck), -1);
  EXPECT_EQ(core::ChargeUserCreditUnits(user_.c_str(), nullptr, 1, core::kCreditDebit), 1);
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 1500);

  // Disabling drops the cached file too: no charge goes on after it.
  core::AcquireUserState(user_.c_str());
  // 1500 less 500. This charge goes through the runtime record, so a cached file is in play when
  // accounting is disabled next.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 500, core::kCreditDebit), 1000);
  ASSERT_TRUE(core::DisableUserCredit(user_.c_str()));
  EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 0);
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 500, core::kCreditDebit), core::kUnlimitedCredit);
  // A balance still pending in the record would be written here and bring the file back, so the
  // file is looked for only after this pass.
  core::FlushUserCreditFiles();
  EXPECT_FALSE(std::filesystem::exists(CreditPath()));
}

// Credit files count against the same budget of open user files as the
// quota files: past it a charge writes its balance and closes its file
// at once, and no charge is lost.
TEST_F(QuotaTest, CreditFilesPastTheKeptBudgetAreWrittenAndClosedAtOnce) {
  // The budget covers the whole program, so the limit is set relative to the files already open.
  // That leaves room for exactly one more.
  const size_t before = core::CachedUserFilesOpen();
  core::SetCachedUserFilesMaxForTests(before + 1);
  std::vector<std::string> users;
  for (const char* tail : {"a", "b", "c"}) users.push_back(user_ + tail);
  for (const std::string& u : users) {
    ASSERT_TRUE(core::EnableUserCredit(u.c_str()));
    core::AcquireUserState(u.c_str());
    EXPECT_EQ(core::ChargeUserCredit(u.c_str(), nullptr, -3000, core::kCreditDebit), 3000);
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& u : users) {
      // Each account starts at 3000 and pays 500 per round: 2500, then 2000. An account past the
      // budget must read its own last balance back from disk to get this right.
      EXPECT_EQ(core::ChargeUserCredit(u.c_str(), nullptr, 500, core::kCreditDebit), round == 0 ? 2500 : 2000) << u;
      EXPECT_LE(core::CachedUserFilesOpen(), before + 1);
    }
  }
  // Those past the budget are on disk already.
  for (size_t i = 1; i < users.size(); ++i)
    EXPECT_EQ(Python(kReadBalance, {home_ + "USERS/" + users[i] + "/SMS.CTR"}), "8 2000") << users[i];
  // The first account holds the one kept file, so its balance is sure to be on disk only after a
  // flush. The second pass closes the file and brings the count back to the starting value.
  core::FlushUserCreditFiles();
  core::FlushUserCreditFiles();
  EXPECT_EQ(Python(kReadBalance, {home_ + "USERS/" + users[0] + "/SMS.CTR"}), "8 2000");
  EXPECT_EQ(core::CachedUserFilesOpen(), before);
  // TearDown does not touch this setting, so the test has to set it back itself.
  core::SetCachedUserFilesMaxForTests(0);
}

// An account folder written seconds ago has its lookups kept: a credit
// file another program puts there, or takes away, still counts from the
// next check on.
TEST_F(QuotaTest, CreditFileComingAndGoingInAnOldFolderIsSeenAtOnce) {
  // Moves the access and modification times ten seconds into the past. It uses the real clock
  // because the file system stamps folders with that, not with the time the test sets. The ASSERT
  // leaves only the lambda, so the test goes on after a failure here.
  auto age = [this](const std::string& path) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 10;
    t[1] = t[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, 0)) << path;
  };
  ASSERT_TRUE(osf::MakeDirs(UserDir()));
  age(UserDir());
  age(home_ + "USERS");
  core::AcquireUserState(user_.c_str());
  // The second round can be answered from a lookup kept by the first, which is the case that could
  // go stale.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 0);
    EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 500, core::kCreditDebit), core::kUnlimitedCredit);
  }
  WriteBalance(CreditPath(), 2000);
  EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 1);
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 500, core::kCreditDebit), 1500);
  for (int i = 0; i < 2; ++i) core::FlushUserCreditFiles();  // the cached file closed
  // Creating the file made the folder new again. Ageing it lets the lookup that finds the file be
  // kept, so the removal below is tested against a kept answer as well.
  age(UserDir());
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 0, core::kCreditCheck), 1500);
  for (int i = 0; i < 2; ++i) core::FlushUserCreditFiles();
  ASSERT_TRUE(std::filesystem::remove(CreditPath()));
  EXPECT_EQ(core::IsUserCreditEnabled(user_.c_str()), 0);
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 500, core::kCreditDebit), core::kUnlimitedCredit);
}

TEST_F(QuotaTest, FileNamesAreFoundWithoutRegardToCase) {
  WriteBalance(home_ + "USERS/" + user_ + "/sms.ctr", 4000);
  std::string upper = user_;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(core::IsUserCreditEnabled(upper.c_str()), 1);
  EXPECT_EQ(core::ChargeUserCredit(upper.c_str(), nullptr, 1000, core::kCreditDebit), 3000);
  // Read under the lower-case name: a charge that had made a second file would have left 4000
  // here.
  EXPECT_EQ(Python(kReadBalance, {home_ + "USERS/" + user_ + "/sms.ctr"}), "8 3000");
}

// A credit file that exists but is held by another program past the retry
// refuses for now instead of letting the message through unbilled.
TEST_F(QuotaTest, CreditFileThatCannotBeOpenedRefusesForNow) {
  WriteBalance(CreditPath(), 5000);
  osf::File holder;
  // The holder shares the file for reading only, so a charge, which needs to write, cannot open
  // it.
  ASSERT_EQ(osf::OpenFile(CreditPath(), osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, holder), 0);
  std::string busy = "Account " + user_ + ":  credit balance not available.  Please try again later.";
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    if (cached) core::AcquireUserState(user_.c_str());
    std::string text;
    int64_t r = core::ChargeUserCredit(user_.c_str(), &text, 1000, core::kCreditDebitIfEnough);
    EXPECT_EQ(r, core::kCreditUnavailable);
    // Callers tell success by a result of 0 or more, so the special value must be negative.
    EXPECT_LT(r, 0);
    EXPECT_EQ(text, busy);
    EXPECT_EQ(core::ChargeUserCreditUnits(user_.c_str(), nullptr, 1, core::kCreditDebitIfEnough), -1);
  }
  holder.Close();
  // The four refused charges took nothing: 5000 less 1000.
  EXPECT_EQ(core::ChargeUserCredit(user_.c_str(), nullptr, 1000, core::kCreditDebitIfEnough), 4000);
}

TEST_F(QuotaTest, ConcurrentThreadChargesNeverGoBelowZero) {
  // Raised well above the fixture's 300, so that eight threads waiting for one file do not give up
  // and report it as unavailable.
  core::SetUserFileOpenRetryForTests(20000, 20000);
  for (int mode : {core::kCreditDebitIfEnough, core::kCreditDebit}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (cached ? "cached" : "uncached") << " mode " << mode);
      std::string user = user_ + (cached ? "C" : "U") + std::to_string(mode);
      if (cached) core::AcquireUserState(user.c_str());
      std::string path = home_ + "USERS/" + user + "/SMS.CTR";
      WriteBalance(path, 10000);
      // Forty charges of 1000 compete for 10000, so exactly ten fit. In kCreditDebit mode the
      // surplus ones return -1000 and leave 0 stored, so they do not count either.
      std::atomic<int> fitted{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
          for (int i = 0; i < 5; ++i)
            if (core::ChargeUserCredit(user.c_str(), nullptr, 1000, mode) >= 0) ++fitted;
        });
      for (auto& th : threads) th.join();
      EXPECT_EQ(fitted.load(), 10);
      core::FlushUserCreditFiles();
      EXPECT_EQ(Python(kReadBalance, {path}), "8 0");
    }
  }
}

// Programs sharing one balance (here: forked processes, one with the
// cached record and its write-backs, two charging directly), started
// together.
TEST_F(QuotaTest, ConcurrentChargesFromSeveralProgramsNeverGoBelowZero) {
  core::SetUserFileOpenRetryForTests(30000, 30000);
  // An exit status carries only eight bits, so each child's count has to stay small, and below 100
  // and 101, which mark failures.
  constexpr int kTries = 50;
  WriteBalance(CreditPath(), 100000);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Forks a child that charges until its tries are used up and returns its number of successes as
  // exit status. The parent gets the pid back at once.
  auto start = [&](bool cached) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The read below ends only when every copy of the write end is closed, the child's own
    // included.
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 0) _exit(101);  // waits for the parent to close its end
    if (cached) core::AcquireUserState(user_.c_str());
    int fitted = 0;
    for (int i = 0; i < kTries; ++i) {
      int64_t r = core::ChargeUserCredit(user_.c_str(), nullptr, 1000, core::kCreditDebitIfEnough);
      if (r == core::kCreditUnavailable) _exit(100);
      if (r >= 0) ++fitted;
      // Writing back after each charge mixes the cached child's write-backs with the direct
      // charges of the other two.
      if (cached) core::FlushUserCreditFiles();
    }
    // _exit runs no cleanup, so a pending balance has to be written and the file closed before it.
    core::FlushUserCreditFiles();
    core::FlushUserCreditFiles();
    _exit(fitted);
  };
  std::vector<pid_t> children = {start(true), start(false), start(false)};
  close(go[0]);
  close(go[1]);  // all start now
  int total = 0;
  for (pid_t pid : children) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A larger status is one of the failure codes, not a count.
    ASSERT_LE(WEXITSTATUS(status), kTries);
    total += WEXITSTATUS(status);
  }
  // 150 tries compete for 100000 thousandths at 1000 each: more than 100 successes would mean
  // credit spent twice, fewer a lost charge.
  EXPECT_EQ(total, 100);
  EXPECT_EQ(Python(kReadBalance, {CreditPath()}), "8 0");
}

}  // namespace
