// Fuzz target: the MM7 request built from a queued PDU (the input), with
// the route's switches taken from the input's first byte. Properties:
// nothing is read outside the PDU (ASan); a PDU without Content-Type is
// refused, one with it is converted or counted a decoding failure; the
// SOAP document holds no control character but CR and LF and no markup
// from the PDU (as many '<' as the document's own tags); the subject keeps
// at most 149 bytes and the application ids 99.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/vasp/mm7_client.h"

namespace {

size_t Count(const std::string& text, char c) {
  size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

// The names of every element the requests are made of.
bool IsOwnElement(std::string name) {
  size_t colon = name.find(':');
  if (colon != std::string::npos) name = name.substr(colon + 1);
  static const std::set<std::string> kNames = {
      "Envelope", "Header", "Body", "TransactionID", "SubmitReq", "DeliverReq", "DeliveryReportReq", "ReadReplyReq",
      "MM7Version", "SenderIdentification", "VASPID", "VASID", "SenderAddress", "Sender", "Recipients", "To", "Cc",
      "Bcc", "Number", "ShortCode", "RFC2822Address", "ServiceCode", "MessageClass", "DeliveryReport", "ReadReply",
      "Priority", "Subject", "ChargedParty", "ApplicID", "ReplyApplicID", "AuxApplicInfo", "Content", "MessageID",
      "Recipient", "TimeStamp", "Date", "MMStatus", "StatusText"};
  return kNames.count(name) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  static mmsc::VASPRouteSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.SupportCC = flags & 1;
  settings.ForceBCC = (flags >> 1) & 1;
  settings.SingleLevelMultipart = (flags >> 2) & 1;
  settings.firstHop = (flags >> 3) & 1;
  settings.DisableDeliveryReport = (flags >> 4) & 1;
  mmsc::MM7RequestInput in;
  in.settings = &settings;
  std::strcpy(in.request.MM7Schema, (flags >> 5) & 1
                                        ? "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1"
                                        : "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-6-MM7-1-4");
  in.pdu = data;
  in.pduSize = size;
  in.messageType = (flags >> 6) == 0 ? 0x80 : (flags >> 6) == 1 ? 0x84 : (flags >> 6) == 2 ? 0x86 : 0x87;
  in.messageId = "20240131/07/0A1B2C3D";
  in.sender = "+4790000001/TYPE=PLMN";
  in.recipients = {"+4790000002", "+4790000003"};
  in.headerRecipients = {"TO:+4790000002", "CC:<x>@y"};
  in.transactionId = "0000000A0000000B";
  in.boundary = "---mime-boundary-1.2";
  mmsc::MM7Request r = mmsc::BuildMM7Request(in);
  FUZZ_CHECK(r.subject.size() <= 149 || r.subject == in.defaultSubject);
  FUZZ_CHECK(r.applicId.size() <= 99 && r.replyApplicId.size() <= 99);
  const bool report = in.messageType == 0x86 || in.messageType == 0x87;
  if (!report) {
    const bool framed = !mmsc::FrameMMSBodyAsEntry(data, size).empty();
    FUZZ_CHECK(framed == (r.status != mmsc::MM7Request::Status::InvalidMessage));
  }
  if (r.status != mmsc::MM7Request::Status::Ready) return 0;
  size_t start = r.body.find("<?xml");
  size_t end = r.body.find(":Envelope>\r\n", start);
  FUZZ_CHECK(start != std::string::npos && end != std::string::npos);
  std::string soap = r.body.substr(start, end + 12 - start);
  for (char c : soap) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n');
  // Every '<' and '>' belongs to one of the document's own tags: texts
  // from the PDU hold them only as entities.
  FUZZ_CHECK(Count(soap, '<') == Count(soap, '>'));
  for (size_t at = soap.find('<', 1); at != std::string::npos; at = soap.find('<', at + 1)) {
    size_t from = at + 1 + (soap[at + 1] == '/');
    size_t to = soap.find_first_of(" />", from);
    FUZZ_CHECK(to != std::string::npos && IsOwnElement(soap.substr(from, to - from)));
  }
  return 0;
}
