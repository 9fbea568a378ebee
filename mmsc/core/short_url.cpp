// short_url: short links (see short_url.h).
#include "mmsc/core/short_url.h"

#include <atomic>

#include "core/message_id.h"
#include "platform/tobrin/bind.h"

namespace mmsc {

namespace {

// Draws a 64-bit value, spells it as a code, and stores the path under the first code the store
// does not already know. The one piece of shared state is the atomic value source, which tests may
// swap.
constexpr int kAttempts = 5;

uint64_t SecureValue() { return uint64_t{core::GetSecureRandomID()} << 32 | core::GetSecureRandomID(); }

std::atomic<ShortCodeSource> g_source{nullptr};

uint64_t NextValue() {
  ShortCodeSource s = g_source.load();
  return s ? s() : SecureValue();
}

}  // namespace

std::string ShortCodeOf(uint64_t value) {
  std::string code(8, 'A');
  // Fills from the right, six bits a step: 65 gives digit 1 twice and then zeros, so "AAAAAABB".
  for (int i = 7; i >= 0; --i, value >>= 6) code[i] = kShortCodeAlphabet[value & 63];
  return code;
}

std::string CreateShortURL(const std::string& longPath) {
  if (!LoadTobrinDLL() || !Tobrin.sqlShortURLAdd || !Tobrin.sqlShortURLGet) return "";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string code = ShortCodeOf(NextValue());
    char taken[kSqlShortURLPathSize];
    if (Tobrin.sqlShortURLGet(code.c_str(), taken)) continue;
    return Tobrin.sqlShortURLAdd(code.c_str(), longPath.c_str()) ? kShortURLPrefix + code : "";
  }
  return "";
}

void SetShortCodeSourceForTests(ShortCodeSource source) { g_source = source; }

}  // namespace mmsc
