// gsm_tables: the gateway's fixed tables between the GSM default alphabet
// and Windows-1252, built at compile time from the default alphabet and
// extension table of platform/gsm7.
//
// Contract:
//  - kGsmToWin1252.main: the Windows-1252 character of each default
//    alphabet code; the Greek capitals and the escape give '-'.
//    kGsmToWin1252.ext: ^ { } \ [ ~ ] | and the euro (0x80) at their
//    extension codes, '-' for every other code (form feed included).
//  - kCharToGsm: for each character 0-255 (0x80-0x9F the Windows-1252
//    characters of those values) its GSM code, or kGsmEscape with the
//    extension code in .ext; characters outside the alphabet get the fixed
//    substitution of kCharSubstitutions ('-', look-alike letters, quotes).
//    The build fails unless every character gets exactly one entry.
//  - kGreekCapitals: the Greek capitals of the default alphabet (its only
//    characters beyond Latin-1), in code order.
//  - kWin1252High: Unicode of the Windows-1252 characters 0x80-0x9F (0
//    where Windows-1252 defines none).
#pragma once
#include <cstdint>

#include "platform/gsm7/gsm_alphabet.h"

namespace core {

struct GsmToWin1252Table {
  uint8_t main[128];
  uint8_t ext[128];
};
struct CharToGsmTable {
  uint8_t code[256];
  uint8_t ext[256];
};
struct GreekCapital {
  uint8_t code;
  char16_t ch;
};
struct GreekCapitalsTable {
  GreekCapital entries[10];
};

extern const GsmToWin1252Table kGsmToWin1252;
extern const CharToGsmTable kCharToGsm;
extern const GreekCapitalsTable kGreekCapitals;
extern const char16_t kWin1252High[32];

}  // namespace core
