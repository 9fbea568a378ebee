// char_codec: single characters between Windows code pages and UTF-16, for
// the WBXML writer, through the system's iconv.
//
// Contract:
//  - DecodeCodePageChar reads one character (one octet, or two for the
//    lead octet of a double-byte code page) from at most avail octets; the
//    result says how many octets it took, 0 when the octets are not a
//    character of the code page.
//  - EncodeCodePageChar writes the character's code page octets (at most
//    kMaxCodePageChar) and returns their count, 0 when the code page cannot
//    hold it.
//  - Code page 0 is the system code page (as CodePageCharset names it).
//    Converters are opened once per thread and code page and kept.
#pragma once
#include <cstddef>
#include <cstdint>

namespace core {

constexpr size_t kMaxCodePageChar = 10;

struct DecodedChar {
  uint16_t ch;
  size_t used;  // 0: not a character of the code page
};

DecodedChar DecodeCodePageChar(unsigned codePage, const uint8_t* p, size_t avail);
size_t EncodeCodePageChar(unsigned codePage, uint16_t ch, uint8_t* out);

}  // namespace core
