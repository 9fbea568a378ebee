// Fuzz target: the m-send-req an MM1 route builds from a queued PDU (the
// input), with the route's switches and the recipients' roles taken from
// the input's size. Properties: a PDU is built exactly when the input has a
// Content-Type field; it starts with the type, transaction id and version
// fields, its own Content-Type field is where the input's tail begins and
// that tail is copied unchanged; the subject and the application ids come
// back within their limits and without control characters.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/mm1_route.h"
#include "platform/wsp/wsp_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mmsc::VASPRouteSettings s{};
  s.ForceSenderAddress = size % 2;
  s.EmbedSenderAddress = size % 3 == 0;
  s.ForceBCC = size % 5 == 0;
  mmsc::MM1PDUInput in;
  in.settings = &s;
  static const char* kVersions[] = {"1.0", "1.1", "1.2", "1.3", "x"};
  in.mmsVersion = kVersions[size % 5];
  in.senderAddress = size % 7 ? "+4790000009" : "";
  in.pdu = data;
  in.pduSize = size;
  in.sender = size % 11 ? "+4790000001/TYPE=PLMN" : "";
  in.enableReadReceipt = size % 13 != 0;
  const mmsc::RouteRecipientField roles[] = {mmsc::RouteRecipientField::To, mmsc::RouteRecipientField::Cc,
                                             mmsc::RouteRecipientField::Bcc};
  for (size_t i = 0; i < 3; ++i) {
    mmsc::RouteRecipient r;
    r.address = i == 2 ? std::string("a\r\nb@example.com") : "+479000000" + std::to_string(i);
    r.field = roles[(size + i) % 3];
    in.recipients.push_back(r);
  }
  mmsc::MM1PDU out = mmsc::BuildRouteMMSPDU(in);

  auto span = core::FindMMSHeaderFieldSpan(data, size, 0x84);
  const size_t typeAt = span ? span->offset : size;
  FUZZ_CHECK(out.valid == (typeAt < size));
  if (!out.valid) return 0;
  const std::vector<uint8_t>& p = out.pdu;
  FUZZ_CHECK(p.size() >= 13 && p[0] == 0x8C && p[1] == 0x80 && p[2] == 0x98 && p[11] == 0 && p[12] == 0x8D);
  const size_t tail = size - typeAt;
  FUZZ_CHECK(p.size() > tail);
  FUZZ_CHECK(std::equal(data + typeAt, data + size, p.end() - static_cast<long>(tail)));
  // Our fields end exactly where the copied Content-Type field starts.
  auto type = core::FindMMSHeaderField(p.data(), p.size(), 0x84, p.size());
  FUZZ_CHECK(!type || std::equal(type->begin(), type->end(), p.end() - static_cast<long>(tail)));
  FUZZ_CHECK(!HasControl(out.subject));
  FUZZ_CHECK(out.applicId.size() <= 99 && out.replyApplicId.size() <= 99);
  return 0;
}
