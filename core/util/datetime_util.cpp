// datetime_util: date and time texts and arithmetic (see datetime_util.h).
#include "core/util/datetime_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace core {

namespace {

// Converts between calendar fields, Unix seconds, FileTime counts and the date texts of mail,
// queue files and HTTP. Local times go through localtime_r, mktime or GetLocalSystemTime, so they
// follow the process's time zone, while UtcTimeToUnix and ParseHTTPDate work in UTC. The parsers
// differ in how they fail: ParseValidityPeriod, ParseDateDigits and QueueTimestampToTime report
// bad text, whereas ParseQueueTimestamp and ParseHTTPDate put a substitute date in its place.
constexpr const char* kDayAbbrev[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthName[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;
// One unit is 100 ns.
constexpr uint64_t kUnitsPerSecond = 10000000ULL;

struct tm NowLocal() {
  time_t now = WallClockSeconds();
  struct tm tm {};
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

FileTime FileTimeFromUnix(time_t t) {
  // The shift to 1601 comes before the scaling, so times between 1601 and 1970 stay positive. Unix
  // time 0 becomes 116444736000000000.
  return static_cast<FileTime>(static_cast<int64_t>(t) + kEpochDeltaSeconds) * kUnitsPerSecond;
}

time_t UnixFromFileTime(FileTime ft) {
  // The division drops the fraction of a second: 1.5 seconds after the 1970 epoch gives 1.
  return static_cast<time_t>(static_cast<int64_t>(ft / kUnitsPerSecond) - kEpochDeltaSeconds);
}

void SubtractMinutesFromFileTime(FileTime& ft, uint32_t minutes) {
  // Widened before multiplying, as 71,582,789 minutes or more would overflow 32 bits when turned
  // into seconds.
  ft -= static_cast<uint64_t>(minutes) * 60u * kUnitsPerSecond;
}

void AddSecondsToFileTime(FileTime& ft, uint32_t seconds) { ft += static_cast<uint64_t>(seconds) * kUnitsPerSecond; }

void AddMinutesToFileTime(FileTime& ft, uint32_t minutes) {
  ft += static_cast<uint64_t>(minutes) * 60u * kUnitsPerSecond;
}

namespace {
struct tm BrokenDown(const SystemTime& t) {
  struct tm tm {};
  tm.tm_year = static_cast<int>(t.year) - 1900;
  tm.tm_mon = static_cast<int>(t.month) - 1;
  tm.tm_mday = static_cast<int>(t.day);
  tm.tm_hour = static_cast<int>(t.hour);
  tm.tm_min = static_cast<int>(t.minute);
  tm.tm_sec = static_cast<int>(t.second);
  // -1 lets mktime find out whether daylight saving applies at that date; a fixed 0 would shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  return tm;
}
}  // namespace

time_t LocalTimeToUnix(const SystemTime& t) {
  // mktime also normalises the struct it is given, so it gets a copy and t stays unchanged.
  struct tm tm = BrokenDown(t);
  return mktime(&tm);
}

time_t UtcTimeToUnix(const SystemTime& t) {
  struct tm tm = BrokenDown(t);
  return timegm(&tm);
}

std::string FormatRFC822Date() {
  struct tm tm = NowLocal();
  // Windows' bias is UTC minus local time, in minutes: east of UTC is
  // negative and is written with '+'.
  long bias = -tm.tm_gmtoff / 60;
  long absBias = std::labs(bias);
  char out[64];
  // The offset is written as hours times 100 plus minutes: at UTC+5:30 bias is -330, giving 5 *
  // 100 + 30, "+0530". The names come from the tables because strftime would follow the locale.
  std::snprintf(out, sizeof out, "%s, %d %s %02d %02d:%02d:%02d %s%04ld", kDayAbbrev[tm.tm_wday % 7], tm.tm_mday,
                kMonthAbbrev[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                bias <= 0 ? "+" : "-", (absBias / 60) * 100 + absBias % 60);
  return out;
}

std::string FormatLongDate() {
  struct tm tm = NowLocal();
  char out[100];
  std::snprintf(out, sizeof out, "%s %d, %d", kMonthName[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900);
  return out;
}

std::string FormatShortTime() {
  struct tm tm = NowLocal();
  char out[20];
  std::snprintf(out, sizeof out, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return out;
}

bool IsDelayUntilTimeInFuture(const DelayUntilTime* t) {
  // A null pointer or year 0 means no delay is set.
  if (!t || t->year == 0) return false;
  SystemTime now;
  GetLocalSystemTime(now);
  const unsigned mine[] = {t->year, t->month, t->day, t->hour, t->minute};
  const unsigned cur[] = {now.year, now.month, now.day, now.hour, now.minute};
  // The first differing field, from year down to minute, decides. Seconds are not compared, so the
  // current minute is no longer in the future.
  for (int i = 0; i < 5; ++i)
    if (mine[i] != cur[i]) return mine[i] > cur[i];
  return false;
}

bool ParseValidityPeriod(const char* text, unsigned& days, unsigned& hours, unsigned& minutes) {
  days = hours = minutes = 0;
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t n = 0;
  while (*text >= '0' && *text <= '9') {
    // Stops growing once past 32 bits, so a long run of digits cannot wrap to a small number; the
    // digits are still consumed to reach the unit letter.
    if (n <= UINT32_MAX) n = n * 10 + static_cast<unsigned>(*text - '0');
    ++text;
  }
  if (n == 0 || n > UINT32_MAX) return false;
  unsigned value = static_cast<unsigned>(n);
  // Only the character right after the digits counts: "90m" and "90min" both give 90 minutes, "90
  // m" and a bare "90" fail with all three outputs 0.
  switch (*text) {
    case 'd':
    case 'D':
      days = value;
      return true;
    case 'h':
    case 'H':
      hours = value;
      return true;
    case 'm':
    case 'M':
      minutes = value;
      return true;
    default:
      return false;
  }
}

bool IsMinutesElapsed(unsigned minutes, const SystemTime& t) {
  // No waiting time, or a time that was never set (year 0), counts as elapsed.
  if (minutes == 0 || t.year == 0) return true;
  return WallClockSeconds() >= LocalTimeToUnix(t) + static_cast<time_t>(minutes) * 60;
}

std::string FormatQueueTimestamp() {
  SystemTime now;
  GetLocalSystemTime(now);
  char out[32];
  // The fixed widths matter, as both queue timestamp parsers cut the 14 digits by position.
  std::snprintf(out, sizeof out, "%04u%02u%02u%02u%02u%02u", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return out;
}

std::optional<int64_t> QueueTimestampToTime(std::string_view text) {
  if (text.size() < 14) return std::nullopt;
  // Checked before num runs, because std::stoi throws on text without digits. Characters after the
  // 14th are ignored.
  for (size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  auto num = [&](size_t at, size_t n) { return std::stoi(std::string(text.substr(at, n))); };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  tm.tm_isdst = -1;
  // tm_year counts from 1900, so years before 2000 are refused here.
  if (tm.tm_year < 100 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // mktime rolls a day the month lacks into the next month: 29 February 2023 becomes 1 March, and
  // the changed day gives it away.
  int wantDay = tm.tm_mday;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) || tm.tm_mday != wantDay) return std::nullopt;  // 31 February
  return static_cast<int64_t>(t);
}

void ParseQueueTimestamp(const char* text, SystemTime& out) {
  // Null or malformed text leaves 1 January 2000, 00:00:00. Only digits are checked, not ranges,
  // so month 99 passes through.
  out = SystemTime{2000, 1, 0, 1, 0, 0, 0, 0};
  if (!text) return;
  for (int i = 0; i < 14; ++i)
    if (text[i] < '0' || text[i] > '9') return;  // also stops at a short text's NUL
  auto digits = [text](int at, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    return v;
  };
  out = SystemTime{digits(0, 4), digits(4, 2), 0, digits(6, 2), digits(8, 2), digits(10, 2), digits(12, 2), 0};
}

unsigned DayOfYear(unsigned year, unsigned month, unsigned day) {
  static const unsigned kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // A month out of range counts as January, which keeps the table index valid. The result starts
  // at 1: 31 December 2024 is 334 + 31 + 1 = 366.
  unsigned m = (month >= 1 && month <= 12) ? month : 1;
  return kDaysBefore[m - 1] + day + ((year % 4 == 0 && m > 2) ? 1 : 0);
}

bool ParseDateDigits(const char* text, unsigned& year, unsigned& month, unsigned& day) {
  if (!text) return false;
  unsigned v[8];
  for (int i = 0; i < 8; ++i) {
    // Stops at a short text's NUL before reading beyond it. The outputs are set only once all
    // eight digits are there; their ranges are not checked.
    if (text[i] < '0' || text[i] > '9') return false;
    v[i] = static_cast<unsigned>(text[i] - '0');
  }
  year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  month = v[4] * 10 + v[5];
  day = v[6] * 10 + v[7];
  return true;
}

long DaysFromCivil(long y, unsigned m, unsigned d) {
  // Years run from March here, putting the leap day last, so January and February belong to the
  // year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day 306: 584388 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years.
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values, hence the casts for bytes above 127.
    if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

uint32_t LeadingNumber(std::string_view v, size_t* used) {
  uint64_t n = 0;
  size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    n = n * 10 + static_cast<uint64_t>(v[i] - '0');
    // Holds at the 32-bit maximum while further digits are still counted in used, so the caller
    // resumes after the whole number.
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
    ++i;
  }
  if (used) *used = i;
  return static_cast<uint32_t>(n);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool IsValidDate(const SystemTime& t) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays below.
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  unsigned days = kDays[t.month - 1] + (t.month == 2 && IsLeap(t.year) ? 1 : 0);
  return t.day <= days;
}

}  // namespace

SystemTime ParseHTTPDate(std::string_view text) {
  SystemTime t{};
  size_t i = 0;
  // Fields are found by skipping to the next digit, so weekday names, commas, dashes and colons
  // need no parsing. "Sunday, 06-Nov-94 08:49:37 GMT" reads as 6, Nov, 94, 8, 49, 37.
  auto toDigit = [&] {
    while (i < text.size() && !IsDigit(text[i])) ++i;
  };
  auto number = [&] {
    size_t used = 0;
    uint32_t n = LeadingNumber(text.substr(i), &used);
    i += used;
    return n;
  };
  toDigit();
  t.day = number();
  if (t.day == 0) t.day = 1;
  while (i < text.size() && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
  t.month = 1;
  // An unknown month name stays January. The position is not moved, as the next toDigit passes
  // over the name.
  for (unsigned m = 0; m < 12; ++m) {
    if (StartsNoCase(text.substr(i), kMonthAbbrev[m])) {
      t.month = m + 1;
      break;
    }
  }
  toDigit();
  t.year = number();
  // Two-digit years split at 80: 94 becomes 1994 and 25 becomes 2025. A missing year becomes 1980,
  // so an empty text yields 1 January 1980, not the current time.
  if (t.year == 0)
    t.year = 1980;
  else if (t.year < 100)
    t.year += t.year >= 80 ? 1900 : 2000;
  toDigit();
  t.hour = number();
  toDigit();
  t.minute = number();
  toDigit();
  t.second = number();
  // A bad time field is zeroed on its own and the date is kept.
  if (t.hour > 23) t.hour = 0;
  if (t.minute > 59) t.minute = 0;
  if (t.second > 59) t.second = 0;
  if (t.year < 1980) {
    t.year = 1980;
    t.month = 2;
    t.day = 2;
    t.hour = t.minute = t.second = 0;
  }
  // A day the month lacks, such as 31 February, gives the current time instead, taken in UTC as
  // HTTP dates are.
  if (!IsValidDate(t) || t.year > 9999) {
    time_t now = WallClockSeconds();
    struct tm tm {};
    gmtime_r(&now, &tm);
    t = SystemTime{static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1), 0,
                   static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                   static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), 0};
  }
  return t;
}

}  // namespace core
