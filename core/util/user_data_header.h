// user_data_header: the concatenation and port elements of a user data
// header given as hexadecimal text (received messages, the SMPP server's
// submissions).
//
// Contract:
//  - The text is the header's length octet followed by that many octets,
//    two hexadecimal digits each (either case); text after the header is
//    not looked at.
//  - Elements: 0 (concatenation, 8-bit reference, length >= 3), 8
//    (concatenation, 16-bit reference, length >= 4: reference holds the
//    low byte, fullReference the whole reference; for element 0 the two
//    are the same), 5 (16-bit ports, length >= 2: destination; >= 4:
//    source too). Others are skipped; a later element of a kind overwrites
//    an earlier one. The header length is cut to 149.
//  - Bad input gives all outputs 0 and never reads past the text: a length
//    octet or header octet that is not two hexadecimal digits (odd length,
//    other characters), a header length beyond the text, an element
//    running past the header's end.
//  - concatenated is true when both count and number are non-zero.
//  - Pure; any thread.
#pragma once
#include <cstdint>

namespace core {

struct UserDataHeader {
  uint8_t reference = 0;
  uint16_t fullReference = 0;
  uint8_t count = 0;
  uint8_t number = 0;
  uint16_t destinationPort = 0;
  uint16_t sourcePort = 0;
  bool concatenated = false;
};

UserDataHeader ParseUserDataHeader(const char* udhHex);

}  // namespace core
