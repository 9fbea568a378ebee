// iso2022jp: ISO-2022-JP mail text to Shift_JIS.
//
// Contract:
//  - ConvertISO2022JPToShiftJIS walks the text with a double-byte flag,
//    off at the start: ESC ( B and ESC ( J switch it off, ESC $ @ and
//    ESC $ B on (the last character in either case); these sequences are
//    removed, any other byte is kept. While the flag is on each pair of
//    bytes is turned from JIS X 0208 to Shift_JIS; a single byte left at
//    the end is kept. The result is never longer than the text. Returns
//    whether one of the four sequences was found (the text is then
//    Shift_JIS).
//  - Pure; any thread may call.
#pragma once
#include <string>

namespace gw {

bool ConvertISO2022JPToShiftJIS(std::string& text);

}  // namespace gw
