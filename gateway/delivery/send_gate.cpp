// send_gate: send gate and pacing (see send_gate.h).
#include "gateway/delivery/send_gate.h"

#include <atomic>

#include "core/process_frame.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {
// This module's own lock.
CriticalSection& SendGateLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// Tick of the last pass through the gate; 0 = none yet. Under the
// send-gate lock.
uint64_t g_gateStamp = 0;

bool HasElapsed(uint64_t now, uint64_t since, uint64_t interval) {
  // A stamp from the future (never with a monotonic clock) counts as now.
  return now >= since && now - since >= interval;
}

}  // namespace

void ResetSendGateForTests() {
  CSLock lock(SendGateLock());
  g_gateStamp = 0;
}

bool ApplyMessageThrottle(bool wait) {
  CSLock lock(SendGateLock());
  int32_t delay = CurrentSettings()->MessageThrottleDelay;
  if (delay <= 0) return true;
  auto open = [&] { return g_gateStamp == 0 || HasElapsed(TickCountMs(), g_gateStamp, uint64_t(delay)); };
  if (wait) {
    while (!ShutdownFlag.load() && !open()) TickSleepMs(1);
  } else if (!open()) {
    return false;
  }
  g_gateStamp = TickCountMs();
  return true;
}

uint64_t WaitThrottleInterval(uint32_t intervalMs, uint64_t stamp) {
  if (intervalMs == 0) return TickCountMs();
  uint64_t maxSleeps = 2ull * intervalMs;
  for (uint64_t n = 0; n < maxSleeps && !ShutdownFlag.load(); ++n) {
    if (HasElapsed(TickCountMs(), stamp, intervalMs)) break;
    TickSleepMs(1);
  }
  return TickCountMs();
}

bool CheckThrottleInterval(uint32_t intervalMs, uint64_t& last) {
  uint64_t now = TickCountMs();
  if (intervalMs == 0) {
    last = now;
    return true;
  }
  if (!HasElapsed(now, last, intervalMs)) return false;
  last = (now - last == uint64_t(intervalMs) + 1) ? now - 1 : now;
  return true;
}

}  // namespace gw
