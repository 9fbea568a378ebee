// user_data_header: see user_data_header.h.
#include "core/util/user_data_header.h"

#include <cstddef>

#include "core/util/strutil.h"

namespace core {

namespace {

constexpr size_t kMaxHeaderOctets = 149;
constexpr uint8_t kConcat8 = 0x00;
constexpr uint8_t kPorts16 = 0x05;
constexpr uint8_t kConcat16 = 0x08;

// The octet at text[2 * index]; false when it is not two hex digits.
bool OctetAt(const char* text, size_t index, uint8_t& out) {
  const char* p = text + 2 * index;
  if (!IsHexDigit(static_cast<unsigned char>(p[0])) || !IsHexDigit(static_cast<unsigned char>(p[1]))) return false;
  out = static_cast<uint8_t>(HexDigitValue(static_cast<unsigned char>(p[0])) * 16 +
                             HexDigitValue(static_cast<unsigned char>(p[1])));
  return true;
}

}  // namespace

UserDataHeader ParseUserDataHeader(const char* udhHex) {
  UserDataHeader none;
  if (!udhHex || !*udhHex) return none;
  uint8_t length = 0;
  if (!OctetAt(udhHex, 0, length)) return none;
  size_t total = length > kMaxHeaderOctets ? kMaxHeaderOctets : length;
  uint8_t octets[kMaxHeaderOctets];
  // OctetAt stops at the terminating NUL (not a hex digit) before it could
  // read past it: the first digit checked is never beyond the NUL.
  for (size_t i = 0; i < total; ++i)
    if (!OctetAt(udhHex, i + 1, octets[i])) return none;

  UserDataHeader h;
  size_t at = 0;
  while (at < total) {
    if (at + 2 > total) return none;
    uint8_t id = octets[at];
    size_t len = octets[at + 1];
    const uint8_t* data = octets + at + 2;
    if (at + 2 + len > total) return none;
    if (id == kConcat8 && len >= 3) {
      h.reference = data[0];
      h.fullReference = data[0];
      h.count = data[1];
      h.number = data[2];
    } else if (id == kConcat16 && len >= 4) {
      h.reference = data[1];
      h.fullReference = static_cast<uint16_t>(data[0] << 8 | data[1]);
      h.count = data[2];
      h.number = data[3];
    } else if (id == kPorts16 && len >= 2) {
      h.destinationPort = static_cast<uint16_t>(data[0] << 8 | data[1]);
      if (len >= 4) h.sourcePort = static_cast<uint16_t>(data[2] << 8 | data[3]);
    }
    at += len + 2;
  }
  h.concatenated = h.count != 0 && h.number != 0;
  return h;
}

}  // namespace core
