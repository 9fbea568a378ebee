// Quillet's GSM 7-bit to UTF-8 entry point, over the shared alphabet
// primitives (gsm_alphabet.h).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gsm7/gsm_alphabet.h"
#include "platform/quillet/quillet.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Length of the longest prefix of text that fits in limit bytes without
// cutting a UTF-8 sequence.
size_t CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

int GSM7ToUTF8String(const char* udh, const char* hexData, char* out, int outSize) {
  if (!out || outSize <= 0) return 0;
  out[0] = '\0';
  if (!hexData) return 0;
  std::vector<uint8_t> octets;
  for (size_t i = 0; hexData[i] && hexData[i + 1]; i += 2)
    octets.push_back(static_cast<uint8_t>(HexValue(hexData[i]) << 4 | HexValue(hexData[i + 1])));
  std::vector<uint8_t> septets(octets.size() * 8 / 7 + 1);
  size_t headerOctets = udh ? std::strlen(udh) / 2 : 0;
  size_t n = GsmUnpackSeptets(octets.data(), octets.size(), headerOctets, septets.data(), septets.size());
  std::string text;
  const char16_t* locking;
  const char16_t* single;
  GsmTablesOfHeader(udh, &locking, &single);  // national language shift elements
  GsmSeptetsToUTF8(septets.data(), n, locking, single, text);
  size_t length = CutAtCharacter(text, static_cast<size_t>(outSize - 1));
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<int>(length);
}
