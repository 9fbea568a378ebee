// Fuzz target: the bare address and the display name of an RFC 822
// address field. Both stay within their 250 characters, and the address
// holds no byte of 13 or below.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/routing/address_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string field(reinterpret_cast<const char*>(data), size);
  std::string address = mmsc::ExtractEMailAddress(field);
  std::string name = mmsc::ExtractEMailDisplayName(field);
  FUZZ_CHECK(address.size() <= mmsc::kEMailFieldMax);
  FUZZ_CHECK(name.size() <= mmsc::kEMailFieldMax);
  for (unsigned char c : address) FUZZ_CHECK(c > 13);
  for (unsigned char c : name) FUZZ_CHECK(c > 13);
  return 0;
}
