// sms_text: SMS character sets and septet packing (see sms_text.h).
#include "platform/plomet/engine/sms_text.h"

#include <vector>

namespace plomet {
namespace {

// GSM 03.38 default alphabet as Unicode code points.
const uint16_t kGsmDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x000A,
    0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5, 0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9,
    0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0x001B, 0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x0020,
    0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x00A1, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, 0x00BF, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// Extension table reached through the escape septet 0x1B.
struct GsmExt {
  uint8_t septet;
  uint16_t code;
};
const GsmExt kGsmExtension[] = {
    {0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C},
    {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC},
};

// Decodes UTF-8 into code points; a malformed sequence gives U+FFFD.
std::vector<uint32_t> Utf8Decode(const std::string& s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                                   : (c & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra <= 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra >= 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char n = s[i + k];
      if ((n & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

void Utf8Append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

size_t FillBits(size_t headerOctets) {
  return (7 - (headerOctets * 8) % 7) % 7;
}

}  // namespace

Alphabet AlphabetOf(uint32_t dcs) {
  dcs &= 0xFF;
  switch (dcs) {
    case 0x00: return Alphabet::Gsm7;
    case 0x01: return Alphabet::Ascii;
    case 0x03: return Alphabet::Latin1;
    case 0x08: return Alphabet::Ucs2;
    default: break;
  }
  if (dcs < 0x10) return Alphabet::Octets;
  // GSM 03.38 coding groups.
  if ((dcs & 0xC0) == 0x00) {  // general data coding (also compressed)
    if (dcs & 0x20) return Alphabet::Octets;
    switch ((dcs >> 2) & 0x03) {
      case 0: return Alphabet::Gsm7;
      case 2: return Alphabet::Ucs2;
      default: return Alphabet::Octets;
    }
  }
  if ((dcs & 0xF0) == 0xC0 || (dcs & 0xF0) == 0xD0) return Alphabet::Gsm7;
  if ((dcs & 0xF0) == 0xE0) return Alphabet::Ucs2;
  if ((dcs & 0xF0) == 0xF0) return (dcs & 0x04) ? Alphabet::Octets : Alphabet::Gsm7;
  return Alphabet::Octets;
}

std::string HexEncode(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool HexDecode(const std::string& hex, std::string& bytes) {
  bytes.clear();
  if (hex.size() % 2) return false;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(char(hi * 16 + lo));
  }
  return true;
}

std::string Utf8ToGsm(const std::string& utf8) {
  std::string out;
  for (uint32_t cp : Utf8Decode(utf8)) {
    int found = -1;
    for (int i = 0; i < 128; ++i) {
      if (kGsmDefault[i] == cp && i != 0x1B) {
        found = i;
        break;
      }
    }
    if (found >= 0) {
      out.push_back(char(found));
      continue;
    }
    bool ext = false;
    for (const auto& e : kGsmExtension) {
      if (e.code == cp) {
        out.push_back(0x1B);
        out.push_back(char(e.septet));
        ext = true;
        break;
      }
    }
    if (!ext) out.push_back('?');
  }
  return out;
}

std::string GsmToUtf8(const std::string& septets) {
  std::string out;
  for (size_t i = 0; i < septets.size(); ++i) {
    unsigned char s = septets[i] & 0x7F;
    if (s == 0x1B && i + 1 < septets.size()) {
      unsigned char n = septets[++i] & 0x7F;
      uint32_t cp = 0;
      for (const auto& e : kGsmExtension)
        if (e.septet == n) cp = e.code;
      // An unknown extension shows the default character (03.38 rule).
      Utf8Append(out, cp ? cp : kGsmDefault[n]);
      continue;
    }
    if (s == 0x1B) {
      out.push_back(' ');
      continue;
    }
    Utf8Append(out, kGsmDefault[s]);
  }
  return out;
}

std::string Utf8ToUcs2(const std::string& utf8) {
  std::string out;
  for (uint32_t cp : Utf8Decode(utf8)) {
    if (cp >= 0x10000) {  // UTF-16 surrogate pair
      cp -= 0x10000;
      uint32_t hi = 0xD800 | (cp >> 10), lo = 0xDC00 | (cp & 0x3FF);
      out.push_back(char(hi >> 8));
      out.push_back(char(hi));
      out.push_back(char(lo >> 8));
      out.push_back(char(lo));
    } else {
      out.push_back(char(cp >> 8));
      out.push_back(char(cp));
    }
  }
  return out;
}

std::string Ucs2ToUtf8(const std::string& ucs2) {
  std::string out;
  for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
    uint32_t u = (uint32_t(uint8_t(ucs2[i])) << 8) | uint8_t(ucs2[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < ucs2.size()) {
      uint32_t lo = (uint32_t(uint8_t(ucs2[i + 2])) << 8) | uint8_t(ucs2[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        Utf8Append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    Utf8Append(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (uint32_t cp : Utf8Decode(utf8)) out.push_back(cp < 0x100 ? char(cp) : '?');
  return out;
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) Utf8Append(out, c);
  return out;
}

std::string PackSeptets(const std::string& septets, size_t headerOctets) {
  size_t fill = FillBits(headerOctets);
  size_t bits = fill + septets.size() * 7;
  std::string out((bits + 7) / 8, '\0');
  size_t pos = fill;
  for (unsigned char s : septets) {
    unsigned v = s & 0x7F;
    size_t byte = pos / 8, shift = pos % 8;
    out[byte] = char(uint8_t(out[byte]) | uint8_t(v << shift));
    if (shift > 1) out[byte + 1] = char(uint8_t(out[byte + 1]) | uint8_t(v >> (8 - shift)));
    pos += 7;
  }
  return out;
}

std::string UnpackSeptets(const std::string& packed, size_t headerOctets) {
  size_t fill = FillBits(headerOctets);
  size_t bits = packed.size() * 8;
  if (bits < fill + 7) return std::string();
  size_t count = (bits - fill) / 7;
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t pos = fill + i * 7, byte = pos / 8, shift = pos % 8;
    unsigned v = uint8_t(packed[byte]) >> shift;
    if (shift > 1 && byte + 1 < packed.size()) v |= unsigned(uint8_t(packed[byte + 1])) << (8 - shift);
    out.push_back(char(v & 0x7F));
  }
  // Seven spare bits at the end read as a septet of zero: padding.
  // (Eight septets that fill seven octets exactly read the same way; a
  // trailing '@' is the price of that ambiguity, as in GSM itself.)
  if ((bits - fill) % 7 == 0 && !out.empty() && out.back() == 0) out.pop_back();
  return out;
}

}  // namespace plomet
