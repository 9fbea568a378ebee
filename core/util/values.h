// values: how INI values are read, shared by every reader of KORVEL.INI
// and MMSC.INI.
//
// Contract:
//  - IsTrueValue: 1 when the text's first character is 'Y', 'y' or '1', or
//    the whole text is "TRUE" or "On" (either without regard to case);
//    anything else, an empty or null text included, is 0.
//  - ParseIniNumber: leading blanks, an optional sign, then the leading
//    decimal digits; 0 when there are none. Values beyond the 32-bit range
//    are held at its ends instead of wrapping.
//  - UnescapeCRLF: turns the two-character escapes \r and \n back into CR
//    and LF, in place (the text only shrinks); returns the text.
#pragma once
#include <cstdint>

namespace core {

int IsTrueValue(const char* text);
int32_t ParseIniNumber(const char* text);
char* UnescapeCRLF(char* text);

}  // namespace core
