// Fuzz target: the WTP PDU reader (every PDU type, TPIs, segment numbers).
// A PDU that reads is written again and read back to the same record.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/wtp_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  std::optional<core::WTPPdu> pdu = core::ReadWTPPdu(copy.get(), size);
  if (!pdu) return 0;
  FUZZ_CHECK(pdu->data.size() <= size && pdu->missing.size() <= size);
  std::vector<uint8_t> again = core::WriteWTPPdu(*pdu);
  std::optional<core::WTPPdu> back = core::ReadWTPPdu(again.data(), again.size());
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->type == pdu->type && back->tid == pdu->tid && back->psn == pdu->psn &&
             back->data == pdu->data && back->missing == pdu->missing && back->gtr == pdu->gtr &&
             back->ttr == pdu->ttr);
  return 0;
}
