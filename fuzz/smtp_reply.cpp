// Fuzz target: the SMTP reply reader. The bytes are what a server sends
// before it closes the connection; the reader must end, keep no NUL, and
// call a reply whole exactly when a final line is among its complete lines.
// The dot-stuffing of DATA text is checked on the same bytes: no line of
// its output is a lone ".", and every line ends CR LF.
#include "core/smtp_reply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/base/sysclock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within a socket buffer
  std::string bytes(reinterpret_cast<const char*>(data), size);
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(sv[1], bytes.data() + sent, size - sent);
    FUZZ_CHECK(n > 0);
    sent += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  core::SMTPReply r = core::ReadSMTPReply(sv[0], nullptr, 5, MonotonicMs() + 5000);
  close(sv[0]);
  close(sv[1]);
  FUZZ_CHECK(r.text.find('\0') == std::string::npos);
  FUZZ_CHECK(r.text.size() <= size);
  std::string seen = bytes;
  std::replace(seen.begin(), seen.end(), '\0', ' ');
  bool whole = core::FindFinalSMTPLine(seen.data(), seen.size()) != std::string::npos;
  bool answered = r.outcome == core::SMTPReplyOutcome::Accepted || r.outcome == core::SMTPReplyOutcome::Refused;
  FUZZ_CHECK(whole == answered);
  if (!answered) FUZZ_CHECK(r.outcome == core::SMTPReplyOutcome::Closed);

  std::string stuffed = core::SMTPDotStuff(bytes);
  FUZZ_CHECK(stuffed.find("\r\n.\r\n") == std::string::npos);
  FUZZ_CHECK(stuffed != "." && stuffed.rfind(".\r\n", 0) != 0);
  for (size_t i = 0; i < stuffed.size(); ++i) {
    if (stuffed[i] == '\n') FUZZ_CHECK(i > 0 && stuffed[i - 1] == '\r');
    if (stuffed[i] == '\r') FUZZ_CHECK(i + 1 < stuffed.size() && stuffed[i + 1] == '\n');
  }
  return 0;
}
