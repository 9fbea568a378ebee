// iso2022jp: see iso2022jp.h.
#include "gateway/core/util/iso2022jp.h"

#include <cstdint>

namespace gw {
namespace {

// Rewrites ISO-2022-JP text as Shift_JIS in a single pass. EscapeSwitch recognises the mode
// changes, and the loop drops them and converts byte pairs while double-byte mode is on.
constexpr char kEsc = 0x1B;

// The flag an escape sequence at i sets: 0 off, 1 on, -1 not one of ours.
int EscapeSwitch(const std::string& text, size_t i) {
  // An escape cut short by the end of the text is left as data.
  if (i + 2 >= text.size() || text[i] != kEsc) return -1;
  const char mid = text[i + 1];
  const char last = static_cast<char>(text[i + 2] & ~0x20);  // either case
  if (mid == '(' && (last == 'B' || last == 'J')) return 0;
  if (mid == '$' && (last == '@' || last == 'B')) return 1;
  return -1;
}

}  // namespace

bool ConvertISO2022JPToShiftJIS(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool doubleByte = false;
  bool found = false;
  for (size_t i = 0; i < text.size();) {
    const int sw = EscapeSwitch(text, i);
    if (sw >= 0) {
      doubleByte = sw == 1;
      found = true;
      i += 3;
      continue;
    }
    if (!doubleByte || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const unsigned j1 = static_cast<uint8_t>(text[i]);
    const unsigned j2 = static_cast<uint8_t>(text[i + 1]);
    // Two JIS rows share one lead byte. For 0x24 0x22, s1 is 0x12 + 0x70 = 0x82 and s2 is 0x22 +
    // 0x7E = 0xA0.
    const unsigned s1 = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
    // In odd rows the trail byte steps over 0x7F: 0x5F gives 0x7E, 0x60 gives 0x80.
    const unsigned s2 = (j1 % 2 == 0) ? j2 + 0x7E : (j2 >= 0x60 ? j2 + 0x20 : j2 + 0x1F);
    out.push_back(static_cast<char>(s1 & 0xFF));
    out.push_back(static_cast<char>(s2 & 0xFF));
    i += 2;
  }
  if (found) text = std::move(out);
  return found;
}

}  // namespace gw
