// ini_password: scrambled INI passwords (see ini_password.h).
#include "platform/quillet/ini_password.h"

#include <cstdint>

namespace core {

namespace {

// Turns a password into letters under a key and back: each byte is XORed with a key byte, then
// reduced by the nibble-swapped key byte two places on, wrapping round. Unscrambling undoes these
// steps in reverse order, so both loops must change together. The limit counts plain bytes, so
// scrambled text has at most 998 letters.
constexpr size_t kMaxBytes = 499;

uint8_t Swapped(char k) {
  uint8_t b = static_cast<uint8_t>(k);
  return static_cast<uint8_t>((b << 4) | (b >> 4));
}

}  // namespace

std::string ScrambleINIPassword(std::string_view key, std::string_view plain) {
  std::string out;
  if (key.empty() || plain.empty()) return out;
  size_t n = plain.size() < kMaxBytes ? plain.size() : kMaxBytes;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(plain[i]) ^ static_cast<uint8_t>(key[i % key.size()]);
    // Wraps modulo 256. Key "AB", plain "x": 0x78 ^ 0x41 = 0x39, less 0x14 gives 0x25, written
    // "CP".
    b = static_cast<uint8_t>(b - Swapped(key[(i + 2) % key.size()]));
    out += static_cast<char>('A' + (b >> 4));
    out += static_cast<char>('K' + (b & 15));
  }
  return out;
}

std::string UnscrambleINIPassword(std::string_view key, std::string_view stored) {
  std::string out;
  if (key.empty() || stored.empty()) return out;
  for (size_t i = 0, j = 0; i < stored.size() && j < kMaxBytes; i += 2, ++j) {
    char hi = stored[i];
    // An odd last letter gets a low nibble of 0, as does any letter outside K to Z.
    char lo = i + 1 < stored.size() ? stored[i + 1] : '\0';
    uint8_t b = 0;
    if (hi >= 'A' && hi <= 'P') b = static_cast<uint8_t>((hi - 'A') * 16);
    if (lo >= 'K' && lo <= 'Z') b = static_cast<uint8_t>(b + (lo - 'K'));
    b = static_cast<uint8_t>(b + Swapped(key[(j + 2) % key.size()]));
    b ^= static_cast<uint8_t>(key[j % key.size()]);
    // A decoded NUL ends the password, so text scrambled from bytes holding a NUL comes back only
    // up to it.
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace core
