// sysclock: time for the programs, behind one seam that tests can set.
//
// Contract: MonotonicMs is the millisecond tick (timeGetTime, GetTickCount)
// from the monotonic clock. GetLocalSystemTime fills the Windows-style
// broken-down local time (localtime_r). ClockSetWallOverride replaces the
// wall clock (milliseconds since the epoch) for tests; null restores it.
// TickCountMs and TickSleepMs are the tick and the sleep of time-driven
// code that tests run on a fake clock (pacing, socket activity):
// ClockSetTickOverride replaces both (both null restores the real ones;
// the fake sleep is expected to move the fake tick on). Ticks never wrap.
#pragma once
#include <cstdint>
#include <ctime>

struct SystemTime {
  unsigned year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

uint64_t MonotonicMs();
int64_t WallClockMs();  // ms since the epoch, through the seam
time_t WallClockSeconds();
void GetLocalSystemTime(SystemTime& out);
void ToLocalSystemTime(time_t t, SystemTime& out);
void ClockSetWallOverride(int64_t (*nowMs)());
// Sleeps ms milliseconds (Sleep).
void SleepMs(unsigned ms);

// The tick and the sleep through the test seam.
uint64_t TickCountMs();
void TickSleepMs(unsigned ms);
void ClockSetTickOverride(uint64_t (*now)(), void (*sleep)(unsigned ms));

// Local time inside a signal handler, where localtime_r (which takes the
// time-zone lock) may not be called. NoteLocalTimeZone, run outside any
// handler (at start-up), notes the zone's UTC offset now and at each of its
// changes in the next two years; SignalSafeLocalTime then converts with
// plain arithmetic (async-signal-safe). Before any note it gives UTC.
void NoteLocalTimeZone();
SystemTime SignalSafeLocalTime(time_t t);
