// Fuzz target: the inbound mail router's reading of a queued mail and the
// texts it writes from it. The input is the whole MMSCIN file. Properties:
// every table stays within its bound and holds no empty entry; an MMS
// recipient always carries a routing suffix; the header end lies inside
// the text; the acknowledgement is one header block (CR LF lines of
// "Name: value", one empty line at its end) whatever the mail held; the
// remote copy's header keeps no X-MMSC line but its envelope lines, one
// per remote address; the mailbox copy is made without fault.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/mail/mail_route_in.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace {

bool IsUser(std::string_view a) { return a == "7777"; }
bool IsSystem(std::string_view a) { return a == "postmaster"; }

void CheckHeaderBlock(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos && end + 4 == text.size());
  for (size_t at = 0; at < end + 2;) {
    size_t nl = text.find("\r\n", at);
    std::string line = text.substr(at, nl - at);
    FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.find(": ") != std::string::npos && line[0] != ' ' && line[0] != '\t');
    at = nl + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h + "MMSCDATA/20261216/15");
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nHostName=mmsc.test\r\nDomainName=mmsc.test\r\n");
    osf::WriteFileAtomic(h + "MMSCDATA/20261216/15/0A1B2C3D.INI", "[Message]\r\nSender=+4790000001\r\n");
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    return h;
  }();
  std::string mail(reinterpret_cast<const char*>(data), size);
  mmsc::MailInScanRules rules{"mmsc.test", IsSystem, IsUser, true};
  mmsc::MailInRecord r = mmsc::ScanMailInHeader(mail, rules);
  FUZZ_CHECK(r.headerEnd <= mail.size());
  for (const auto* table : {&r.mmsRecipients, &r.smsRecipients, &r.localUsers, &r.remoteAddresses}) {
    FUZZ_CHECK(table->size() <= mmsc::kMaxMailRecipients);
    for (const std::string& e : *table) FUZZ_CHECK(!e.empty());
  }
  for (const std::string& e : r.mmsRecipients) FUZZ_CHECK(strcasestr(e.c_str(), "/TYPE=") != nullptr);
  mmsc::FinishMailInRecord(r, "mmsc.test");
  mmsc::MM4AckTarget target;
  target.server = r.sourceAddress;
  target.route = r.serviceProvider;
  CheckHeaderBlock(mmsc::BuildMM4Acknowledgement(r, target, mmsc::MailToMMSOutcome::Error, "20261216/15/00000001",
                                                 size % 2 == 0));
  std::string remote = mmsc::RemoteCopy(mail, r.headerEnd, r.remoteAddresses);
  size_t envelope = 0;
  for (size_t at = 0; at < remote.size();) {
    mmsc::MailLine line = mmsc::MailLineAt(remote, at);
    if (mmsc::IsBlankMailLine(line.text)) break;
    if (mmsc::HeaderIs(line.text, "X-MMSC")) {
      FUZZ_CHECK(line.text.substr(0, 19) == "X-MMSCSMTP-RCPT-TO:");
      ++envelope;
    }
    at = line.next;
  }
  FUZZ_CHECK(envelope == r.remoteAddresses.size());
  std::string copy = mmsc::MailboxCopy(mail, r.headerEnd, "bob", false);
  FUZZ_CHECK(copy.size() <= mail.size() + 2 * (mail.size() + 2));
  return 0;
}
