// Date texts, queue timestamps, scheduled times and file-time arithmetic.
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "core/util/datetime_util.h"

namespace {

class DateTimeTest : public FilesTest {};

TEST_F(DateTimeTest, QueueTimestampsBothWays) {
  SetNow(2024, 2, 29, 23, 59, 58);
  EXPECT_EQ(gw::FormatQueueTimestamp(), "20240229235958");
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
    gw::ParseQueueTimestamp(c.text, t);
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
  gw::DelayUntilTime same{2024, 12, 0, 31, 23, 59};
  gw::DelayUntilTime next{2025, 1, 0, 1, 0, 0};
  gw::DelayUntilTime past{2024, 12, 0, 31, 23, 58};
  gw::DelayUntilTime none{0, 12, 0, 31, 23, 59};
  EXPECT_FALSE(gw::IsDelayUntilTimeInFuture(&same));
  EXPECT_TRUE(gw::IsDelayUntilTimeInFuture(&next));
  EXPECT_FALSE(gw::IsDelayUntilTimeInFuture(&past));
  EXPECT_FALSE(gw::IsDelayUntilTimeInFuture(&none));
  EXPECT_FALSE(gw::IsDelayUntilTimeInFuture(nullptr));
}

TEST_F(DateTimeTest, RFC822DateCarriesTheZone) {
  SetNow(2024, 2, 5, 8, 5, 3);
  EXPECT_EQ(gw::FormatRFC822Date(), "Mon, 5 Feb 2024 08:05:03 +0000");
  setenv("TZ", "XYZ-5:30", 1);  // 5 h 30 min east of UTC
  tzset();
  EXPECT_EQ(gw::FormatRFC822Date(), "Mon, 5 Feb 2024 13:35:03 +0530");
  setenv("TZ", "XYZ+3", 1);
  tzset();
  EXPECT_EQ(gw::FormatRFC822Date(), "Mon, 5 Feb 2024 05:05:03 -0300");
  EXPECT_EQ(gw::FormatLongDate(), "February 5, 2024");
  EXPECT_EQ(gw::FormatShortTime(), "05:05");
}

TEST_F(DateTimeTest, MinutesElapsedAndFileTimes) {
  SetNow(2024, 1, 1, 12, 0, 0);
  SystemTime t{2024, 1, 0, 1, 11, 50, 0, 0};
  EXPECT_TRUE(gw::IsMinutesElapsed(10, t));
  EXPECT_FALSE(gw::IsMinutesElapsed(11, t));
  EXPECT_TRUE(gw::IsMinutesElapsed(0, t));
  EXPECT_TRUE(gw::IsMinutesElapsed(5, SystemTime{}));

  gw::FileTime ft = gw::FileTimeFromUnix(0);
  EXPECT_EQ(ft, 116444736000000000ULL);  // 1970-01-01 in 100-ns units since 1601
  gw::AddMinutesToFileTime(ft, 2);
  gw::AddSecondsToFileTime(ft, 5);
  EXPECT_EQ(gw::UnixFromFileTime(ft), 125);
  gw::SubtractMinutesFromFileTime(ft, 1);
  EXPECT_EQ(gw::UnixFromFileTime(ft), 65);
}

}  // namespace
