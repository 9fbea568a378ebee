// Fuzz target: the notifications of any submitted PDU in every MMS version,
// and the delivery and read reports pushed to phones. Properties: every PDU
// stays within its 2048-octet block (plus the body of the 1.0 read-report
// message), begins with its message type, and its push is the PDU in
// upper-case hexadecimal behind the push header.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/notification_pdu.h"

namespace {

bool IsUpperHex(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return text.size() % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pdu(reinterpret_cast<const char*>(data), size);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pdu.data());
  mmsc::NotificationRequest r;
  r.pdu = p;
  r.size = size;
  r.transactionId = "0A1B2C3D";
  r.from = size % 2 ? "+4790000001/TYPE=PLMN" : std::string(300, 'x');
  r.shortNotification = size % 5 == 0;
  r.noSubject = size % 3 == 0;
  r.announcedSize = static_cast<uint32_t>(size);
  for (auto& h : mmsc::BuildNotificationHeaders(r)) {
    mmsc::AddContentLocation(h, "http://mmsc.example:8080/20240131/07/0A1B2C3D.MMS?id=%2b1");
    FUZZ_CHECK(h.size() <= 2048 && h[0] == 0x8C && h[1] == 0x82);
    std::string push = mmsc::WrapPush(0x42, h, size % 7 == 0, false);
    FUZZ_CHECK(IsUpperHex(push) && push.size() == (size % 7 == 0 ? 74u : 12u) + 2 * h.size());
  }
  mmsc::DeliveryIndRequest d;
  d.messageId = "id@h";
  d.to = "+4711";
  d.now = 1700000000;
  d.report = p;
  d.reportSize = size;
  mmsc::PDUBytes delivery = mmsc::BuildDeliveryIndPDU(d);
  FUZZ_CHECK(delivery.size() <= 2048 && delivery[1] == 0x86);
  mmsc::ReadOrigIndRequest o;
  o.report = p;
  o.reportSize = size;
  o.to = "+4711";
  o.from = "+4722";
  FUZZ_CHECK(mmsc::BuildReadOrigIndPDU(o).size() <= 2048);
  mmsc::ReadReportMessageRequest m;
  m.report = p;
  m.reportSize = size;
  m.subject = std::string(reinterpret_cast<const char*>(data), size < 500 ? size : 500);
  FUZZ_CHECK(mmsc::BuildReadReportMessage(m).size() <= 2048 + 600 + 64);
  mmsc::ReadReportNotificationRequest n;
  n.report = p;
  n.reportSize = size;
  n.url = "http://h/x";
  FUZZ_CHECK(mmsc::BuildReadReportNotification(n).size() <= 2048);
  return 0;
}
