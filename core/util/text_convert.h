// text_convert: conversions between the text forms of message data.
//
// Contract:
//  - HexUCS2ToUTF8 is gsm_text's (included here for the callers).
//  - IsGSM7BitDCS / IsUnicodeDCS classify a data coding scheme: GSM 7-bit
//    for 0x00-0x3F with alphabet bits (3-2) 00 or 11, 0xC0-0xDF, and
//    0xF0-0xFF with bit 2 clear; UCS-2 for 0x00-0x3F with alphabet bits
//    10, 0xE0-0xEF, and 0x48.
#pragma once
#include <string>

#include "core/util/gsm_text.h"

namespace core {

bool IsGSM7BitDCS(int dcs);
bool IsUnicodeDCS(int dcs);

}  // namespace core
