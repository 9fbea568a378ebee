// Fuzz target: the MM4 route's mail built from a queued PDU. The input's
// first byte holds the route's switches, the next one the length of a text
// that gives the sender and the recipient (split at its first NUL); the rest
// is the PDU. Properties: nothing is read outside the PDU (ASan); no line of
// the header block holds a CR, an LF or another control character; every
// line names a field of the mail's own or continues a recipient list; the
// envelope addresses hold no CR, LF, '<' or '>'; the application ids keep
// at most 99 bytes.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/mm4_route.h"

namespace {

bool IsOwnField(const std::string& name) {
  static const std::set<std::string> kNames = {
      "X-Mms-3GPP-MMS-Version", "X-Mms-Message-Type", "X-Mms-Transaction-ID", "X-Mms-Message-ID",
      "X-Mms-Ack-Request", "X-Mms-Originator-System", "Message-ID", "Date", "Sender", "From", "To", "Cc",
      "X-Mms-Message-Class", "X-Mms-Priority", "X-Mms-Delivery-Report", "X-Mms-Read-Reply", "X-Mms-Applic-ID",
      "X-Mms-Reply-Applic-ID", "X-Mms-Aux-Applic-Info", "Subject", "Content-Type", "X-Mms-MM-Status-Code",
      "X-Mms-Status-text", "X-Mms-Read-Status", "X-Extra"};
  return kNames.count(name) > 0;
}

bool CleanEnvelope(const std::string& address) { return address.find_first_of("\r\n<>") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  size_t textLength = data[1];
  data += 2;
  size -= 2;
  if (textLength > size) textLength = size;
  std::string text(reinterpret_cast<const char*>(data), textLength);
  data += textLength;
  size -= textLength;

  static mmsc::VASPRouteSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.SupportCC = flags & 1;
  settings.ForceBCC = (flags >> 1) & 1;
  settings.MaxRecips = (flags >> 2) & 1;
  settings.ForceSenderAddress = (flags >> 3) & 1;
  settings.EmbedSenderAddress = (flags >> 3) & 1;
  std::strcpy(settings.Domain, (flags >> 4) & 1 ? "gw@peer.test" : "peer.test");
  mmsc::MM4MailInput in;
  in.settings = &settings;
  if ((flags >> 5) & 1) std::strcpy(in.request.MessageFormat, "Generic");
  std::strcpy(in.request.ExtraHeader, "X-Extra: 1\\r\\n\\r\\nX-Extra: 2");
  in.pdu = data;
  in.pduSize = size;
  in.messageType = (flags >> 6) == 0 ? 0x80 : (flags >> 6) == 1 ? 0x84 : (flags >> 6) == 2 ? 0x86 : 0x87;
  in.messageId = "20240131/07/0A1B2C3D@mmsc.test";
  size_t nul = text.find('\0');
  in.sender = text.substr(0, nul);
  std::string recipient = nul == std::string::npos ? "+4790000002" : text.substr(nul + 1);
  in.recipients = {recipient, "+4790000003"};
  in.headerRecipients = {"TO:" + recipient, "CC:" + in.sender};
  in.batchStart = flags & 0x80 ? 5 : 0;
  in.routeRecipientCount = flags & 0x40 ? 12 : 2;
  in.mappedDomain = "mmsc.test";
  in.reportId = "0000000A.0000000B@mmsc.test";
  in.date = "Wed, 31 Jan 2024 07:10:05 +0000";
  mmsc::MM4Mail m = mmsc::BuildMM4Mail(in);
  FUZZ_CHECK(m.applicId.size() <= 99 && m.replyApplicId.size() <= 99);
  if (m.status != mmsc::MM4Mail::Status::Ready) return 0;
  FUZZ_CHECK(CleanEnvelope(m.mailFrom));
  for (const std::string& r : m.rcpts) FUZZ_CHECK(CleanEnvelope(r));
  size_t headEnd = m.text.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string::npos);
  std::string head = m.text.substr(0, headEnd + 2);
  bool inList = false, inPart = false;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = head.substr(at, end - at);
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (!line.empty() && line[0] == ' ') {
      FUZZ_CHECK(inList);
    } else {
      size_t colon = line.find(':');
      FUZZ_CHECK(colon != std::string::npos && colon > 0);
      std::string name = line.substr(0, colon);
      // After Content-Type: the part's own header lines (converted from the PDU).
      FUZZ_CHECK(inPart || IsOwnField(name));
      for (char c : name) FUZZ_CHECK(c > 0x20 && c < 0x7F);
      inList = name == "To" || name == "Cc";
      inPart = inPart || name == "Content-Type";
    }
    at = end + 2;
  }
  return 0;
}
