// mmsc_counters: the MMS service centre's statistics and route counters,
// on the shared counter files (stat_counters.h).
//
// Contract:
//  - The six global counters MMSIN-USER, MMSIN-VASP, MMSOUT-MMSC,
//    MMSOUT-VASP, MMSOUT-SMTP and MMSRETRIEVED live in
//    <PrivateData>STATS/<NAME>-<year>.CTR and are written through: an
//    addition is on disk when AddStatCounter returns.
//    UseMMSCStatCounters makes them the process's counters (main, before
//    InitStatCounters).
//  - Route counters: <PrivateData>MMSCROUTE--<route>-<year><suffix>.CTR
//    (':', '/' and '\' of the route written as '-'); an addition is in
//    memory at once and on disk after the next FlushStatCounters (main,
//    once a second).
//  - Any thread may count.
#pragma once
#include <cstdint>
#include <string>

#include "core/stat_counters.h"

namespace mmsc {

enum MMSStatCounterType : int {
  MMSIN_USER = 0,
  MMSIN_VASP = 1,
  MMSOUT_MMSC = 2,
  MMSOUT_VASP = 3,
  MMSOUT_SMTP = 4,
  MMSRETRIEVED = 5,
};
inline constexpr int kMMSStatCounterCount = 6;
inline constexpr const char* kRouteCounterPrefix = "MMSCROUTE--";

void UseMMSCStatCounters();
using core::AddStatCounter;
std::string GetRouteCounterFileName(const char* route, int kind, unsigned year);
void AddRouteCounter(const char* route, int kind, uint32_t n);

}  // namespace mmsc
