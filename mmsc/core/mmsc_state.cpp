// mmsc_state: see mmsc_state.h.
#include "mmsc/core/mmsc_state.h"

namespace mmsc {

// Defines the process-wide atomics with their values before anyone writes them, and three
// accessors that each build a pool on the first call and return that same pool from then on.
std::atomic<int> SSLServerCertReady{0};
std::atomic<int> MMSCUserCount{0};
std::atomic<uint16_t> CurrentWebPort{0};
// A slot added to ListenSlot needs its own -1 here: elements left out of the list start as 0,
// which is a valid socket descriptor.
std::atomic<int> ListenSocketSlots[kListenSlotCount] = {-1, -1, -1, -1, -1};

// Never destroyed: threads may outlive main.
core::KeepAlivePool& SmsAccountingKeepAlivePool() {
  static auto* pool = new core::KeepAlivePool;
  return *pool;
}
core::KeepAlivePool& MmsAccountingKeepAlivePool() {
  static auto* pool = new core::KeepAlivePool;
  return *pool;
}
core::KeepAlivePool& MmsRoutingKeepAlivePool() {
  static auto* pool = new core::KeepAlivePool;
  return *pool;
}

}  // namespace mmsc
