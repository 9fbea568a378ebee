// Date texts, queue timestamps, scheduled times and file-time arithmetic.
#include <gtest/gtest.h>

#include "core/util/datetime_util.h"
#include "files_fixture.h"

namespace {

class DateTimeTest : public FilesTest {};

TEST_F(DateTimeTest, QueueTimestampsBothWays) {
  SetNow(2024, 2, 29, 23, 59, 58);
  EXPECT_EQ(core::FormatQueueTimestamp(), "20240229235958");
  struct Case {
    const char* text;
    unsigned y, mo, d, h, mi, s;
  } cases[] = {
      {"20240229235959", 2024, 2, 29, 23, 59, 59},
      {"20240229235959 trailing", 2024, 2, 29, 23, 59, 59},
      {"2024", 2000, 1, 1, 0, 0, 0},
      {"2024022923595x", 2000, 1, 1, 0, 0, 0},
      {"", 2000, 1, 1, 0, 0, 0},
      {"99999999999999", 9999, 99, 99, 99, 99, 99},  // no range checks
  };
  for (const Case& c : cases) {
    SystemTime t;
    core::ParseQueueTimestamp(c.text, t);
    EXPECT_EQ(t.year, c.y) << c.text;
    EXPECT_EQ(t.month, c.mo) << c.text;
    EXPECT_EQ(t.day, c.d) << c.text;
    EXPECT_EQ(t.hour, c.h) << c.text;
    EXPECT_EQ(t.minute, c.mi) << c.text;
    EXPECT_EQ(t.second, c.s) << c.text;
    EXPECT_EQ(t.dayOfWeek, 0u) << c.text;
  }
}

TEST_F(DateTimeTest, DelayUntilTimeIsFutureOnlyFromTheNextMinute) {
  SetNow(2024, 12, 31, 23, 59, 30);
  core::DelayUntilTime same{2024, 12, 0, 31, 23, 59};
  core::DelayUntilTime next{2025, 1, 0, 1, 0, 0};
  core::DelayUntilTime past{2024, 12, 0, 31, 23, 58};
  core::DelayUntilTime none{0, 12, 0, 31, 23, 59};
  EXPECT_FALSE(core::IsDelayUntilTimeInFuture(&same));
  EXPECT_TRUE(core::IsDelayUntilTimeInFuture(&next));
  EXPECT_FALSE(core::IsDelayUntilTimeInFuture(&past));
  EXPECT_FALSE(core::IsDelayUntilTimeInFuture(&none));
  EXPECT_FALSE(core::IsDelayUntilTimeInFuture(nullptr));
}

TEST_F(DateTimeTest, RFC822DateCarriesTheZone) {
  SetNow(2024, 2, 5, 8, 5, 3);
  EXPECT_EQ(core::FormatRFC822Date(), "Mon, 5 Feb 2024 08:05:03 +0000");
  setenv("TZ", "XYZ-5:30", 1);  // 5 h 30 min east of UTC
  tzset();
  EXPECT_EQ(core::FormatRFC822Date(), "Mon, 5 Feb 2024 13:35:03 +0530");
  setenv("TZ", "XYZ+3", 1);
  tzset();
  EXPECT_EQ(core::FormatRFC822Date(), "Mon, 5 Feb 2024 05:05:03 -0300");
  EXPECT_EQ(core::FormatLongDate(), "February 5, 2024");
  EXPECT_EQ(core::FormatShortTime(), "05:05");
}

TEST_F(DateTimeTest, MinutesElapsedAndFileTimes) {
  SetNow(2024, 1, 1, 12, 0, 0);
  SystemTime t{2024, 1, 0, 1, 11, 50, 0, 0};
  EXPECT_TRUE(core::IsMinutesElapsed(10, t));
  EXPECT_FALSE(core::IsMinutesElapsed(11, t));
  EXPECT_TRUE(core::IsMinutesElapsed(0, t));
  EXPECT_TRUE(core::IsMinutesElapsed(5, SystemTime{}));

  core::FileTime ft = core::FileTimeFromUnix(0);
  EXPECT_EQ(ft, 116444736000000000ULL);  // 1970-01-01 in 100-ns units since 1601
  core::AddMinutesToFileTime(ft, 2);
  core::AddSecondsToFileTime(ft, 5);
  EXPECT_EQ(core::UnixFromFileTime(ft), 125);
  core::SubtractMinutesFromFileTime(ft, 1);
  EXPECT_EQ(core::UnixFromFileTime(ft), 65);
}

}  // namespace
