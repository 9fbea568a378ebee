// Fuzz target: the SMPP PDU decoder, fed a byte stream as a link reads it
// (frame by frame, by each PDU's command_length). A PDU that decodes
// cleanly must encode to bytes that decode cleanly to the same encoding.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/plomet/engine/pdu_codec.h"

namespace {

void DecodeFrame(const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame(data, data + size);  // exactly sized: a read past it is caught
  plomet::Pdu pdu;
  uint32_t status = plomet::Decode(frame.data(), frame.size(), pdu);
  (void)plomet::CommandName(pdu.commandId);
  if (status != plomet::ESME_ROK) return;
  (void)pdu.TlvInt(0x0204, 0);
  std::string once = plomet::Encode(pdu);
  plomet::Pdu again;
  FUZZ_CHECK(plomet::Decode(reinterpret_cast<const uint8_t*>(once.data()), once.size(), again) == plomet::ESME_ROK);
  FUZZ_CHECK(plomet::Encode(again) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    uint32_t len = plomet::FrameLength(data + at, size - at);
    if (len < 16 || len > size - at) {
      DecodeFrame(data + at, size - at);  // what is left, as one short or odd frame
      break;
    }
    DecodeFrame(data + at, len);
    at += len;
  }
  return 0;
}
