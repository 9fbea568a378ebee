// base64: the RFC 4648 codec (see base64.h).
#include "core/util/base64.h"

#include <cstring>

namespace core {

namespace {

// Turns bytes into base64 text and back, three bytes to four characters. Both decoders cut their
// input into groups of four and hand each to DecodeGroup, which appends zero to three bytes.
// Padding has no case of its own: '=' decodes to 255 like any foreign character, and groups after
// it are still decoded.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes one group of up to four characters (missing ones are invalid).
void DecodeGroup(const int group[4], std::string& out) {
  uint8_t v[4];
  // Unfilled places are -1 and become 255, so a short last group acts as if padded. "TWE=" gives
  // 19, 22, 4, 255: the bytes 77 and 97, "Ma".
  for (int i = 0; i < 4; ++i) v[i] = group[i] < 0 ? 255 : Base64DecodeChar(group[i]);
  if (v[0] == 255 || v[1] == 255) return;
  out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
  if (v[2] == 255) return;
  out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
  if (v[3] == 255) return;
  out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
}

}  // namespace

char Base64EncodeChar(unsigned value) { return kAlphabet[value & 63]; }

uint8_t Base64DecodeChar(int c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 255;
}

std::string Base64Encode(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    unsigned b0 = p[i], b1 = i + 1 < length ? p[i + 1] : 0, b2 = i + 2 < length ? p[i + 2] : 0;
    out += Base64EncodeChar(b0 >> 2);
    out += Base64EncodeChar(((b0 & 3) << 4) | (b1 >> 4));
    out += i + 1 < length ? Base64EncodeChar(((b1 & 15) << 2) | (b2 >> 6)) : '=';
    out += i + 2 < length ? Base64EncodeChar(b2 & 63) : '=';
  }
  return out;
}

std::string Base64EncodeString(const char* text) { return Base64Encode(text, std::strlen(text)); }

std::string Base64DecodeString(const char* text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    int group[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4 && *p; ++i) group[i] = *p++;
    DecodeGroup(group, out);
  }
  return out;
}

size_t Base64Decode(const char* text, size_t maxLength, std::string& out) {
  size_t before = out.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // strnlen stops at the NUL or at maxLength, so a text filling maxLength needs no terminator.
  const unsigned char* end = p + strnlen(text, maxLength);
  while (p < end) {
    int group[4] = {-1, -1, -1, -1};
    int n = 0;
    while (n < 4 && p < end) {
      // Skipped bytes do not count towards the four, so a line break inside a group leaves its
      // characters together.
      if (*p <= 0x20) {
        ++p;
        continue;
      }
      group[n++] = *p++;
    }
    if (n > 0) DecodeGroup(group, out);
  }
  return out.size() - before;
}

}  // namespace core
