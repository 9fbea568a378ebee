// text_convert: see text_convert.h.
#include "gateway/core/text_convert.h"

#include <cctype>
#include <cstdint>

#include "gateway/core/strutil.h"
#include "platform/quillet/gsm_alphabet.h"

namespace gw {

// Turns hex-coded UCS-2 into UTF-8 and sorts data coding scheme values into GSM 7-bit or UCS-2 by
// range and bit tests, keeping no state between calls.
std::string HexUCS2ToUTF8(const char* hex) {
  std::string out;
  if (!hex) return out;
  for (int chars = 0; chars < 8191 && std::isxdigit(static_cast<unsigned char>(*hex)); ++chars) {
    unsigned ch = 0;
    for (int i = 0; i < 4 && *hex; ++i) ch = ch << 4 | static_cast<unsigned>(HexDigitValue(*hex++));
    if (ch == 0) break;
    AppendUTF8Char(out, ch);
  }
  return out;
}

bool IsGSM7BitDCS(int dcs) {
  if (dcs >= 0x00 && dcs <= 0x3F) {
    // Bits 3-2 pick the alphabet: 0x08 gives 2, so it is refused here and accepted by
    // IsUnicodeDCS.
    int alphabet = (dcs >> 2) & 3;
    return alphabet == 0 || alphabet == 3;
  }
  if (dcs >= 0xC0 && dcs <= 0xDF) return true;
  // 0xF1 has bit 2 clear and passes; 0xF5 does not.
  if (dcs >= 0xF0 && dcs <= 0xFF) return (dcs & 0x04) == 0;
  return false;
}

bool IsUnicodeDCS(int dcs) {
  if (dcs >= 0x00 && dcs <= 0x3F) return ((dcs >> 2) & 3) == 2;
  if (dcs >= 0xE0 && dcs <= 0xEF) return true;
  return dcs == 0x48;
}

}  // namespace gw
