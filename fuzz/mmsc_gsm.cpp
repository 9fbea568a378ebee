// Fuzz target: the GSM converters. UTF-8 text to codes (with and without a
// maximum) and back; any octets as codes to UTF-8 and packed septets.
// Properties: codes are 7-bit; the maximum holds (a pair may pass it by
// one); a packed text has two hexadecimal digits per octet.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const size_t max = size % 40;
  std::vector<uint8_t> codes = mmsc::UTF8ToGSMSeptets(text.c_str(), max);
  if (max) FUZZ_CHECK(codes.size() <= max + 1);
  for (uint8_t c : codes) FUZZ_CHECK(c < 0x80);
  mmsc::GSMSeptetsToUTF8(codes.data(), codes.size());
  mmsc::GSMSeptetsToUTF8(data, size);
  std::string hex = mmsc::PackSeptetsToHex(data, size, static_cast<unsigned>(size));
  FUZZ_CHECK(hex.size() % 2 == 0 && hex.size() <= (size * 7 / 8 + 2) * 2);
  return 0;
}
