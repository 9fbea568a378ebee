/*
 * Packs 32-bit values into the variable-length integers of WSP and reads them back. Both
 * multi-octet writers collect octets from the low end in a small local array and copy them out
 * reversed, since the high end goes first on the wire. The matching readers move a local pointer
 * and store it back only on success.
 */
#include "platform/wsp/wsp_int.h"

namespace core {

void EncodeWSPLongInteger(uint32_t value, uint8_t* buffer, size_t& position) {
  uint8_t octets[4];
  size_t n = 0;
  while (value > 255) {
    octets[n++] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  // Runs for zero too, so 0 becomes 01 00 and 0x1234 becomes 02 12 34.
  octets[n++] = static_cast<uint8_t>(value);
  buffer[position++] = static_cast<uint8_t>(n);
  while (n > 0) buffer[position++] = octets[--n];
}

void EncodeWSPUintvar(uint32_t value, uint8_t* buffer, size_t& position) {
  uint8_t groups[5];
  size_t n = 0;
  groups[n++] = static_cast<uint8_t>(value & 0x7F);
  value >>= 7;
  while (value > 0) {
    // Only the group written last lacks the 0x80 bit: 300 becomes 82 2C.
    groups[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  while (n > 0) buffer[position++] = groups[--n];
}

void EncodeWSPIntegerValue(uint32_t value, uint8_t* buffer, size_t& position) {
  if (value < 127) {
    buffer[position++] = static_cast<uint8_t>(0x80 | value);
    return;
  }
  EncodeWSPLongInteger(value, buffer, position);
}

std::optional<uint32_t> DecodeWSPLongInteger(const uint8_t*& p, const uint8_t* end) {
  if (p >= end) return std::nullopt;
  size_t length = *p;
  // The 1 taken off is the length octet itself; the check above keeps the difference from going
  // negative.
  if (length > static_cast<size_t>(end - p - 1)) return std::nullopt;
  uint32_t value = 0;
  const uint8_t* q = p + 1;
  for (size_t i = 0; i < length; ++i) value = (value << 8) | *q++;
  p = q;
  return value;
}

std::optional<uint32_t> DecodeWSPIntegerValue(const uint8_t*& p, const uint8_t* end) {
  if (p >= end) return std::nullopt;
  if (*p & 0x80) return static_cast<uint32_t>(*p++ & 0x7F);
  return DecodeWSPLongInteger(p, end);
}

std::optional<uint32_t> DecodeWSPUintvar(const uint8_t*& p, const uint8_t* end) {
  uint32_t value = 0;
  const uint8_t* q = p;
  for (int count = 0; count < 5 && q < end; ++count) {
    uint8_t octet = *q++;
    value = (value << 7) | (octet & 0x7F);
    if (!(octet & 0x80)) {
      p = q;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace core
