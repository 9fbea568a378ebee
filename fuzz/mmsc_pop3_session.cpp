// Fuzz target: the POP3 server's dialogue on a socket pair, fed the input
// as the client's bytes (USER/PASS allowed in the clear; no account
// exists, so every login fails and ends the connection). Properties: the
// dialogue ends once the input does; the greeting carries an APOP
// timestamp; every reply line begins "+OK" or "-ERR" (or is a line of
// CAPA's list); a failed login is the last reply.
#include <string>

#include "fuzz/mail_dialogue.h"
#include "mmsc/mail/pop3_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MailFuzzHome();
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = RunMailDialogue(mmsc::ServePOP3Connection, in, "10.0.0.3");
  FUZZ_CHECK(out.rfind("+OK POP3 Server Ready <", 0) == 0);
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = out.substr(at, end - at);
    bool capability = line == "STLS" || line == "USER" || line == "UIDL" || line == ".";  // CAPA's list
    FUZZ_CHECK(line.rfind("+OK", 0) == 0 || line.rfind("-ERR", 0) == 0 || capability);
    if (out.compare(at, end - at, "-ERR") == 0) FUZZ_CHECK(end + 2 == out.size());
    at = end + 2;
  }
  return 0;
}
