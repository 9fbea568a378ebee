// Fuzz target: the subscriber's number in a request's header, in the plain,
// Nokia and Ericsson forms. The first byte chooses the form and the header
// names; a number found is always an optional '+' and 1 to 20 digits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/routing/msisdn_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The per-country prefix key is read from MMSC.INI: a data folder of our own.
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  (void)home;
  if (size < 1) return 0;
  static mmsc::MMSCSettings s;
  std::memset(&s, 0, sizeof s);
  s.MSISDNHeaderNokiaFormat = data[0] & 1;
  s.MSISDNHeaderEricssonFormat = (data[0] >> 1) & 1;
  std::snprintf(s.MSISDNHeaderDefaultCountryCode, sizeof s.MSISDNHeaderDefaultCountryCode, "%s",
                data[0] & 4 ? "44" : "");
  std::snprintf(s.MSISDNHeaderLocalPrefix, sizeof s.MSISDNHeaderLocalPrefix, "0");
  std::snprintf(s.MSISDNHeaderPrefixConvert, sizeof s.MSISDNHeaderPrefixConvert, "%s",
                data[0] & 8 ? "+440:+44, 00:+" : "");
  const char* names = data[0] & 16 ? "X-Nokia-MSISDN, X-MSISDN:" : "X-MSISDN";
  std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string number = mmsc::ParseMsisdnHeader(s, request, names, data[0] & 32 ? 500 : 100);
  FUZZ_CHECK(number.empty() || mmsc::IsUsableMsisdn(number));
  std::string international = mmsc::MakeMSISDNInternational(s, number);
  FUZZ_CHECK(international.size() <= number.size() + 3);
  return 0;
}
