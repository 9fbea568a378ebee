// Fuzz target: the EAIF request built from a queued PDU (the input after
// its first byte, whose bits choose a delivery report, the x-nokia-mmsc
// fields, reverse charging and read receipts), and the same bytes read as
// the peer's reply. Properties: nothing is read outside the input (ASan);
// a message without a Content-Type field is refused and one with it is
// posted with one To per recipient; every head line ends CR LF and holds
// no other control character; the head stays within 8192 bytes; a peer's
// id keeps at most 2047 bytes and no byte below 0x20.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/mms_decode.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/eaif_route.h"
#include "platform/wsp/wsp_numbers.h"

namespace {

size_t CountTo(const std::vector<uint8_t>& pdu) {
  std::string lines = core::DecodeMMSHeaders(pdu.data(), pdu.size());
  size_t n = 0;
  for (size_t at = lines.find("\nTo: "); at != std::string::npos; at = lines.find("\nTo: ", at + 1)) ++n;
  return n + (lines.rfind("To: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  static mmsc::VASPRouteSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.ForceSenderAddress = (flags >> 4) & 1;
  mmsc::EAIFRequestInput in;
  in.settings = &settings;
  in.report = flags & 1;
  in.request.mm7DeliverReq = (flags >> 1) & 1;
  in.request.ReverseCharging = (flags >> 2) & 1;
  in.enableReadReceipt = (flags >> 3) & 1;
  std::strcpy(in.request.SenderAddress, "+4790000009\r\nX-Evil: 1");
  in.pdu = data;
  in.pduSize = size;
  in.messageId = "20240131/07/0A1B2C3D@mmsc.example\nX-Evil: 2";
  in.sender = "+4790000001/TYPE=PLMN";
  // Enough long recipients that the head's limit is reached.
  for (int i = 0; i < 40; ++i) in.recipients.push_back("+4790" + std::to_string(100000 + i) + std::string(200, '1'));
  in.recipients.push_back("a@b\r\nX-Evil: 3");
  in.transactionId = "0000000A";
  in.headStartLength = 64;
  mmsc::EAIFRequest r = mmsc::BuildEAIFRequest(in);
  if (!in.report) {
    // Both walkers of the header must find the Content-Type field (they
    // differ on fields named by text).
    const bool framed =
        core::FindMMSBodyOffset(data, size).has_value() && core::FindMMSHeaderField(data, size, 0x84, size).has_value();
    FUZZ_CHECK(framed == (r.status == mmsc::EAIFRequest::Status::Ready));
  }
  if (r.status == mmsc::EAIFRequest::Status::Ready) {
    FUZZ_CHECK(r.pdu.size() >= 2 && r.pdu[0] == 0x8C && r.pdu[1] == (in.report ? 0x86 : 0x80));
    if (!in.report) FUZZ_CHECK(CountTo(r.pdu) >= in.recipients.size());
    FUZZ_CHECK(in.headStartLength + r.headFields.size() + 1 <= mmsc::kEAIFHeadMax);
    const std::string& h = r.headFields;
    FUZZ_CHECK(h.size() >= 2 && h.compare(h.size() - 2, 2, "\r\n") == 0);
    for (size_t i = 0; i < h.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(h[i]);
      if (c == '\r') FUZZ_CHECK(i + 1 < h.size() && h[i + 1] == '\n');
      else if (c == '\n') FUZZ_CHECK(i > 0 && h[i - 1] == '\r');
      else FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
  }
  mmsc::EAIFReplyOutcome o =
      mmsc::HandleEAIFReply(std::string_view(reinterpret_cast<const char*>(data), size), in.report);
  FUZZ_CHECK(o.messageId.size() <= 2047);
  for (char c : o.messageId) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  FUZZ_CHECK(o.kind == mmsc::EAIFReplyKind::Accepted || !o.errorText.empty());
  return 0;
}
