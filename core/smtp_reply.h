// smtp_reply: reading an SMTP server's replies and preparing text for the
// DATA phase.
//
// Contract:
//  - FindFinalSMTPLine scans the complete lines of text (each ending CR LF
//    or LF alone; a last line without its end is not looked at) and gives
//    the offset of the first final line: three digits followed by a blank,
//    or by the line's end. npos when there is none yet.
//  - SMTPCodeAccepted: the reply line's code begins with '2', '3' or '0'.
//  - ReadSMTPReply reads one whole reply from the socket, or through the
//    TLS session when one is given. NUL bytes received are kept as blanks.
//    It gives up, with the outcome saying why, when the server stays silent
//    for idleSeconds, when deadlineMs (MonotonicMs) passes, when the reply
//    passes kMaxSMTPReplyBytes, or when the connection closes or fails. It
//    does not stop on shutdown: its caller bounds it with the deadline, so
//    a dialogue started while the process stops still ends by itself.
//  - SMTPDotStuff gives the text with every line ending as CR LF (a lone CR
//    or LF becomes CR LF) and a dot doubled at the start of every line that
//    begins with one, so the text can never end the DATA phase early.
//  - Any thread; nothing is shared.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sarvek/sarvek.h"

namespace core {

inline constexpr size_t kMaxSMTPReplyBytes = 1048575;

size_t FindFinalSMTPLine(const char* text, size_t length);
bool SMTPCodeAccepted(const char* line);

enum class SMTPReplyOutcome { Accepted, Refused, Silent, TooLong, Closed, Failed };

struct SMTPReply {
  SMTPReplyOutcome outcome = SMTPReplyOutcome::Failed;
  int code = 0;      // the final line's three digits; 0 when no whole reply came
  std::string text;  // what was received (the whole reply when it came)
  bool ok() const { return outcome == SMTPReplyOutcome::Accepted; }
};

SMTPReply ReadSMTPReply(int sock, SSLSession session, int idleSeconds, uint64_t deadlineMs);
// Names an outcome for the debug log ("accepted", "no reply within the time limit", ...).
const char* SMTPReplyOutcomeText(SMTPReplyOutcome outcome);

std::string SMTPDotStuff(const std::string& text);

}  // namespace core
