// Fuzz target: the WSP reply decoders (ConnectReply; Reply with its
// content type, headers and body). Every decoder works on an exact-size
// copy, so a read past the end is an AddressSanitizer finding.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/wsp_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  (void)core::DecodeWSPConnectReply(copy.get(), size);
  std::optional<core::WSPReply> reply = core::DecodeWSPReply(copy.get(), size);
  if (reply) {
    FUZZ_CHECK(reply->status >= 100 && reply->status <= 599);
    FUZZ_CHECK(reply->body.size() <= size);
  }
  return 0;
}
