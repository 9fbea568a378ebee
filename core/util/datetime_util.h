// datetime_util: the gateway's date and time texts and arithmetic.
//
// Contract:
//  - Every "now" comes from the platform clock seam (sysclock.h), so tests
//    can set the time; local time is the process's time zone.
//  - FileTime is a 64-bit count of 100-ns units since 1601-01-01 UTC.
//  - Queue timestamps are fourteen digits yyyymmddhhmmss in local time;
//    ParseQueueTimestamp reads them without range checks and gives
//    2000-01-01 00:00:00 for any text that does not begin with 14 digits.
//    QueueTimestampToTime gives the time (seconds since the epoch) of one,
//    and nothing for fewer than 14 digits, a field out of range, a year
//    before 2000 or a day the month lacks (31 February).
//  - ParseHTTPDate always gives a valid date, as UTC fields (RFC 1123,
//    RFC 850 and similar forms: the first number is the day (0 taken as
//    1), the first month name after it (1 when none), then year (0 taken
//    as 1980, two digits as 19xx from 80, else 20xx), hour, minute, second
//    (out of range taken as 0); a year before 1980 gives 1980-02-02
//    00:00:00; an impossible calendar date or a year past 9999 gives the
//    current UTC time).
//  - Date names are English. FormatLongDate gives "January 5, 2024" and
//    FormatShortTime "09:05" (the same text for every user on Linux).
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/sysclock.h"

namespace core {

// A scheduled local time to the minute; year 0 means none. dayOfWeek is
// kept for the record layout and ignored.
struct DelayUntilTime {
  uint16_t year, month, dayOfWeek, day, hour, minute;
};

using FileTime = uint64_t;
FileTime FileTimeFromUnix(time_t t);
time_t UnixFromFileTime(FileTime ft);
void SubtractMinutesFromFileTime(FileTime& ft, uint32_t minutes);
void AddSecondsToFileTime(FileTime& ft, uint32_t seconds);
void AddMinutesToFileTime(FileTime& ft, uint32_t minutes);

// Local broken-down time to seconds since 1970 (fields as given, no
// range checks; mktime normalises).
time_t LocalTimeToUnix(const SystemTime& t);
// The same fields taken as UTC (timegm), whatever the host's zone.
time_t UtcTimeToUnix(const SystemTime& t);

// "Mon, 5 Feb 2024 09:05:03 +0100": the current local time for mail heads.
std::string FormatRFC822Date();
std::string FormatLongDate();
std::string FormatShortTime();

// True when the time is set (year not 0) and lies after the current local
// minute (the current minute itself is not in the future).
bool IsDelayUntilTimeInFuture(const DelayUntilTime* t);

// "2d", "12h", "90m" (blanks first allowed): true and the one matching
// output set; all outputs 0 first; false for no number, 0, or another unit.
bool ParseValidityPeriod(const char* text, unsigned& days, unsigned& hours, unsigned& minutes);

// True when at least minutes have passed since the local time t, or when
// minutes is 0 or t's year is 0.
bool IsMinutesElapsed(unsigned minutes, const SystemTime& t);

// Day of the year, 1-366, as every day-indexed file of the program counts
// it (statistics counters): the days before the month plus the day, plus 1
// after February when year % 4 == 0. The one helper for this count; use it
// rather than tm_yday, which follows another leap-year rule.
unsigned DayOfYear(unsigned year, unsigned month, unsigned day);
inline unsigned DayOfYear(const SystemTime& t) { return DayOfYear(t.year, t.month, t.day); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian, any year):
// the difference of two such numbers is the number of calendar days
// between the dates, across years and leap days.
long DaysFromCivil(long year, unsigned month, unsigned day);
// Reads "yyyymmdd" at the start of text (no range checks); false when the
// text does not begin with eight digits.
bool ParseDateDigits(const char* text, unsigned& year, unsigned& month, unsigned& day);

SystemTime ParseHTTPDate(std::string_view text);

// Readers of header values, shared by the date reader and the WSP header
// encoder: a prefix compared without regard to case, and the decimal number
// at the start (0 without digits, held at 2^32 - 1; *used gets its length).
bool StartsNoCase(std::string_view text, std::string_view prefix);
uint32_t LeadingNumber(std::string_view v, size_t* used = nullptr);

std::string FormatQueueTimestamp();
void ParseQueueTimestamp(const char* text, SystemTime& out);
std::optional<int64_t> QueueTimestampToTime(std::string_view text);

}  // namespace core
