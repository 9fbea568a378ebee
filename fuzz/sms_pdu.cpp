// Fuzz target: the received PDU reader (the decoding half of
// DecodeReceivedPDU), as hex text the way a modem lists it, read with and
// without the AlphaSenderAddressBug compensation. It must never read past
// the octets and never produce more than the octets can hold.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/delivery/modem/sms_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string hex(reinterpret_cast<const char*>(data), size);
  for (bool alphaBug : {false, true}) {
    for (bool noCheck : {false, true}) {
      gw::ReceivedPDU pdu = gw::ParseReceivedPDU(hex.c_str(), alphaBug, noCheck);
      // 1024 octets at most: no field can outgrow them (UTF-8 text of the
      // GSM alphabet takes at most 3 bytes a septet).
      FUZZ_CHECK(pdu.udh.size() <= 2048 && pdu.sender.size() <= 3 * 1200 && pdu.text.size() <= 3 * 1200);
      (void)gw::StatusReportText(pdu.status);
    }
  }
  return 0;
}
