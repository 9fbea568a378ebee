// smtp_out: the SMTP sender of the mail queues MMSCOUT and MMSCACK.
//
// Contract:
//  - ThreadRouteSMTPOut(queue): queue 0 is MMSCOUT, 1 MMSCACK. One pass a
//    second until shutdown (debug tag "ThreadRouteSMTPOut"; "Thread
//    started" is followed by the queue's name). RouteSMTPOutPass(folder)
//    is one pass: every .RFC of the folder in name order, then every .INI
//    whose .RFC is gone is deleted.
//  - One file (RouteSMTPOutFile): the companion record <name>.INI is made
//    from the mail's envelope the first time (mail_envelope.h); a mail
//    without recipients is deleted with it. The file is worked on while
//    it is held open with read sharing only (osfile's lock); a file held
//    elsewhere waits for the next pass. Each recipient is delivered on a
//    connection of its own (smtp_out_send.h); a delivered recipient is
//    taken out of the record at once (so a stop never sends it twice) and
//    counted (MMSOUT-SMTP); a permanent failure is taken out and bounced;
//    a temporary failure stays. With recipients left: RetryCount + 1,
//    LastRetryTime now, FirstAttemptTime now when unset (local time,
//    yyyymmddhhmmss, through the clock seam), and the file waits
//    min(RetryCount, 15) minutes after LastRetryTime. A time that is not 14
//    digits counts as 1 January 2000. A file whose FirstAttemptTime lies
//    more than 1440 minutes back and whose RetryCount is above 10 is given
//    up: its recipients are tried once more and a temporary failure then
//    counts as permanent. With none left, the .RFC and then the .INI go.
//  - Bounces: to an MMSC user of this centre's domain ([MMSC] DomainName,
//    else HostName, else "unknown") through MMSCIN, as a message to the
//    phone; otherwise as mail in MMSCOUT marked by a "X-MMSC-Bounce: Yes"
//    line, which is sent with MAIL FROM:<>. A bounce that cannot be
//    delivered is logged and dropped, never bounced again; a mail without
//    a sender address gets none. Texts taken from the mail lose control
//    characters.
//  - The thread of each queue owns its folder; tests call the pass and the
//    file step directly.
#pragma once
#include <string>

namespace mmsc {

inline constexpr unsigned kGiveUpRetries = 10;
inline constexpr long kGiveUpMinutes = 1440;
inline constexpr unsigned kLongestWaitMinutes = 15;

enum class SMTPOutFileState {
  Busy,     // held elsewhere: the next pass
  Waiting,  // its retry wait is not over
  Retry,    // recipients left
  Done,     // nothing left: the file and its record are gone
};

const char* SMTPOutQueueName(int queue);
void ThreadRouteSMTPOut(int queue);
void RouteSMTPOutPass(const std::string& folder);
SMTPOutFileState RouteSMTPOutFile(const std::string& rfcPath);

}  // namespace mmsc
