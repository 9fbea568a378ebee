// Fuzz target: number normalisation and the recipient prefix rewrite under
// settings taken from the input. The first bytes choose the number settings,
// the rest is "sender|number|rewrite list". The result never passes the
// number buffer, a '+' number stays as it was, and a short code is never
// changed by normalisation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/phone_numbers.h"

namespace {

std::string Field(std::string& rest) {
  size_t bar = rest.find('|');
  std::string out = rest.substr(0, bar);
  rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
  return out;
}

void Put(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The per-country prefix key is read from MMSC.INI: a data folder of our own.
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  (void)home;
  if (size < 6) return 0;
  static mmsc::MMSCSettings s;
  std::memset(&s, 0, sizeof s);
  s.ShortCodeMaxLength = data[0] % 12;
  s.LocalNumberMaxLength = data[1] % 12;
  s.CityCodeLength = data[2] % 8;
  s.MSISDNHeaderDNOffsetMin = static_cast<int8_t>(data[3]);
  s.MSISDNHeaderDNOffsetMax = static_cast<int8_t>(data[4]);
  uint8_t flags = data[5];
  std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  rest = rest.c_str();  // settings and addresses hold no NUL
  std::string sender = Field(rest);
  std::string number = Field(rest);
  Put(s.MSISDNRecipientPrefixConvert, sizeof s.MSISDNRecipientPrefixConvert, Field(rest));
  Put(s.MSISDNHeaderLocalPrefix, sizeof s.MSISDNHeaderLocalPrefix, flags & 1 ? "0" : Field(rest));
  if (flags & 2) Put(s.LocalNumberPrefix, sizeof s.LocalNumberPrefix, Field(rest));
  if (flags & 4) Put(s.MSISDNHeaderDNCode, sizeof s.MSISDNHeaderDNCode, Field(rest));
  if (flags & 8) Put(s.MSISDNHeaderDefaultCountryCode, sizeof s.MSISDNHeaderDefaultCountryCode, Field(rest));

  std::string normal = mmsc::NormalizePhoneNumber(s, sender, number);
  FUZZ_CHECK(normal.size() <= mmsc::kNumberBufferMax);
  if (!number.empty() && number[0] == '+' && number.size() <= mmsc::kNumberBufferMax) FUZZ_CHECK(normal == number);
  if (s.ShortCodeMaxLength > 0 && mmsc::CountNumberDigits(number) <= static_cast<size_t>(s.ShortCodeMaxLength) &&
      number.size() <= mmsc::kNumberBufferMax) {
    FUZZ_CHECK(normal == number);
  }
  std::string rewritten = mmsc::ApplyRecipientPrefixConvert(s, normal);
  FUZZ_CHECK(rewritten.size() <= mmsc::kNumberBufferMax);
  std::string local = mmsc::ConvertToLocalNumber(s, rewritten);
  (void)mmsc::IsHomeCountryNumber(s, local);
  std::string prefix = mmsc::GetCountryCodePrefix(number);
  FUZZ_CHECK(prefix.empty() || number.compare(0, prefix.size(), prefix) == 0);
  return 0;
}
