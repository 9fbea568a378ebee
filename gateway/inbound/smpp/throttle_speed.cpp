// throttle_speed: see throttle_speed.h.
#include "gateway/inbound/smpp/throttle_speed.h"

namespace gw {

namespace {

constexpr uint32_t kNumberMax = 999999999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t ReadNumber(const char* text, unsigned long length, unsigned long& at) {
  uint32_t v = 0;
  for (; at < length && IsDigit(text[at]); ++at) {
    uint32_t next = v * 10 + static_cast<uint32_t>(text[at] - '0');
    // Once v exceeds 99999999 another digit cannot fit, so the first test settles the result and a
    // product that wrapped in 32 bits is discarded. The loop still consumes the remaining digits,
    // which leaves the caller at the character after the number.
    v = v > kNumberMax / 10 || next > kNumberMax ? kNumberMax : next;
  }
  return v;
}

}  // namespace

ThrottleSpeed ParseThrottleSpeed(const char* text, unsigned long length) {
  ThrottleSpeed t;
  if (!text || length == 0 || !IsDigit(text[0])) return t;
  unsigned long at = 0;
  t.messages = ReadNumber(text, length, at);
  while (at < length && text[at] == ' ') ++at;
  if (at + 1 < length && text[at] == '/' && IsDigit(text[at + 1])) {
    ++at;
    t.seconds = ReadNumber(text, length, at);
    if (at + 1 < length && text[at] == '/' && IsDigit(text[at + 1])) {
      ++at;
      t.connections = ReadNumber(text, length, at);
    }
  }
  if (t.messages) {
    // The product needs 64 bits. The division truncates: "3/1" gives 333 ms, and "2000/1" gives 0,
    // the same as no pacing.
    uint64_t ms = static_cast<uint64_t>(t.seconds ? t.seconds : 1) * 1000u / t.messages;
    t.intervalMs = ms > kMaxSubmitIntervalMs ? kMaxSubmitIntervalMs : static_cast<uint32_t>(ms);
  }
  return t;
}

}  // namespace gw
