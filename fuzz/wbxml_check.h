// Checks that a compiled WBXML document is well formed: a complete header,
// every token complete, attribute lists and elements each closed by END,
// nothing left open at the end and nothing after the root closes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_util.h"

inline size_t ReadUintvarChecked(const uint8_t*& p, const uint8_t* end) {
  size_t value = 0;
  for (int i = 0; i < 5; ++i) {
    FUZZ_CHECK(p < end);
    uint8_t octet = *p++;
    value = (value << 7) | (octet & 0x7F);
    if (!(octet & 0x80)) return value;
  }
  FUZZ_CHECK(!"uintvar longer than five octets");
  return 0;
}

inline void CheckWellFormedWBXML(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  FUZZ_CHECK(p < end);
  ++p;                           // version
  ReadUintvarChecked(p, end);    // public id
  ReadUintvarChecked(p, end);    // charset
  FUZZ_CHECK(ReadUintvarChecked(p, end) == 0);  // these compilers keep the string table empty
  size_t depth = 0;
  bool inAttributes = false;
  bool rootSeen = false;
  while (p < end) {
    FUZZ_CHECK(!(rootSeen && depth == 0 && !inAttributes));  // nothing after the root
    uint8_t t = *p++;
    switch (t) {
      case 0x01:  // END
        if (inAttributes) {
          inAttributes = false;
        } else {
          FUZZ_CHECK(depth > 0);
          --depth;
        }
        continue;
      case 0x03:  // STR_I
      case 0x40: case 0x41: case 0x42:  // EXT_I_n
        while (p < end && *p != 0) ++p;
        FUZZ_CHECK(p < end);
        ++p;
        continue;
      case 0x02: case 0x80: case 0x81: case 0x82: case 0x83:  // ENTITY, EXT_T_n, STR_T
        ReadUintvarChecked(p, end);
        continue;
      case 0xC3: {  // OPAQUE
        FUZZ_CHECK(inAttributes);
        size_t length = ReadUintvarChecked(p, end);
        FUZZ_CHECK(static_cast<size_t>(end - p) >= length);
        p += length;
        continue;
      }
      default:
        break;
    }
    if (inAttributes) continue;  // an attribute start or value token
    FUZZ_CHECK((t & 0x3F) >= 0x05);
    rootSeen = true;
    if (t & 0x40) ++depth;
    if (t & 0x80) inAttributes = true;
  }
  FUZZ_CHECK(!inAttributes);
  FUZZ_CHECK(depth == 0);
}
