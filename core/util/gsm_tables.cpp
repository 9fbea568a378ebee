// gsm_tables: see gsm_tables.h.
#include "core/util/gsm_tables.h"

#include <iterator>

namespace core {
namespace {

// Characters outside the GSM alphabet and what they become: each row is a
// range of character codes (Windows-1252) and the GSM code, or the escape
// and an extension code.
struct Substitution {
  // Both ends of the range belong to it, so a single character has first equal to last.
  uint8_t first;
  uint8_t last;
  uint8_t code;
  // Has meaning only when code is kGsmEscape; the other rows leave it 0.
  uint8_t ext;
};

// Rows may stand in any order but must not overlap each other or the alphabet, which
// BuildCharToGsm checks. Plain literals such as 'A', '0' or '-' can serve as GSM codes because
// these characters have the same number in ASCII and in the GSM default alphabet.
constexpr Substitution kCharSubstitutions[] = {
    {0x00, 0x09, '-', 0}, {0x0B, 0x0C, '-', 0}, {0x0E, 0x1F, '-', 0}, {0x7F, 0x7F, '-', 0},
    {0x81, 0x81, '-', 0}, {0x87, 0x89, '-', 0}, {0x8D, 0x8D, '-', 0}, {0x8F, 0x90, '-', 0},
    {0x96, 0x97, '-', 0}, {0x99, 0x99, '-', 0}, {0x9D, 0x9D, '-', 0}, {0xA8, 0xA8, '-', 0},
    {0xAC, 0xAD, '-', 0}, {0xAF, 0xAF, '-', 0}, {0xB1, 0xB1, '-', 0}, {0xB6, 0xB6, '-', 0},
    {0xB8, 0xB8, '-', 0}, {0xBC, 0xBE, '-', 0}, {0xDE, 0xDE, '-', 0}, {0xF7, 0xF7, '-', 0},
    {0xFE, 0xFE, '-', 0},
    {0xA0, 0xA0, ' ', 0},
    {0x84, 0x84, '"', 0}, {0x93, 0x94, '"', 0}, {0xAB, 0xAB, '"', 0}, {0xBB, 0xBB, '"', 0},
    {0x60, 0x60, '\'', 0}, {0x82, 0x82, '\'', 0}, {0x8B, 0x8B, '\'', 0}, {0x91, 0x92, '\'', 0},
    {0x9B, 0x9B, '\'', 0}, {0xB4, 0xB4, '\'', 0},
    {0x85, 0x85, '.', 0}, {0x95, 0x95, '.', 0}, {0xB7, 0xB7, '.', 0},
    {0xBA, 0xBA, '0', 0}, {0xB9, 0xB9, '1', 0}, {0xB2, 0xB2, '2', 0}, {0xB3, 0xB3, '3', 0},
    {0xC0, 0xC3, 'A', 0}, {0xD0, 0xD0, 'D', 0}, {0xC8, 0xC8, 'E', 0}, {0xCA, 0xCB, 'E', 0},
    {0xCC, 0xCF, 'I', 0}, {0x8C, 0x8C, 'O', 0}, {0xD2, 0xD5, 'O', 0}, {0xAE, 0xAE, 'R', 0},
    {0x8A, 0x8A, 'S', 0}, {0x8E, 0x8E, 'Z', 0}, {0xD9, 0xDB, 'U', 0}, {0x9F, 0x9F, 'Y', 0},
    {0xDD, 0xDD, 'Y', 0},
    {0xAA, 0xAA, 'a', 0}, {0xE1, 0xE3, 'a', 0}, {0xA2, 0xA2, 'c', 0}, {0xA9, 0xA9, 'c', 0},
    {0xF0, 0xF0, 'd', 0}, {0x83, 0x83, 'f', 0}, {0x86, 0x86, 't', 0}, {0xD7, 0xD7, 'x', 0},
    {0xEA, 0xEB, 'e', 0}, {0xED, 0xEF, 'i', 0}, {0x9C, 0x9C, 'o', 0}, {0xB0, 0xB0, 'o', 0},
    {0xF3, 0xF5, 'o', 0}, {0x9A, 0x9A, 's', 0}, {0x9E, 0x9E, 'z', 0}, {0xB5, 0xB5, 'u', 0},
    {0xFA, 0xFB, 'u', 0}, {0xFD, 0xFD, 'y', 0}, {0xFF, 0xFF, 'y', 0},
    {0xE7, 0xE7, 0x09, 0},  // c cedilla becomes the capital of the alphabet
    {0x98, 0x98, kGsmEscape, 0x3D}, {0xA6, 0xA6, kGsmEscape, 0x40}, {0x80, 0x80, kGsmEscape, 0x65},
};

constexpr uint8_t kWin1252Euro = 0x80;

constexpr GsmToWin1252Table BuildGsmToWin1252() {
  GsmToWin1252Table t{};
  for (int code = 0; code < 128; ++code) {
    const char16_t ch = kGsmDefaultAlphabet[code];
    // Without the range test the cast would keep only the low byte: the capital delta, U+0394,
    // would come out as 0x94, a Windows-1252 quotation mark.
    t.main[code] = code == kGsmEscape || ch > 0xFF ? '-' : static_cast<uint8_t>(ch);
    const char16_t ext = kGsmDefaultExtension[code];
    // The euro needs its own case because U+20AC does not fit a byte. Entries below 0x20 fall
    // through to '-', which covers the form feed.
    t.ext[code] = ext == 0x20AC ? kWin1252Euro : ext >= 0x20 && ext < 0x7F ? static_cast<uint8_t>(ext) : '-';
  }
  return t;
}

// Fills each character from the first source that has it: the main alphabet, then the extension
// table, then the substitutions.
constexpr CharToGsmTable BuildCharToGsm() {
  CharToGsmTable t{};
  // A separate flag is needed because 0 is itself a valid code, that of '@', so a zero in t.code
  // cannot mean "not filled yet".
  bool set[256] = {};
  for (int ch = 0; ch < 256; ++ch) {
    for (int code = 0; code < 128 && !set[ch]; ++code) {
      if (code != kGsmEscape && kGsmDefaultAlphabet[code] == ch) {
        t.code[ch] = static_cast<uint8_t>(code);
        set[ch] = true;
      }
    }
    // The range keeps control characters away from the extension table. For example '[' is found
    // at 0x3C and stored as kGsmEscape with ext 0x3C.
    for (int code = 0; code < 128 && !set[ch] && ch >= 0x20 && ch < 0x7F; ++code) {
      if (kGsmDefaultExtension[code] == ch) {
        t.code[ch] = kGsmEscape;
        t.ext[ch] = static_cast<uint8_t>(code);
        set[ch] = true;
      }
    }
  }
  for (const Substitution& s : kCharSubstitutions) {
    // ch is an int because a uint8_t could never pass a last of 0xFF and the loop would not end.
    for (int ch = s.first; ch <= s.last; ++ch) {
      // These throws never run in the program: reaching one while the constexpr table is
      // initialised makes the build fail.
      if (set[ch]) throw "a substituted character is already in the alphabet";
      t.code[ch] = s.code;
      t.ext[ch] = s.ext;
      set[ch] = true;
    }
  }
  for (bool done : set)
    if (!done) throw "a character has no GSM code";
  return t;
}

// The codes of the default alphabet beyond Latin-1: its Greek capitals.
constexpr GreekCapitalsTable BuildGreekCapitals() {
  GreekCapitalsTable t{};
  size_t n = 0;
  for (int code = 0; code < 128; ++code) {
    if (kGsmDefaultAlphabet[code] <= 0xFF) continue;
    if (n == std::size(t.entries)) throw "more capitals than the table holds";
    t.entries[n++] = {static_cast<uint8_t>(code), kGsmDefaultAlphabet[code]};
  }
  if (n != std::size(t.entries)) throw "fewer capitals than the table holds";
  return t;
}

}  // namespace

// The extern declarations in the header give these constants external linkage; constexpr alone
// would keep them local to this source file.
constexpr GsmToWin1252Table kGsmToWin1252 = BuildGsmToWin1252();
constexpr CharToGsmTable kCharToGsm = BuildCharToGsm();
constexpr GreekCapitalsTable kGreekCapitals = BuildGreekCapitals();

const char16_t kWin1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

}  // namespace core
