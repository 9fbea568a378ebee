// Retry timing and the "[ErrorDetail]" section writer.
#include "core/retry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "core/queue_file.h"
#include "files_fixture.h"

namespace {

// Checks the waits, attempt limits and maximum ages that core works out from the INI settings, and
// the section it writes into a queue file after a failed attempt. Time is the shared g_testNowMs,
// so a wait is measured by moving that value and asking again, without real waiting. The two age
// tests depend on real file times and switch the wall clock override off to get the real time.
// ErrorDetailTest adds a helper that records one failure and returns the resulting file text.
class RetryTest : public FilesTest {
 protected:
  // Seconds after LastRetryTime at which IsRetryDue turns true.
  int64_t WaitFor(uint32_t count, const char* connection) {
    SetNow(2024, 6, 1, 12, 0, 0);
    // The third field is not the day: 1 June has its 1 in the fourth. The value equals the start
    // of the clock, so s counts from the last attempt.
    SystemTime last{2024, 6, 0, 1, 12, 0, 0, 0};
    int64_t start = g_testNowMs;
    for (int64_t s = 0; s <= 100000; ++s) {
      g_testNowMs = start + s * 1000;
      if (core::IsRetryDue(count, last, connection)) return s;
    }
    // Not due within 100000 seconds; -1 matches no wait in the tables.
    return -1;
  }
};

TEST_F(RetryTest, RetryWaitsTable) {
  // The waits fit delay * multiplier * (count - after + 1), cut at the maximum. With 60, 2, 1 and
  // 300, count 1 gives 120, count 2 gives 240, and count 3 gives 360, cut to 300. By default the
  // delay is 30 and waiting starts at the second attempt, so count 5 gives 30 * 4 = 120. A
  // multiplier of 0 keeps the wait at the plain delay however high the count.
  struct Case {
    const char* ini;
    uint32_t count;
    int64_t wait;
  } cases[] = {
      {"", 1, 0},
      {"", 2, 30},
      {"", 5, 120},
      {"[KORVEL]\nRetryDelay=60\nRetryDelayMultiplier=2\nRetryDelayAfterAttempts=1\nRetryDelayMax=300\n", 1, 120},
      {"[KORVEL]\nRetryDelay=60\nRetryDelayMultiplier=2\nRetryDelayAfterAttempts=1\nRetryDelayMax=300\n", 2, 240},
      {"[KORVEL]\nRetryDelay=60\nRetryDelayMultiplier=2\nRetryDelayAfterAttempts=1\nRetryDelayMax=300\n", 3, 300},
      {"[KORVEL]\nRetryDelayMultiplier=0\n", 2, 30},
      {"[KORVEL]\nRetryDelayMultiplier=0\n", 9, 30},
      {"[KORVEL]\nRetryDelayAfterAttempts=0\n", 1, 30},
      {"[KORVEL]\nRetryDelay=abc\n", 5, 0},  // not a number: 0
  };
  for (const Case& c : cases) {
    Ini(c.ini);
    EXPECT_EQ(WaitFor(c.count, nullptr), c.wait) << c.ini << " count " << c.count;
  }
}

TEST_F(RetryTest, ConnectionSectionOverridesKorvel) {
  Ini("[KORVEL]\nRetryDelay=100\n[SMPP - h:2775]\nRetryDelay=10\n[Modem - COM1]\nRetryDelay=\n");
  EXPECT_EQ(WaitFor(2, "SMPP - h:2775"), 10);
  EXPECT_EQ(WaitFor(2, "COM1"), 100);  // empty there: [KORVEL]
  EXPECT_EQ(WaitFor(2, nullptr), 100);
  // No failed attempt yet means no wait.
  EXPECT_TRUE(core::IsRetryDue(0, SystemTime{2024, 6, 0, 1, 12, 0, 0, 0}, nullptr));
  // Count 3 would mean a wait of 200 seconds, but with an empty last time the message is due at
  // once.
  EXPECT_TRUE(core::IsRetryDue(3, SystemTime{}, nullptr));
}

TEST_F(RetryTest, MaxAttempts) {
  // Without any setting the limit is 20.
  EXPECT_EQ(core::GetRetryMaxAttempts(nullptr), 20u);
  Ini("[KORVEL]\nRetryMaxAttempts=5\n[UCP - x]\nRetryMaxAttempts=7\n");
  EXPECT_EQ(core::GetRetryMaxAttempts(nullptr), 5u);
  EXPECT_EQ(core::GetRetryMaxAttempts("UCP - x"), 7u);
}

TEST_F(RetryTest, InitRetryTimeTable) {
  // These waits grow with n in the same way, from a default step of 20 seconds up to 300: n 20
  // would give 400 and is cut. A maximum of 0 removes the wait, and an n below
  // InitRetryDelayAfterAttempts has none.
  struct Case {
    const char* ini;
    uint32_t n;
    int64_t wait;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 20},
      {"", 20, 300},
      {"", 40, 300},
      {"[KORVEL]\nInitRetryDelayMax=0\n", 5, 0},
      {"[KORVEL]\nInitRetryDelay=5\n", 1, 5},
      {"[KORVEL]\nInitRetryDelay=5\n", 3, 15},
      {"[KORVEL]\nInitRetryDelay=5\nInitRetryDelayMax=10\n", 3, 10},
      {"[KORVEL]\nInitRetryDelay=5\nInitRetryDelayAfterAttempts=3\n", 2, 0},
      {"[KORVEL]\nInitRetryDelay=5\nInitRetryDelayMultiplier=0\n", 9, 5},
  };
  SetNow(2024, 6, 1, 12, 0, 0);
  time_t now = static_cast<time_t>(g_testNowMs / 1000);
  for (const Case& c : cases) {
    Ini(c.ini);
    // The result is a point in time, not a wait, so the standing test clock is subtracted.
    EXPECT_EQ(core::GetInitRetryTime(c.n, "SMPP - h") - now, c.wait) << c.ini << " n " << c.n;
  }
}

TEST_F(RetryTest, MaxAgeFromTheFileCreationTime) {
  WriteText(home_ + "Q/a.req", "[SMS]\r\n");
  osf::File f;
  ASSERT_EQ(osf::OpenFile(home_ + "Q/a.req", osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
  EXPECT_FALSE(core::IsRetryMaxAgeExceeded(f, nullptr));  // just created, 1440 minutes allowed
  Ini("[KORVEL]\nRetryMaxAge=0\n");
  // The kernel stamps the file with real time, so the test clock must start from there. The
  // override is lifted to read the real clock, then set again one second later than the file.
  ClockSetWallOverride(nullptr);
  g_testNowMs = WallClockMs() + 1000;
  ClockSetWallOverride(TestNow);
  EXPECT_TRUE(core::IsRetryMaxAgeExceeded(f, nullptr));  // 0: every failed message is too old
  Ini("[KORVEL]\nRetryMaxAge=10\n");
  // The age is now 9 minutes and 1 second, inside the limit of 10; two more minutes take it past.
  g_testNowMs += 9 * 60 * 1000;
  EXPECT_FALSE(core::IsRetryMaxAgeExceeded(f, nullptr));
  g_testNowMs += 2 * 60 * 1000;
  EXPECT_TRUE(core::IsRetryMaxAgeExceeded(f, nullptr));
}

// Where the file system keeps no birth time, the last write stands in for
// it, and recording a failed attempt does not move it.
TEST_F(RetryTest, MaxAgeWithoutBirthTimeUsesTheLastWrite) {
  std::string path = home_ + "Q/old.req";
  WriteText(path, "[SMS]\r\nPhoneNumber=1\r\n");
  ClockSetWallOverride(nullptr);
  // Three days are 4320 minutes: over the default of 1440 and under the 5000 set further down.
  time_t written = WallClockSeconds() - 3 * 24 * 3600;  // three days ago
  struct timespec times[2] = {{written, 0}, {written, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // utimensat cannot change a birth time, so with it in use the file would count as just created.
  core::IgnoreBirthTimeForTests = true;
  osf::File f;
  ASSERT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
  // This writes to the file, which would normally move its last write to now and make the message
  // young again with each failure. The fstat below checks that the old time was kept.
  EXPECT_TRUE(core::RecordFailedAttempt(f, 0, "x", "c"));
  EXPECT_TRUE(core::IsRetryMaxAgeExceeded(f, nullptr));  // 1440 minutes by default
  Ini("[KORVEL]\nRetryMaxAge=5000\n");
  EXPECT_FALSE(core::IsRetryMaxAgeExceeded(f, nullptr));
  core::IgnoreBirthTimeForTests = false;
  struct stat st;
  ASSERT_EQ(::fstat(f.Fd(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, written);
}

class ErrorDetailTest : public RetryTest {
 protected:
  // Writes initial to the queue file, records one failure and returns the new text. count is the
  // number of failures before this one, so 0 leads to RetryCount=1.
  std::string Record(const std::string& initial, uint32_t count, const char* error, const char* conn) {
    std::string path = home_ + "Q/m.req";
    WriteText(path, initial);
    osf::File f;
    // Only EXPECT can be used here, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
    EXPECT_TRUE(core::RecordFailedAttempt(f, count, error, conn));
    f.Close();
    return ReadText(path);
  }
};

TEST_F(ErrorDetailTest, FirstAndSecondFailure) {
  SetNow(2024, 2, 29, 23, 59, 59);
  std::string once = Record("[SMS]\r\nPhoneNumber=1\r\n", 0, "Throttled", "SMPP - h:2775");
  EXPECT_EQ(once,
            "[SMS]\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=20240229235959\r\n"
            "LastErrorInfo=Throttled -- SMPP - h:2775\r\n");
  // 61 seconds after 23:59:59 on 29 February is 00:01:00 on 1 March. The second record replaces
  // the section instead of adding another, and a null error is written as ERROR.
  AdvanceSeconds(61);
  std::string twice = Record(once, 1, nullptr, "SMPP - h:2775");
  EXPECT_EQ(twice,
            "[SMS]\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20240301000100\r\n"
            "LastErrorInfo=ERROR -- SMPP - h:2775\r\n");
  // Without a connection (inbound side) there is no LastErrorInfo line.
  EXPECT_EQ(Record("[SMS-IN]\r\nSender=1", 4, "x", nullptr),
            "[SMS-IN]\r\nSender=1\r\n[ErrorDetail]\r\nRetryCount=5\r\nLastRetryTime=20240301000100\r\n");
}

TEST_F(ErrorDetailTest, TheSectionTextInsideAValueIsNotTheSection) {
  SetNow(2024, 1, 1, 0, 0, 0);
  // A text that holds the section name, as an escaped Data value and as the
  // tail of another value, must survive the failure record untouched.
  std::string message = "[SMS]\r\nData=see [ErrorDetail]\\r\\n[ErrorDetail]\r\nSender=x[ErrorDetail]\r\n";
  // The line break is taken out of the error text; left in, it would put a second RetryCount line
  // into the section.
  std::string after = Record(message, 0, "bad\r\nRetryCount=99", "C");
  EXPECT_EQ(after.substr(0, message.size()), message);
  EXPECT_NE(after.find("LastErrorInfo=badRetryCount=99 -- C\r\n"), std::string::npos);

  std::string path = home_ + "Q/m.req";
  osf::File f;
  ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
  auto rec = std::make_unique<core::SMSMessageRecord>();
  core::LoadSMSMessage(f, *rec);
  // Loading turns the escaped \r\n in Data back into a real line break, and RetryCount comes from
  // the section at the end, not from the section names inside the values.
  EXPECT_STREQ(rec->Data, "see [ErrorDetail]\r\n[ErrorDetail]");
  EXPECT_EQ(rec->RetryCount, 1);
}

}  // namespace
