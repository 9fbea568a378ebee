// smtp_reply: SMTP replies and DATA text (see smtp_reply.h).
#include "core/smtp_reply.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/http_io.h"
#include "platform/base/sysclock.h"
#include "platform/sarvek/bind.h"

namespace core {

namespace {

// Collects bytes from a socket or TLS session until a whole SMTP reply is there, and prepares
// message text for sending. ReadSMTPReply appends each chunk to the reply's text, lets
// FindFinalSMTPLine look for the closing line and SMTPCodeAccepted judge its first digit, and
// checks size and time before it waits again. No state survives a call: whatever arrives in the
// same chunk behind the final line stays in that reply's text.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest single wait on the socket, so the limits are looked at again.
constexpr uint64_t kWaitStepMs = 10000;

}  // namespace

// In "250-SIZE\r\n250 OK\r\n" the first line has '-' after its digits and is passed over, so the
// result is 10, the start of "250 OK".
size_t FindFinalSMTPLine(const char* text, size_t length) {
  size_t pos = 0;
  while (pos < length) {
    const void* found = std::memchr(text + pos, '\n', length - pos);
    if (!found) return std::string::npos;
    size_t end = static_cast<size_t>(static_cast<const char*>(found) - text);
    size_t lineLength = end - pos;
    // The length test keeps end - 1 inside this line; an empty first line would otherwise read
    // before the buffer.
    if (lineLength > 0 && text[end - 1] == '\r') --lineLength;
    const char* line = text + pos;
    if (lineLength >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
        (lineLength == 3 || line[3] == ' '))
      return pos;
    pos = end + 1;
  }
  return std::string::npos;
}

bool SMTPCodeAccepted(const char* line) { return line && (line[0] == '2' || line[0] == '3' || line[0] == '0'); }

SMTPReply ReadSMTPReply(int sock, SSLSession session, int idleSeconds, uint64_t deadlineMs) {
  SMTPReply reply;
  std::string& buf = reply.text;
  const bool tls = session != nullptr && Sarvek.sslRecv != nullptr;
  const uint64_t idleMs = static_cast<uint64_t>(std::max(idleSeconds, 1)) * 1000;
  uint64_t lastByte = MonotonicMs();
  size_t scanned = 0;  // start of the first line not yet seen whole
  char chunk[4096];
  for (;;) {
    size_t at = FindFinalSMTPLine(buf.data() + scanned, buf.size() - scanned);
    if (at != std::string::npos) {
      const char* line = buf.c_str() + scanned + at;
      reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      reply.outcome = SMTPCodeAccepted(line) ? SMTPReplyOutcome::Accepted : SMTPReplyOutcome::Refused;
      return reply;
    }
    size_t lastEnd = buf.rfind('\n');
    // Lines already rejected are not scanned again, but an unfinished one is kept: after
    // "250-A\r\n25" scanned is 7, and the next chunk completes the line from there.
    if (lastEnd != std::string::npos && lastEnd + 1 > scanned) scanned = lastEnd + 1;
    if (buf.size() > kMaxSMTPReplyBytes) {
      reply.outcome = SMTPReplyOutcome::TooLong;
      return reply;
    }
    uint64_t now = MonotonicMs();
    if (now >= deadlineMs || now - lastByte >= idleMs) {
      reply.outcome = SMTPReplyOutcome::Silent;
      return reply;
    }
    // The TLS library may already hold decrypted bytes that poll on the socket cannot show;
    // waiting then could stall.
    bool ready = tls && Sarvek.sslDataPending && Sarvek.sslDataPending(session) > 0;
    if (!ready) {
      // The check above has returned if either limit was reached, so neither unsigned subtraction
      // can wrap. With 15 idle seconds the waits are 10 s and then 5 s.
      uint64_t wait = std::min({kWaitStepMs, idleMs - (now - lastByte), deadlineMs - now});
      struct pollfd p = {sock, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::max<uint64_t>(wait, 1)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        reply.outcome = SMTPReplyOutcome::Failed;
        return reply;
      }
      if (rc == 0) continue;
    }
    long got = ReceiveSome(sock, session, tls, chunk, sizeof chunk);
    if (got == 0) {
      reply.outcome = SMTPReplyOutcome::Closed;
      return reply;
    }
    if (got < 0) {
      reply.outcome = SMTPReplyOutcome::Failed;
      return reply;
    }
    std::replace(chunk, chunk + got, '\0', ' ');
    buf.append(chunk, static_cast<size_t>(got));
    // A single byte restarts the idle time, so only deadlineMs bounds a server that sends slowly.
    lastByte = MonotonicMs();
  }
}

const char* SMTPReplyOutcomeText(SMTPReplyOutcome outcome) {
  switch (outcome) {
    case SMTPReplyOutcome::Accepted:
      return "accepted";
    case SMTPReplyOutcome::Refused:
      return "refused";
    case SMTPReplyOutcome::Silent:
      return "no complete reply within the time limit";
    case SMTPReplyOutcome::TooLong:
      return "reply longer than 1 MB";
    case SMTPReplyOutcome::Closed:
      return "connection closed by the server";
    case SMTPReplyOutcome::Failed:
      return "connection error";
  }
  return "";
}

std::string SMTPDotStuff(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line end; without this skip its LF would add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    // "a\n.\nb" becomes "a\r\n..\r\nb".
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

}  // namespace core
