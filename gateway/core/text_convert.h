// text_convert: conversions between the text forms of message data.
//
// Contract:
//  - HexUCS2ToUTF8 reads one UCS-2 character from each group of four
//    hexadecimal digits (big-endian, as the send API writes Unicode data),
//    at most 8191 characters. A group cut short by the end of the text
//    uses the digits it has; a character that is not a hexadecimal digit
//    where a group starts ends the text; a character of value 0 ends the
//    output. Characters are written as 1 to 3 UTF-8 bytes.
//  - IsGSM7BitDCS / IsUnicodeDCS classify a data coding scheme: GSM 7-bit
//    for 0x00-0x3F with alphabet bits (3-2) 00 or 11, 0xC0-0xDF, and
//    0xF0-0xFF with bit 2 clear; UCS-2 for 0x00-0x3F with alphabet bits
//    10, 0xE0-0xEF, and 0x48.
#pragma once
#include <string>

namespace gw {

std::string HexUCS2ToUTF8(const char* hex);
bool IsGSM7BitDCS(int dcs);
bool IsUnicodeDCS(int dcs);

}  // namespace gw
