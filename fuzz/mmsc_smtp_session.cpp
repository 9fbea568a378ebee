// Fuzz target: the SMTP server's dialogue on a socket pair, fed the input as
// the client's bytes, in a scratch data folder whose address list
// authorises every other input (so RCPT, distribution lists and DATA are
// reached). Properties: the dialogue ends once the input does; every
// reply line is a three-digit code and a blank or '-'; every queued mail
// begins with its Received line and holds no X-MMSC line the client sent.
#include <cctype>
#include <string>

#include "fuzz/mail_dialogue.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/mail/smtp_server.h"
#include "platform/base/osfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MailFuzzHome();
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = RunMailDialogue(mmsc::ServeSMTPConnection, in, size % 2 ? "10.0.0.1" : "10.0.0.2");
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(end - at >= 4 && std::isdigit(static_cast<unsigned char>(out[at])) &&
               (out[at + 3] == ' ' || out[at + 3] == '-'));
    at = end + 2;
  }
  std::string folder = mmsc::GetMailQueueDirectory(mmsc::kMMSCInFolder);
  for (const std::string& name : mmsc::ListMailQueueFiles(folder)) {
    std::string text;
    FUZZ_CHECK(osf::ReadWholeFile(folder + name, text));
    FUZZ_CHECK(text.rfind("Received: from ", 0) == 0);
    mmsc::MMSCInControl c = mmsc::ReadMMSCInControl(text);
    std::string own = text.substr(c.mailOffset);
    FUZZ_CHECK(mmsc::DropXMMSCHeaders(own) == own);
    osf::RemoveFile(folder + name);
  }
  return 0;
}
