// sysclock: monotonic ticks, the wall clock seam and local time (see sysclock.h).
#include "platform/base/sysclock.h"

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int64_t (*)()> g_wallOverride{nullptr};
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

void ToLocalSystemTime(time_t t, SystemTime& out) {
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
