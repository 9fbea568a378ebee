// mmsc_ids: see mmsc_ids.h.
#include "mmsc/core/mmsc_ids.h"

#include <sys/random.h>

#include <ctime>
#include <mutex>

namespace mmsc {

namespace {
// Issues retrieval codes from one process-wide counter and converts single URL digits.
// GetNextMMSSMSCode seeds and steps the counter under g_codeLock, then permutes its own copy after
// the lock is released.
std::mutex g_codeLock;
bool g_seeded = false;
uint16_t g_counter = 0;
}  // namespace

// Counters 1, 4 and 7 give 1000, 4000 and 7000; different counters below 10000 never share a code.
unsigned MMSSMSCodeOf(unsigned counter) {
  unsigned units = counter % 10, tens = counter / 10 % 10, hundreds = counter / 100 % 10,
           thousands = counter / 1000 % 10;
  return units * 1000 + thousands * 100 + tens * 10 + hundreds;
}

unsigned GetNextMMSSMSCode() {
  unsigned counter;
  {
    std::lock_guard<std::mutex> lock(g_codeLock);
    if (!g_seeded) {
      // An unpredictable start, so codes of one run cannot be guessed from
      // the start time.
      uint16_t seed = 0;
      if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<uint16_t>(std::time(nullptr));
      g_counter = static_cast<uint16_t>(seed % 10000);
      g_seeded = true;
    }
    // 3 shares no factor with 10000, so all 10000 values come up before one repeats; 9998 moves on
    // to 1.
    g_counter = static_cast<uint16_t>(g_counter + 3);
    if (g_counter >= 10000) g_counter %= 10000;
    counter = g_counter;
  }
  return MMSSMSCodeOf(counter);
}

char GetBase62Digit(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 36) return static_cast<char>('A' + value - 10);
  return '0';
}

int GetBase62DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

}  // namespace mmsc
