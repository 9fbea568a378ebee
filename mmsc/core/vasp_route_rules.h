// vasp_route_rules: the rules every outbound route thread follows: when a
// failed message is tried again, when it is too old, how long a failing
// route rests, which status codes count, how fast a route may send, and
// the thread's list of queue files to pass over.
//
// Contract:
//  - IsVASPRetryDue, IsVASPRetryMaxAgeExceeded, GetVASPInitRetryTime are
//    the shared retry rules (core/retry.h) with their keys read at
//    each call from [MMSC] of MMSC.INI and, where that is empty or absent,
//    from [KORVEL] of KORVEL.INI (MMSCRetrySetting). Times come through
//    the platform clock seam.
//  - IsInCommaList: text equals one entry of the comma list, ignoring case;
//    blanks after a comma are skipped; an empty text is in no list.
//  - VASPRouteState: one per route name (compared ignoring case), shared by
//    the route's threads and kept in one process-wide list. Acquire finds or
//    makes it (reference count 1, no delay, no send yet) under the list
//    lock; Release drops one reference and frees it at 0 (an unknown name
//    does nothing). The record's own lock guards its tick fields and is
//    what WaitVASPSendLimit holds while it waits, so a route's threads send
//    one after the other. InitVASPRouteStateList makes the list's lock
//    (main calls it at start; later calls do nothing).
//  - ParseSendLimit: "N[ blanks][/S]" -> S x 1000 / N milliseconds,
//    computed in 64 bits and held at 2^32 - 1; S is the digits right after
//    '/', 0 or none counting as 1; a text not starting with a digit, or
//    N = 0, gives 0 (no limit). LoadVASPOutTickDelay reads the route's
//    [VASP] SendLimit and stores it, writing "<route> Tick Delay = <ms>"
//    under "LoadVASPOutTickDelay" when it changed.
//  - WaitVASPSendLimit: with a delay, holds the record's lock and sleeps
//    1 ms at a time (the tick seam's sleep) until the delay has passed
//    since the route's last send, 2 x delay sleeps were made, or
//    ShutdownFlag is set; then notes the send and returns its tick (0
//    without a limit, which never waits). The first send of a record
//    does not wait.
//  - The skip list of a route thread is the shared one (skip_list.h) with
//    kMMSCSkipQShape: MakeVASPSkipQ gives an empty one of that shape.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "core/retry.h"
#include "core/skip_list.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace mmsc {

// [MMSC] of MMSC.INI, then [KORVEL] of KORVEL.INI, then def.
std::string MMSCRetrySetting(const char* key, const char* def);

bool IsVASPRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime);
bool IsVASPRetryMaxAgeExceeded(osf::File& queueFile);
time_t GetVASPInitRetryTime(uint32_t failures);

bool IsInCommaList(std::string_view list, std::string_view text);

struct VASPRouteState {
  std::string route;
  std::mutex lock;                      // guards lastSendTick and sent
  uint64_t lastSendTick = 0;
  bool sent = false;                    // lastSendTick holds a send
  std::atomic<uint32_t> tickDelay{0};   // ms between sends, 0 = no limit
  std::mutex digestLock;                // the nonce count of the route's digest login
  uint32_t references = 0;              // guarded by the list lock
};

void InitVASPRouteStateList();
VASPRouteState* AcquireVASPRouteState(const std::string& route);
void ReleaseVASPRouteState(const std::string& route);

uint32_t ParseSendLimit(std::string_view text);
void LoadVASPOutTickDelay(VASPRouteState& state);
// The tick noted as the send (0 without a limit).
uint64_t WaitVASPSendLimit(VASPRouteState* state);

core::SkipQ MakeVASPSkipQ();

}  // namespace mmsc
