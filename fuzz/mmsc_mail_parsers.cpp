// Fuzz target: the mail side's readers of outside text: the outbound mail
// envelope, the header filter and the dot convention, the "[SMS]" reader
// and the POP3 rendering of a queued SMS, the segment name codec, the
// user data header walk and the WAP push test. Properties: the filter is
// idempotent and leaves no X-MMSC header; unstuffing undoes stuffing; the
// guard leaves no lone dot line; a rendered SMS is a header block and a
// body with no lone dot line and no control byte in its header; a segment
// name never holds '/' and reads back to what made it.
#include <stdlib.h>

#include <string>

#include "core/util/user_data_header.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/mail/mail_envelope.h"
#include "mmsc/mail/pop3_server.h"
#include "mmsc/mail/sar_recombine.h"
#include "mmsc/mail/sms_file.h"

namespace {

bool HasLoneDotLine(const std::string& t) {
  return t == "." || t.rfind(".\r\n", 0) == 0 || t.rfind(".\n", 0) == 0 || t.find("\n.\r\n") != std::string::npos ||
         t.find("\n.\n") != std::string::npos || (t.size() >= 2 && t.compare(t.size() - 2, 2, "\n.") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  mmsc::OutMailEnvelope e = mmsc::ReadMMSCOutEnvelope(in);
  for (const std::string& r : e.recipients) FUZZ_CHECK(!r.empty());
  FUZZ_CHECK(e.subject.size() <= mmsc::kSubjectMax);

  std::string kept = mmsc::DropXMMSCHeaders(in);
  FUZZ_CHECK(mmsc::DropXMMSCHeaders(kept) == kept);
  FUZZ_CHECK(mmsc::SMTPDotUnstuff(mmsc::SMTPDotStuff(in)) == in);
  FUZZ_CHECK(!HasLoneDotLine(mmsc::GuardLoneDots(in)));

  static const bool home = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    return true;
  }();
  (void)home;
  std::string mail = mmsc::RenderQueuedSMS("[SMS]\r\n" + in, "bob");
  size_t split = mail.find("\r\n\r\n");
  FUZZ_CHECK(split != std::string::npos);
  for (size_t i = 0; i < split; ++i)
    FUZZ_CHECK(static_cast<unsigned char>(mail[i]) >= 32 || mail[i] == '\r' || mail[i] == '\n');
  FUZZ_CHECK(!HasLoneDotLine(mail));

  mmsc::SMSFileRecord r = mmsc::ReadSMSSection(in);
  FUZZ_CHECK(r.data.size() <= 8191 && r.udh.size() <= 1023 && r.sender.size() <= 149);
  core::UserDataHeader h = core::ParseUserDataHeader(in.c_str());
  if (h.concatenated) FUZZ_CHECK(h.count >= 1 && h.number >= 1);

  mmsc::SARName n{in.substr(0, 200), static_cast<uint32_t>(size & 0xFFFF), static_cast<unsigned>(1 + size % 255), 1};
  std::string name = mmsc::SARSegmentName(n);
  FUZZ_CHECK(name.find('/') == std::string::npos && name[4] != '.');
  auto back = mmsc::ParseSARSegmentName(name);
  FUZZ_CHECK(back && back->sender == n.sender && back->reference == n.reference && back->count == n.count);
  if (auto parsed = mmsc::ParseSARSegmentName(in)) {
    FUZZ_CHECK(parsed->count >= 1 && parsed->count <= 255);
    FUZZ_CHECK(parsed->sequence >= 1 && parsed->sequence <= parsed->count);
  }
  mmsc::IsMMSNotificationPush(in);
  return 0;
}
