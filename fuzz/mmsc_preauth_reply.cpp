// Fuzz target: the reader of a pre-authorisation reply. Whatever the bytes,
// the verdict's reason is at most 100 characters and holds no control
// character.
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "mmsc/accounting/accounting_callouts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string copy(reinterpret_cast<const char*>(data), size);
  mmsc::Verdict v = mmsc::ReadPreAuthReply(copy);
  FUZZ_CHECK(v.reason.size() <= 100);
  FUZZ_CHECK(v.allowed == v.reason.empty());
  for (char c : v.reason) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  return 0;
}
