// Quillet's UTF8ToShiftTableString (contract in quillet.h), over the
// national language tables of gsm_alphabet.
#include <cstdint>

#include "platform/gsm7/gsm_alphabet.h"
#include "platform/quillet/quillet.h"

namespace {

// Unpacked codes of text with the given tables (out may be null to count);
// false when a character is in neither table or the codes would pass
// capacity.
bool EncodeWithTables(const char* text, const char16_t* locking, const char16_t* single, uint8_t* out,
                      size_t capacity, size_t& count) {
  count = 0;
  for (const char* p = text; *p;) {
    const uint32_t ch = DecodeUTF8Char(p);
    int code = GsmFindCode(locking, ch);
    if (code >= 0) {
      if (count + 1 > capacity) return false;
      if (out) out[count] = static_cast<uint8_t>(code);
      count += 1;
      continue;
    }
    code = GsmFindCode(single, ch);
    if (code < 0 || count + 2 > capacity) return false;
    if (out) {
      out[count] = kGsmEscape;
      out[count + 1] = static_cast<uint8_t>(code);
    }
    count += 2;
  }
  return true;
}

}  // namespace

int UTF8ToShiftTableString(int table, const char* text, unsigned char* septets, int* size) {
  if (!size) return 0;
  const int capacity = *size;
  *size = 0;
  if (!text || !septets || capacity <= 0 || table < 1 || table >= kGsmLanguageCount) return 0;
  const char16_t* nationalLocking = GsmLockingShiftTable(table);
  const char16_t* nationalSingle = GsmSingleShiftTable(table);

  // The three ways a national table can carry the text; the cheapest in
  // bits (septets plus three header octets per shift element) wins, the
  // earlier one on a tie.
  struct Way {
    int result;
    const char16_t* locking;
    const char16_t* single;
    int elements;
  };
  const Way ways[] = {
      {0x02, kGsmDefaultAlphabet, nationalSingle, 1},
      {0x01, nationalLocking, kGsmDefaultExtension, 1},
      {0x03, nationalLocking, nationalSingle, 2},
  };
  const Way* best = nullptr;
  size_t bestBits = 0;
  for (const Way& way : ways) {
    size_t count = 0;
    if (!way.locking || !way.single) continue;
    if (!EncodeWithTables(text, way.locking, way.single, nullptr, static_cast<size_t>(capacity), count)) continue;
    const size_t bits = count * 7 + static_cast<size_t>(way.elements) * 24;
    if (!best || bits < bestBits) {
      best = &way;
      bestBits = bits;
    }
  }
  if (!best) return 0;
  size_t count = 0;
  EncodeWithTables(text, best->locking, best->single, septets, static_cast<size_t>(capacity), count);
  if (count < static_cast<size_t>(capacity)) septets[count] = 0;
  *size = static_cast<int>(count);
  return best->result;
}
