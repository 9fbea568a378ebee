// md5: the MD5 digest of RFC 1321 (see md5.h).
#include "core/util/md5.h"

#include <cstring>

namespace core {

namespace {

// Hashes a byte stream into 16 bytes, working in blocks of 64. MD5Init sets the starting state,
// MD5Update gathers input in ctx.block and runs Transform each time the block fills, and MD5Final
// sends padding and the message length through MD5Update as well before writing the state out. The
// fill level of the block is not stored but derived from bitCount, so one context must go through
// the three calls in that order. ComputeMD5Hex does so on a local context and turns the digest
// into text.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// clang-format off
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// clang-format on

uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  // Words are built from single bytes, lowest first, so neither the host's byte order nor the
  // alignment of block matters: 01 02 03 04 gives 0x04030201.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each group of 16 steps reads every word once, in its own order: here i = 16, 17, 18 picks
      // words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The sums rely on unsigned wrap-around. next needs the old a and b, so it is computed before
    // the four values move along.
    uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.bitCount = 0;
  std::memset(ctx.block, 0, sizeof ctx.block);
}

void MD5Update(MD5Context& ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Must be read before bitCount grows: after 70 bytes bitCount is 560, which gives used = 6.
  size_t used = static_cast<size_t>((ctx.bitCount / 8) % 64);
  ctx.bitCount += static_cast<uint64_t>(length) * 8;
  while (length > 0) {
    // With used = 60 and length = 10, the first pass takes 4 bytes and transforms, and the second
    // leaves 6 in the block for the next call.
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(ctx.block + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used == 64) {
      Transform(ctx.state, ctx.block);
      used = 0;
    }
  }
}

void MD5Final(MD5Context& ctx, uint8_t digest[16]) {
  // Saved first, because the padding below also raises bitCount and the trailer must hold the
  // message's own length.
  uint64_t bits = ctx.bitCount;
  static const uint8_t kPad[64] = {0x80};
  size_t used = static_cast<size_t>((bits / 8) % 64);
  // Pads to 56 bytes within a block, leaving 8 for the length. used = 3 adds 53 bytes; used = 60
  // adds 60 and runs into a further block. The amount stays between 1 and 64, the size of kPad.
  MD5Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  // These 8 bytes fill the block exactly, which triggers the last Transform; the state is final
  // only after this call.
  MD5Update(ctx, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(ctx.state[i] >> (8 * j));
  std::memset(&ctx, 0, sizeof ctx);
}

std::string ComputeMD5Hex(const void* data, size_t length) {
  MD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, data, length);
  uint8_t digest[16];
  MD5Final(ctx, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string ComputeMD5Hex(const char* text) { return ComputeMD5Hex(text, std::strlen(text)); }

}  // namespace core
