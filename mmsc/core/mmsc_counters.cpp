// mmsc_counters: see mmsc_counters.h.
#include "mmsc/core/mmsc_counters.h"

namespace mmsc {

namespace {
// Connects the MMS counters to the shared counter files: the global names are registered as one
// set, in the order of MMSStatCounterType, and routes become named counters.
const char* const kNames[kMMSStatCounterCount] = {"MMSIN-USER",  "MMSIN-VASP",  "MMSOUT-MMSC",
                                                  "MMSOUT-VASP", "MMSOUT-SMTP", "MMSRETRIEVED"};

// Both route functions build the name here, so additions and file names agree.
std::string RouteCounterName(const char* route) { return std::string(kRouteCounterPrefix) + (route ? route : ""); }
}  // namespace

void UseMMSCStatCounters() {
  core::UseStatCounterSet({kNames, kMMSStatCounterCount, kMMSStatCounterCount, true, false});
}

std::string GetRouteCounterFileName(const char* route, int kind, unsigned year) {
  return core::GetNamedCounterFileName(RouteCounterName(route).c_str(), kind, year);
}

void AddRouteCounter(const char* route, int kind, uint32_t n) {
  core::AddNamedCounter(RouteCounterName(route).c_str(), kind, n);
}

}  // namespace mmsc
