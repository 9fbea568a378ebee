// text_convert: see text_convert.h.
#include "core/util/text_convert.h"

#include <cstdint>

namespace core {

bool IsGSM7BitDCS(int dcs) {
  if (dcs >= 0x00 && dcs <= 0x3F) {
    // Dropping the two low bits leaves the alphabet: 0x11 gives 0 and counts as 7-bit, while 0x04
    // gives 1 and does not.
    int alphabet = (dcs >> 2) & 3;
    return alphabet == 0 || alphabet == 3;
  }
  if (dcs >= 0xC0 && dcs <= 0xDF) return true;
  if (dcs >= 0xF0 && dcs <= 0xFF) return (dcs & 0x04) == 0;
  return false;
}

bool IsUnicodeDCS(int dcs) {
  if (dcs >= 0x00 && dcs <= 0x3F) return ((dcs >> 2) & 3) == 2;
  if (dcs >= 0xE0 && dcs <= 0xEF) return true;
  return dcs == 0x48;
}

}  // namespace core
