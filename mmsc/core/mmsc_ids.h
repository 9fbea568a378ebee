// mmsc_ids: the short identifiers of message delivery: the four-digit
// retrieval code of phones reached by SMS, and the single-character day
// and hour digits of the compact retrieval URL.
//
// Contract:
//  - GetNextMMSSMSCode: a counter seeded once from the system's random
//    source, moved on by 3 (mod 10000) per call under its own lock; the
//    result is the counter's digits permuted (units, thousands, tens,
//    hundreds: 1234 gives 4132). Any thread.
//  - GetBase62Digit: 0-9 give '0'-'9', 10-35 'A'-'Z'; anything else '0'.
//  - GetBase62DigitValue: '0'-'9' give 0-9, 'A'-'Z' and 'a'-'z' 10-35;
//    any other character -1 (a typed URL may carry lower case).
#pragma once
#include <cstdint>

namespace mmsc {

unsigned GetNextMMSSMSCode();
// The code of a counter value (the permutation alone, for tests).
unsigned MMSSMSCodeOf(unsigned counter);
char GetBase62Digit(unsigned value);
int GetBase62DigitValue(char c);

}  // namespace mmsc
