// md5: the MD5 digest (RFC 1321) and its lower-case hexadecimal text.
//
// Contract: MD5Init, then MD5Update any number of times, then MD5Final
// writes the 16-byte digest and clears the context. ComputeMD5Hex digests
// the bytes of a NUL-terminated text into 32 lower-case hex digits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

struct MD5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
};

void MD5Init(MD5Context& ctx);
void MD5Update(MD5Context& ctx, const void* data, size_t length);
void MD5Final(MD5Context& ctx, uint8_t digest[16]);
std::string ComputeMD5Hex(const char* text);
// The same for a byte range that may hold NULs.
std::string ComputeMD5Hex(const void* data, size_t length);

}  // namespace core
