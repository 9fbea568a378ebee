// Fuzz target: an account's ThrottleSpeed field. Whatever the bytes (the
// field is not NUL-terminated when full), the numbers stay within their
// cap, the interval within its own and 0 exactly when m is 0, and the
// parser reads nothing past the field.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "gateway/inbound/smpp/throttle_speed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past its end is a finding.
  std::vector<char> field(data, data + size);
  gw::ThrottleSpeed t = gw::ParseThrottleSpeed(field.data(), field.size());
  FUZZ_CHECK(t.messages <= 999999999u && t.seconds <= 999999999u && t.connections <= 999999999u);
  FUZZ_CHECK(t.intervalMs <= gw::kMaxSubmitIntervalMs);
  if (t.messages == 0) FUZZ_CHECK(t.intervalMs == 0);
  if (size == 0 || field[0] < '0' || field[0] > '9') FUZZ_CHECK(t.messages == 0 && t.seconds == 0 && t.connections == 0);
  // Text behind a NUL never counts. (An empty vector's data() may be null,
  // which memchr must not be given.)
  const void* nul = size ? memchr(field.data(), 0, field.size()) : nullptr;
  if (nul) {
    size_t cut = static_cast<size_t>(static_cast<const char*>(nul) - field.data());
    gw::ThrottleSpeed u = gw::ParseThrottleSpeed(field.data(), cut);
    FUZZ_CHECK(u.messages == t.messages && u.seconds == t.seconds && u.connections == t.connections);
  }
  return 0;
}
