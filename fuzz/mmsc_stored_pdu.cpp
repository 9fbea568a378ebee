// Fuzz target: the stored m-retrieve-conf and the record texts built from
// any submitted PDU and recipient list. Properties: the stored PDU begins
// m-retrieve-conf, its header block stays within 2048 octets, its body is
// the submitted PDU's tail; the subject and application ids hold no CR,
// LF or NUL and stay within their sizes.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/store/stored_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first octet picks the recipients, the rest is the PDU.
  uint8_t pick = size ? data[0] : 0;
  std::string pdu(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  static const char* const entries[] = {"TO: +4711/TYPE=PLMN", "CC: a@b.example/TYPE=VASP:r", "BCC: +4722",
                                        "D-TO: +4733/TYPE=WAPP:x", "+4744/TYPE=SMS::r", "", "CC: +4711/type=plmn"};
  mmsc::StoredPDURequest r;
  r.pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  r.size = pdu.size();
  r.messageNumber = 0x0A1B2C3D;
  r.externalId = "20240131/07/0A1B2C3D@mmsc.example";
  r.sender = pick & 1 ? "+4790000001" : "";
  for (size_t i = 0; i < 7; ++i)
    if (pick & (1u << (i % 7))) r.recipients.push_back(mmsc::ParseRecipientEntry(entries[i]));
  r.recipientCount = r.recipients.size() + (pick & 0x80 ? 10 : 0);
  r.disableTransactionId = pick & 0x40;
  r.enableReadReport = pick & 0x20;
  std::vector<uint8_t> stored = mmsc::BuildStoredPDU(r);
  FUZZ_CHECK(stored.size() >= 4 && stored[0] == 0x8C && stored[1] == 0x84);
  auto body = mmsc::PDUBodyOffset(r.pdu, r.size);
  size_t tail = body ? r.size - *body : 0;
  FUZZ_CHECK(stored.size() >= tail && stored.size() - tail <= mmsc::kMMSHeaderBlockSize);
  if (tail) FUZZ_CHECK(std::equal(stored.end() - tail, stored.end(), r.pdu + *body));
  std::string subject = mmsc::RecordSubject(r.pdu, r.size);
  FUZZ_CHECK(subject.size() <= 499 && subject.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  for (uint8_t code : {0xB7, 0xB8}) {
    std::string id = mmsc::RecordApplicId(r.pdu, r.size, code);
    FUZZ_CHECK(id.size() <= 99 && id.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  return 0;
}
