// send_gate: the process-wide send gate and the per-connection pacing
// functions of the sender threads.
//
// Contract:
//  - Ticks are milliseconds of the monotonic clock as 64-bit values
//    (TickCountMs); they never wrap. Every function here reads the tick and
//    sleeps through the clock's one test seam (ClockSetTickOverride,
//    platform/base/sysclock.h) so that a test can run the pacing on a fake
//    clock.
//  - ApplyMessageThrottle(wait): with MessageThrottleDelay 0 (or less) true
//    at once, the stamp untouched. Otherwise the gate opens when at least
//    MessageThrottleDelay ms have passed since the last pass (the first
//    call passes at once). With wait it sleeps 1 ms per turn under the
//    send-gate lock until the gate opens or ShutdownFlag is set, then
//    passes; without wait it returns false when the gate is shut. A pass
//    sets the stamp to now. The wait happens under the lock, so all
//    senders of the process pass one at a time, the delay apart.
//  - WaitThrottleInterval(interval, stamp): sleeps 1 ms per turn until
//    interval ms have passed since stamp, ShutdownFlag is set, or
//    2 x interval sleeps were made (a stalled clock cannot hang a sender);
//    returns now. Interval 0 returns now at once.
//  - CheckThrottleInterval(interval, last): false while fewer than interval
//    ms have passed since last; otherwise last = now (now - 1 when exactly
//    interval + 1 ms have passed, so a steady sender that polls in 1 ms
//    steps keeps its rate) and true. Interval 0: last = now, true.
#pragma once
#include <cstdint>

#include "platform/base/sysclock.h"

namespace gw {

// Forgets the stamp of the last pass (tests).
void ResetSendGateForTests();

bool ApplyMessageThrottle(bool wait);
uint64_t WaitThrottleInterval(uint32_t intervalMs, uint64_t stamp);
bool CheckThrottleInterval(uint32_t intervalMs, uint64_t& last);

}  // namespace gw
