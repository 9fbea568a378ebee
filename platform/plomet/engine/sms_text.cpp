// sms_text: SMS character sets and septet packing (see sms_text.h).
#include "platform/plomet/engine/sms_text.h"

#include <vector>

#include "platform/gsm7/gsm_alphabet.h"

namespace plomet {
namespace {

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The lowest code of a character in a GSM table, -1 when absent (code
// points a table leaves undefined hold 0, which is never a character).
int CodeOf(const char16_t* table, uint32_t cp) {
  if (cp == 0 || cp > 0xFFFF) return -1;
  for (int code = 0; code < 128; ++code)
    if (table[code] == cp) return code;
  return -1;
}

// CodeOf of a table for the code points below 256 (most of any text),
// worked out once: a text's characters are then looked up, not searched.
struct LowCodes {
  int16_t code[256];
};

LowCodes MakeLowCodes(const char16_t* table) {
  LowCodes low;
  for (int16_t& code : low.code) code = -1;
  for (int code = 127; code >= 0; --code)  // downwards: the lowest code wins
    if (table[code] != 0 && table[code] < 256) low.code[table[code]] = static_cast<int16_t>(code);
  return low;
}

int CodeOf(const char16_t* table, const LowCodes& low, uint32_t cp) {
  return cp < 256 ? low.code[cp] : CodeOf(table, cp);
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
  static const LowCodes kDefaultLow = MakeLowCodes(kGsmDefaultAlphabet);
  static const LowCodes kExtensionLow = MakeLowCodes(kGsmDefaultExtension);
  std::string out;
  for (uint32_t cp : Utf8Decode(utf8)) {
    // The escape is never a character of the text.
    const int code = cp == kGsmEscape ? -1 : CodeOf(kGsmDefaultAlphabet, kDefaultLow, cp);
    if (code >= 0) {
      out.push_back(char(code));
      continue;
    }
    const int ext = CodeOf(kGsmDefaultExtension, kExtensionLow, cp);
    if (ext >= 0) {
      out.push_back(char(kGsmEscape));
      out.push_back(char(ext));
      continue;
    }
    out.push_back('?');
  }
  return out;
}

std::string GsmToUtf8(const std::string& septets) {
  std::string out;
  for (size_t i = 0; i < septets.size(); ++i) {
    unsigned char s = septets[i] & 0x7F;
    if (s == kGsmEscape && i + 1 < septets.size()) {
      unsigned char n = septets[++i] & 0x7F;
      // An unknown extension shows the default character (03.38 rule); a
      // doubled escape stays an escape.
      uint32_t cp = kGsmDefaultExtension[n];
      AppendUTF8Char(out, cp ? cp : n == kGsmEscape ? kGsmEscape : kGsmDefaultAlphabet[n]);
      continue;
    }
    if (s == kGsmEscape) {
      out.push_back(' ');
      continue;
    }
    AppendUTF8Char(out, kGsmDefaultAlphabet[s]);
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
        AppendUTF8Char(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUTF8Char(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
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
  for (unsigned char c : latin1) AppendUTF8Char(out, c);
  return out;
}

std::string PackSeptets(const std::string& septets, size_t headerOctets) {
  size_t fill = (7 - headerOctets % 7) % 7;  // bits before the first septet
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
  std::string out(packed.size() * 8 / 7, '\0');
  // A last zero septet that only fills the final octet is dropped.
  // (Eight septets that fill seven octets exactly read the same way; a
  // trailing '@' is the price of that ambiguity, as in GSM itself.)
  out.resize(GsmUnpackSeptets(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), headerOctets,
                              reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

}  // namespace plomet
