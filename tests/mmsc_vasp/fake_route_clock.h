// The route sender tests' tick clock: it stands still until something
// sleeps, and sleeping moves both it and the test's wall clock on, so a
// route resting after a failure returns at once.
#pragma once
#include <atomic>
#include <cstdint>

#include "tests/common/temp_home.h"

inline std::atomic<uint64_t> gTick{1000};
inline uint64_t FakeTick() { return gTick.load(); }
inline void FakeSleep(unsigned ms) {
  gTick += ms;
  g_testNowMs += ms;
}
