// Fuzz target: the SendLimit text. The delay is 0 unless the text starts
// with a digit, and equals S x 1000 / N for texts small enough to check in
// 64 bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/vasp_route_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t ms = mmsc::ParseSendLimit(text);
  if (text.empty() || text[0] < '0' || text[0] > '9') FUZZ_CHECK(ms == 0);
  // A short "N[ ]/S" checked the long way.
  size_t at = 0;
  uint64_t n = 0, s = 0;
  while (at < text.size() && at < 9 && text[at] >= '0' && text[at] <= '9') n = n * 10 + (text[at++] - '0');
  if (at == 0 || at >= 9 || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  size_t digits = 0;
  if (at < text.size() && text[at] == '/') {
    ++at;
    while (at < text.size() && digits < 9 && text[at] >= '0' && text[at] <= '9') s = s * 10 + (text[at++] - '0'), ++digits;
    if (digits == 9) return 0;
  }
  if (s == 0) s = 1;
  uint64_t want = n == 0 ? 0 : s * 1000 / n;
  FUZZ_CHECK(ms == (want > UINT32_MAX ? UINT32_MAX : want));
  return 0;
}
