// throttle_speed: an account's ThrottleSpeed field, "m/s/n": m SMPP
// submissions per s seconds, at most n connections at once.
//
// Contract:
//  - Looked at only when its first character is a digit (else all 0).
//    Leading digits give m; blanks after them are skipped; "/" and digits
//    give s; a further "/" right after s's digits and digits give n. Text
//    after what was read is ignored.
//  - A number's digits beyond 999999999 are read but keep that value, so
//    no number overflows.
//  - intervalMs (m not 0): s x 1000 / m milliseconds, s = 0 counting as 1,
//    held at kMaxSubmitIntervalMs so a typing slip cannot stall a session
//    for hours. 0 when m is 0 (no pacing).
//  - Pure; any thread.
#pragma once
#include <cstdint>

namespace gw {

inline constexpr uint32_t kMaxSubmitIntervalMs = 60000;

struct ThrottleSpeed {
  uint32_t messages = 0;     // m
  uint32_t seconds = 0;      // s
  uint32_t connections = 0;  // n, 0 = the default limit
  uint32_t intervalMs = 0;
};

ThrottleSpeed ParseThrottleSpeed(const char* text, unsigned long length);

}  // namespace gw
