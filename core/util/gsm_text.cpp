// gsm_text: see gsm_text.h.
#include "core/util/gsm_text.h"

#include <cstring>
#include <vector>

#include "core/util/gsm_tables.h"
#include "core/util/strutil.h"
#include "core/util/util_log.h"
#include "platform/gsm7/gsm_alphabet.h"

namespace core {
namespace {

// Converts message text by decoding one character at a time and writing it in the target form.
// Text bound for GSM goes from UTF-8 through CharToGsm into unpacked codes, one per byte, which
// PackSeptetsToHex then packs; UnpackHexSeptets and the GSMSeptetsTo functions lead back.
// UTF8StringRequiresUnicodeEncoding runs the unpacked round trip and compares the result with its
// input. Apart from constant tables, the only lasting state is that function's buffer, one per
// thread. Functions that fill a caller's array rely on the caller for its size, and code 0 is a
// real character, so the returned count gives the length of GSM codes.
bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The GSM code of one character: code, or kGsmEscape and ext.
struct GsmChar {
  uint8_t code;
  uint8_t ext;
};

GsmChar CharToGsm(uint32_t ch) {
  // In these two ranges Unicode and Windows-1252 use the same numbers, so the character indexes
  // the table directly.
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return {kCharToGsm.code[ch], kCharToGsm.ext[ch]};
  if (ch < 0xA0) return {'-', 0};
  // The index found gives the Windows-1252 character: U+2019 stands at index 0x12, so entry 0x92
  // is used, an apostrophe. The 0 entries cannot match, since ch is above 0xFF here.
  for (int i = 0; i < 32; ++i)
    if (kWin1252High[i] == ch) return {kCharToGsm.code[0x80 + i], kCharToGsm.ext[0x80 + i]};
  for (const GreekCapital& greek : kGreekCapitals.entries)
    if (greek.ch == ch) return {greek.code, 0};
  return {'-', 0};
}

// Greek capitals that look like Latin capitals, by the second byte of
// their two-byte UTF-8 form (all begin with 0xCE).
struct Lookalike {
  uint8_t second;
  char latin;
};
constexpr Lookalike kGreekLookalikes[] = {
    {0x91, 'A'}, {0x92, 'B'}, {0x95, 'E'}, {0x96, 'Z'}, {0x97, 'H'}, {0x99, 'I'}, {0x9A, 'K'},
    {0x9C, 'M'}, {0x9D, 'N'}, {0x9F, 'O'}, {0xA1, 'P'}, {0xA4, 'T'}, {0xA5, 'Y'}, {0xA7, 'X'},
};

}  // namespace

size_t UTF8ToUCS2(const char* text, char16_t* out, size_t n) {
  size_t units = 0;
  for (const char* p = text; p && *p && units < n;) {
    const uint32_t ch = DecodeUTF8Char(p);
    if (ch > 0xFFFF) {
      if (units + 2 > n) break;  // a pair is never split
      // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      out[units++] = static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10));
      out[units++] = static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      out[units++] = static_cast<char16_t>(ch);
    }
  }
  // Written even when n is 0 or text is null, so out needs room for at least one unit.
  out[units] = 0;
  return units;
}

size_t UCS2ToUTF8(const char16_t* ucs2, char* out, size_t size) {
  if (size == 0) return 0;
  const size_t limit = size > 7 ? size - 7 : 0;
  size_t length = 0;
  for (size_t i = 0; ucs2 && ucs2[i]; ++i) {
    uint32_t ch = ucs2[i];
    // Reading one unit ahead stays inside the string: ucs2[i] is not 0, so the next unit is at
    // worst the terminator.
    if (IsHighSurrogate(ch) && IsLowSurrogate(ucs2[i + 1])) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (ucs2[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(ch) || IsLowSurrogate(ch)) {
      ch = '-';
    }
    char bytes[4];
    const size_t n = EncodeUTF8Char(ch, bytes);
    // The first character that does not fit ends the output, so no partial UTF-8 sequence is
    // written.
    if (length + n > limit) break;
    std::memcpy(out + length, bytes, n);
    length += n;
  }
  out[length] = '\0';
  return length;
}

std::string HexUCS2ToUTF8(const char* hex) {
  std::string out;
  if (!hex) return out;
  auto readUnit = [&hex]() {
    uint32_t unit = 0;
    for (int i = 0; i < 4 && *hex; ++i) unit = unit << 4 | static_cast<uint32_t>(HexDigitValue(*hex++));
    return unit;
  };
  for (size_t units = 0; units < kMaxUCS2Chars - 1 && IsHexDigit(*hex); ++units) {
    uint32_t ch = readUnit();
    if (ch == 0) break;
    // The second half must also fit the unit limit; a high surrogate in the last allowed unit is
    // not paired and becomes '-' below.
    if (IsHighSurrogate(ch) && units + 1 < kMaxUCS2Chars - 1 && IsHexDigit(*hex)) {
      const char* mark = hex;
      const uint32_t low = readUnit();
      if (IsLowSurrogate(low)) {
        ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
        // The loop counts one unit per round, so the second unit of the pair is added here.
        ++units;
      } else {
        hex = mark;  // not a pair: the next group is read on its own
      }
    }
    if (IsHighSurrogate(ch) || IsLowSurrogate(ch)) ch = '-';
    AppendUTF8Char(out, ch);
  }
  return out;
}

size_t UTF8ToGSMSeptets(const char* text, uint8_t* out, size_t maxSeptets) {
  size_t count = 0;
  size_t chars = 0;
  for (const char* p = text; p && *p && chars < kMaxUCS2Chars; ++chars) {
    const GsmChar gsm = CharToGsm(DecodeUTF8Char(p));
    const size_t need = gsm.code == kGsmEscape ? 2 : 1;
    // Escape and extension code stay together: with a maximum of 160 and 159 codes written, a '['
    // ends the output at 159.
    if (maxSeptets && count + need > maxSeptets) break;
    if (!maxSeptets && count + need > kMaxGSMSeptets) break;
    out[count++] = gsm.code;
    if (need == 2) out[count++] = gsm.ext;
  }
  return count;
}

size_t CountGSMSeptets(const char* text) {
  constexpr size_t kCountLimit = 16383;
  size_t count = 0;
  for (const char* p = text; p && *p && count < kCountLimit;)
    count += CharToGsm(DecodeUTF8Char(p)).code == kGsmEscape ? 2 : 1;
  // A two-code character can step over the limit, from 16382 to 16384, so the result is clamped.
  return count < kCountLimit ? count : kCountLimit;
}

std::string GSMSeptetsToUTF8(const uint8_t* codes, size_t count) {
  std::string out;
  GsmSeptetsToUTF8(codes, count, kGsmDefaultAlphabet, kGsmDefaultExtension, out);
  return out;
}

std::string GSMSeptetsToWin1252(const uint8_t* codes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t code = codes[i];
    if (code & 0x80) continue;
    if (code == kGsmEscape) {
      // The code after an escape is consumed here, so the loop does not read it again as a main
      // alphabet code.
      if (++i >= count) break;
      // The extension table has 128 entries, so a code with bit 7 set must not index it.
      out.push_back(static_cast<char>(codes[i] < 0x80 ? kGsmToWin1252.ext[codes[i]] : '-'));
      continue;
    }
    out.push_back(static_cast<char>(kGsmToWin1252.main[code]));
  }
  return out;
}

void PackSeptetsToHex(const uint8_t* codes, size_t count, std::string& out, size_t headerOctets) {
  // Without this return, fill bits alone would produce an octet for an empty text.
  if (count == 0) return;
  // Zero fill bits first, so the first septet starts on a septet boundary
  // of the whole user data.
  unsigned bits = static_cast<unsigned>((7 - headerOctets % 7) % 7);
  uint32_t pending = 0;
  auto emit = [&out](uint32_t octet) {
    out.push_back(HexDigitChar(octet >> 4 & 0x0F));
    out.push_back(HexDigitChar(octet & 0x0F));
  };
  for (size_t i = 0; i < count; ++i) {
    // Septets enter above the bits still waiting and octets leave from the bottom. Codes 0x68 and
    // 0x65 make 0x32E8 in 14 bits: E8 is written at once and the remaining 0x32 after the loop,
    // giving "E832".
    pending |= static_cast<uint32_t>(codes[i] & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      emit(pending & 0xFF);
      pending >>= 8;
      bits -= 8;
    }
  }
  if (bits) emit(pending & 0xFF);
}

uint8_t ReadHexByte(const char*& pos) {
  if (!pos || !*pos) return 0;
  unsigned value = static_cast<unsigned>(HexDigitValue(*pos++)) << 4;
  // A lone last digit stays the high half of the byte: "A" reads as 0xA0.
  if (*pos) value |= static_cast<unsigned>(HexDigitValue(*pos++));
  return static_cast<uint8_t>(value);
}

size_t UnpackHexSeptets(const char* hex, uint8_t* out, size_t maxSeptets, size_t headerOctets) {
  std::vector<uint8_t> octets;
  for (const char* p = hex; p && *p;) octets.push_back(ReadHexByte(p));
  const size_t count = GsmUnpackSeptets(octets.data(), octets.size(), headerOctets, out, maxSeptets);
  out[count] = 0;
  return count;
}

std::string UnpackHexSeptetsToWin1252(const char* hex, size_t headerOctets) {
  // One byte more than the maximum, for the 0 that UnpackHexSeptets writes behind the codes.
  std::vector<uint8_t> codes(kMaxUCS2Chars + 1);
  const size_t count = UnpackHexSeptets(hex, codes.data(), kMaxUCS2Chars, headerOctets);
  return GSMSeptetsToWin1252(codes.data(), count);
}

int UTF8StringRequiresUnicodeEncoding(const char* text) {
  if (!text) return 0;
  // Asked for every text message: one buffer per thread, not a zeroed
  // one per call (only the septets written are read back).
  thread_local std::vector<uint8_t> codes(kMaxGSMSeptets);
  const size_t count = UTF8ToGSMSeptets(text, codes.data(), kMaxGSMSeptets);
  const std::string back = GSMSeptetsToUTF8(codes.data(), count);
  // The comparison is by bytes, so malformed UTF-8 also counts as loss: a lone 0xE9 comes back as
  // C3 A9. A text of more than 8192 characters comes back shorter and gives 1 too.
  if (back == text) return 0;
  const char* tag = "UTF8StringRequiresUnicodeEncoding";
  UtilLog(tag, "Translate to/from GSM string results in loss of data");
  UtilLog(tag, text);
  UtilLog(tag, back.c_str());
  return 1;
}

void ReplaceGreekLookalikes(char* text, size_t size) {
  if (!text || size == 0) return;
  char* to = text;
  const char* from = text;
  // At most size - 1 bytes are examined, which leaves room for the terminator even if the text has
  // none within size.
  const char* end = text + strnlen(text, size - 1);
  bool replaced = false;
  while (from < end) {
    const auto lead = static_cast<unsigned char>(from[0]);
    char latin = 0;
    // Both bytes must lie before end, so a 0xCE cut off at the end is copied as it is. CE 91
    // becomes 'A', one byte for two, so to never overtakes from.
    if (lead == 0xCE && from + 1 < end) {
      for (const Lookalike& l : kGreekLookalikes)
        if (static_cast<unsigned char>(from[1]) == l.second) latin = l.latin;
    }
    if (latin) {
      *to++ = latin;
      from += 2;
      replaced = true;
    } else {
      *to++ = *from++;
    }
  }
  if (replaced) *to = '\0';
}

int ContainsNonASCII(const char* text) {
  for (const char* p = text; p && *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return 1;
  return 0;
}

uint32_t HexToInt(const char* text) {
  uint32_t value = 0;
  // Digits beyond eight push the earlier ones out, leaving the value of the last eight; "1F4"
  // gives 500.
  for (const char* p = text; p && IsHexDigit(*p); ++p) value = value << 4 | static_cast<uint32_t>(HexDigitValue(*p));
  return value;
}

}  // namespace core
