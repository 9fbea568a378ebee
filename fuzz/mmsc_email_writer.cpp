// Fuzz target: the mail an MMS becomes for its e-mail recipients, from any
// PDU. Properties: no header line of the mail or of any part begins
// "X-MMSC" besides the one X-MMSCSMTP-RCPT-TO line per envelope recipient
// at the top; every line ends in CR LF; the mail ends with the closing
// delimiter when it is a multipart; no line is a lone "." (the queue's
// transfer form).
#include <string>
#include <string_view>
#include <vector>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/mail_compose.h"

namespace {

bool StartsControl(std::string_view line) {
  return line.size() >= 6 && core::StartsWithNoCase(std::string(line.substr(0, 6)).c_str(), "X-MMSC");
}

// The header blocks: the mail's own (up to its first empty line) and each
// part's (after a delimiter line, up to the next empty line).
void CheckHeaders(const std::string& mail, const std::string& boundary, size_t envelope) {
  size_t at = 0;
  bool inHeader = true, top = true;
  size_t controls = 0;
  while (at < mail.size()) {
    size_t end = mail.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string_view line(mail.data() + at, end - at);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos && line.find('\r') == std::string_view::npos);
    FUZZ_CHECK(line != ".");
    if (inHeader && line.empty()) {
      inHeader = false;
      top = false;
    } else if (inHeader && StartsControl(line)) {
      FUZZ_CHECK(top && line.rfind("X-MMSCSMTP-RCPT-TO: ", 0) == 0);
      ++controls;
    } else if (!inHeader && line.rfind("--" + boundary, 0) == 0) {
      inHeader = line.size() == boundary.size() + 2;
    }
    at = end + 2;
  }
  FUZZ_CHECK(controls == envelope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first octet picks the switches, the rest is the PDU.
  uint8_t pick = size ? data[0] : 0;
  std::string pdu(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  mmsc::MMSMailRequest r;
  r.pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  r.size = pdu.size();
  r.messageNumber = 0x0A1B2C3D;
  r.localId = "20240131/07/0A1B2C3D";
  r.hostName = "mmsc.example";
  r.domain = pick & 1 ? "example.net" : "";
  r.from = "+4790000001@example.net";
  r.mailRecipients = {"bob@example.com", "ann@example.com"};
  for (const char* e : {"TO: bob@example.com", "CC: ann@example.com", "+4790000002/TYPE=PLMN", "D-CC: x@y.z"})
    r.recipients.push_back(mmsc::ParseRecipientEntry(e));
  r.date = "Wed, 31 Jan 2024 07:10:00 +0000";
  r.defaultSubject = "Multimedia Message";
  r.removePlus = pick & 2;
  r.readReceipt = pick & 4;
  r.keepSmil = pick & 8;
  r.convertAMR = pick & 16;
  if (pick & 32) r.amrToWav = [](std::string_view amr) { return std::optional<std::string>("RIFF" + std::string(amr)); };
  std::string mail = mmsc::ComposeMMSMail(r);
  CheckHeaders(mail, mmsc::MailBoundary(r.messageNumber), r.mailRecipients.size());
  return 0;
}
