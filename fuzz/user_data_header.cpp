// Fuzz target: the user data header reader. The bytes are the header's
// hexadecimal text; the reader must stay inside it, give all zeros for a
// header that is not whole, and say "concatenated" only with a count and a
// number.
#include <cstdint>
#include <string>

#include "core/util/user_data_header.h"
#include "fuzz/fuzz_util.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the text's NUL is a finding.
  std::string text(reinterpret_cast<const char*>(data), size);
  core::UserDataHeader h = core::ParseUserDataHeader(text.c_str());
  FUZZ_CHECK(h.concatenated == (h.count != 0 && h.number != 0));
  bool any = h.reference || h.count || h.number || h.destinationPort || h.sourcePort;
  if (any) {
    // Something was read: the length octet and the header are whole
    // hexadecimal octets within the text.
    size_t length = 0;
    FUZZ_CHECK(text.size() >= 2 && IsHex(text[0]) && IsHex(text[1]));
    length = std::stoul(text.substr(0, 2), nullptr, 16);
    if (length > 149) length = 149;
    FUZZ_CHECK(text.size() >= 2 + 2 * length);
    for (size_t i = 0; i < 2 + 2 * length; ++i) FUZZ_CHECK(IsHex(text[i]));
  }
  core::UserDataHeader again = core::ParseUserDataHeader(text.c_str());
  FUZZ_CHECK(again.reference == h.reference && again.count == h.count && again.number == h.number &&
             again.destinationPort == h.destinationPort && again.sourcePort == h.sourcePort);
  return 0;
}
