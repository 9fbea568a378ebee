// Fuzz target: ParseMM7Recipients. Properties: every entry has one of the
// five prefixes, no control character, and no routing suffix other than
// the "/TYPE=PLMN" it adds itself (a provider never chooses a route).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mm7_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> list;
  mmsc::ParseMM7Recipients(text, list);
  for (const std::string& e : list) {
    size_t skip = e.rfind("TO: ", 0) == 0 || e.rfind("CC: ", 0) == 0 ? 4
                  : e.rfind("BCC: ", 0) == 0 || e.rfind("D-TO: ", 0) == 0 || e.rfind("D-CC: ", 0) == 0
                      ? (e[0] == 'B' ? 5 : 6)
                      : 0;
    FUZZ_CHECK(skip > 0 && e.size() > skip);
    for (char c : e) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    std::string address = e.substr(skip);
    std::string upper;
    for (char c : address) upper.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
    size_t type = upper.find("/TYPE=");
    if (type != std::string::npos) FUZZ_CHECK(address.substr(type) == "/TYPE=PLMN" && type + 10 == address.size());
  }
  return 0;
}
