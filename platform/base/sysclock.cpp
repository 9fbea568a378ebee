// sysclock: monotonic ticks, the wall clock seam and local time (see sysclock.h).
#include "platform/base/sysclock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {
std::atomic<int64_t (*)()> g_wallOverride{nullptr};
std::atomic<uint64_t (*)()> g_tickOverride{nullptr};
std::atomic<void (*)(unsigned)> g_sleepOverride{nullptr};

// The zone's offsets: offset[i] applies from from[i] on (from[0] is the
// start of time). Published by the count, read in signal handlers.
constexpr int kMaxZoneSpans = 16;
struct ZoneSpans {
  time_t from[kMaxZoneSpans];
  long offset[kMaxZoneSpans];
  std::atomic<int> count{0};
};
ZoneSpans g_zone;

long OffsetAt(time_t t) {
  struct tm tm {};
  return ::localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, unsigned& year, unsigned& month, unsigned& day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<unsigned>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  month = static_cast<unsigned>(m);
  day = static_cast<unsigned>(d);
}
}  // namespace

void NoteLocalTimeZone() {
  constexpr time_t kDay = 86400;
  time_t now = ::time(nullptr);
  int n = 0;
  long current = OffsetAt(now);
  g_zone.count.store(0, std::memory_order_release);
  g_zone.from[n] = 0;
  g_zone.offset[n++] = current;
  for (time_t t = now + kDay; t < now + 2 * 366 * kDay && n < kMaxZoneSpans; t += kDay) {
    long next = OffsetAt(t);
    if (next == current) continue;
    // The change lies within the last day: find its first second.
    time_t lo = t - kDay, hi = t;
    while (hi - lo > 1) {
      time_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == current ? lo : hi) = mid;
    }
    g_zone.from[n] = hi;
    g_zone.offset[n++] = next;
    current = next;
  }
  g_zone.count.store(n, std::memory_order_release);
}

SystemTime SignalSafeLocalTime(time_t t) {
  long offset = 0;
  int n = g_zone.count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (i == 0 || t >= g_zone.from[i]) offset = g_zone.offset[i];
  int64_t local = static_cast<int64_t>(t) + offset;
  int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  SystemTime out{};
  CivilFromDays(days, out.year, out.month, out.day);
  out.dayOfWeek = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out.hour = static_cast<unsigned>(secs / 3600);
  out.minute = static_cast<unsigned>(secs / 60 % 60);
  out.second = static_cast<unsigned>(secs % 60);
  return out;
}

uint64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t WallClockMs() {
  if (auto fn = g_wallOverride.load(std::memory_order_acquire)) return fn();
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

time_t WallClockSeconds() {
  int64_t ms = WallClockMs();
  // Floor, so that a time just before the epoch stays in its own second.
  return static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
}

namespace {

// What localtime_r's answer depends on besides the time: the zone glibc
// holds (its names, offset and DST flag, which tzset sets) and the TZ
// variable it was set from (a change is taken up at the next tzset).
struct ZoneKey {
  const char* name0 = nullptr;
  const char* name1 = nullptr;
  long offset = 0;
  int dst = 0;
  bool tzSet = false;
  std::string tz;

  static bool Matches(const ZoneKey& k) {
    const char* env = std::getenv("TZ");
    return k.name0 == tzname[0] && k.name1 == tzname[1] && k.offset == timezone && k.dst == daylight &&
           k.tzSet == (env != nullptr) && (!env || k.tz == env);
  }
  void Take() {
    const char* env = std::getenv("TZ");
    name0 = tzname[0];
    name1 = tzname[1];
    offset = timezone;
    dst = daylight;
    tzSet = env != nullptr;
    tz = env ? env : "";
  }
};

// The last second converted on this thread: log lines and counters ask
// for the local time many times a second.
struct LocalSecond {
  bool valid = false;
  time_t t = 0;
  ZoneKey zone;
  SystemTime value{};
};

}  // namespace

void ToLocalSystemTime(time_t t, SystemTime& out) {
  thread_local LocalSecond last;
  if (last.valid && last.t == t && ZoneKey::Matches(last.zone)) {
    out = last.value;
    return;
  }
  last.valid = false;
  last.zone.Take();  // before the conversion: a zone changed meanwhile misses next time
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) {
    out = SystemTime{1970, 1, 4, 1, 0, 0, 0, 0};
    return;
  }
  out.year = static_cast<unsigned>(tm.tm_year + 1900);
  out.month = static_cast<unsigned>(tm.tm_mon + 1);
  out.dayOfWeek = static_cast<unsigned>(tm.tm_wday);
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.hour = static_cast<unsigned>(tm.tm_hour);
  out.minute = static_cast<unsigned>(tm.tm_min);
  out.second = static_cast<unsigned>(tm.tm_sec);
  out.milliseconds = 0;
  last.t = t;
  last.value = out;
  last.valid = true;
}

void GetLocalSystemTime(SystemTime& out) {
  int64_t ms = WallClockMs();
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  ToLocalSystemTime(secs, out);
  out.milliseconds = static_cast<unsigned>(ms - static_cast<int64_t>(secs) * 1000);
}

void ClockSetWallOverride(int64_t (*nowMs)()) { g_wallOverride.store(nowMs, std::memory_order_release); }

void SleepMs(unsigned ms) {
  struct timespec req {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

uint64_t TickCountMs() {
  if (auto fn = g_tickOverride.load(std::memory_order_acquire)) return fn();
  return MonotonicMs();
}

void TickSleepMs(unsigned ms) {
  if (auto fn = g_sleepOverride.load(std::memory_order_acquire)) return fn(ms);
  SleepMs(ms);
}

void ClockSetTickOverride(uint64_t (*now)(), void (*sleep)(unsigned ms)) {
  g_tickOverride.store(now, std::memory_order_release);
  g_sleepOverride.store(sleep, std::memory_order_release);
}
