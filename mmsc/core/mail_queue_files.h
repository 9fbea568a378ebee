// mail_queue_files: the MMS service centre's three mail queues, MMSCIN
// (mail received or made inside the system, read by the inbound mail
// router), MMSCOUT and MMSCACK (mail to be sent over SMTP). Writers and
// readers of those folders meet here; the bytes are written by the shared
// writer (core/mail_queue_file.h).
//
// Contract:
//  - Folders: GetMailQueueDirectory(name) is <ProgramData><name>/. A queued
//    mail is <name>.RFC, eight upper-case hexadecimal digits, written under
//    a hidden temporary name and renamed into place (the shared writer):
//    a reader never sees half a mail. ListMailQueueFiles lists the .RFC
//    files of a folder (extension in any case, hidden names skipped),
//    sorted.
//  - MMSCIN control lines (BuildMMSCInControlLines), in this order: the
//    "Received:" line, one "X-MMSC-RCPT-TO:" per recipient in the order
//    accepted, "X-MMSC-Auth-User:" (when an account name is given),
//    "X-MMSC-Sender-Override:" (when one is given), "X-MMSC-Received-From:",
//    "X-MMSC-ENV-MAIL-FROM:" (when MAIL FROM had an argument). Values lose
//    CR, LF and every other control byte. QueueInboundMail writes those
//    lines and then the received mail with DropXMMSCHeaders applied, ends
//    the last line with CR LF, and answers only once the file is in place.
//  - DropXMMSCHeaders: lines of the mail's own header block (up to its
//    first empty line) whose name begins "X-MMSC" (any case) are removed
//    together with their continuation lines (lines beginning with a blank
//    or a tab). The body is never touched. X-MMSC lines are the system's
//    own: only the writers of this module put them in front of a mail.
//  - ReadMMSCInControl: the control lines at the head of an MMSCIN file
//    (the lines before the first that does not begin "X-MMSC", after an
//    optional first "Received:" line) and where the mail itself begins.
//  - The envelope of an outbound mail is read by mmsc/mail (mail_envelope.h).
//  - The companion record <name>.INI beside an outbound .RFC ([Recipients]
//    Recip1.., [Routing] RetryCount, LastRetryTime, FirstAttemptTime) is
//    read and written through the INI module (atomic rewrite under its
//    lock).
//  - Dot transparency. Queue files hold the SMTP transfer form: a body
//    line beginning with "." carries one more "." in front. Received mail
//    is kept as it came (the client sent it stuffed); text the system
//    composes itself (bounces, reports, acknowledgements, mails rendered
//    for the POP3 server) goes through SMTPDotStuff exactly once before it
//    is written or sent; body decoders undo it with SMTPDotUnstuff. Every
//    sender of queued text (SMTP out, MM4, POP3 RETR) passes it through
//    GuardLoneDots last, so that a line of a lone "." can never end a
//    transfer early, whoever wrote the file.
//  - Pure functions, except the folder getter, the lister, the queue writer
//    and the companion record; any thread may call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_queue_file.h"

namespace mmsc {

inline constexpr const char* kMMSCInFolder = "MMSCIN";
inline constexpr const char* kMMSCOutFolder = "MMSCOUT";
inline constexpr const char* kMMSCAckFolder = "MMSCACK";

// Control header names, written and read here only.
inline constexpr const char* kRcptToHeader = "X-MMSC-RCPT-TO:";
inline constexpr const char* kAuthUserHeader = "X-MMSC-Auth-User:";
inline constexpr const char* kSenderOverrideHeader = "X-MMSC-Sender-Override:";
inline constexpr const char* kReceivedFromHeader = "X-MMSC-Received-From:";
inline constexpr const char* kEnvMailFromHeader = "X-MMSC-ENV-MAIL-FROM:";
inline constexpr const char* kSMTPRcptToHeader = "X-MMSCSMTP-RCPT-TO:";
inline constexpr const char* kRouteInfoHeader = "X-MMSC-MM4-Route-Info:";
// The MM4AckRoute whose VASP.INI holds the credentials for the server of
// the Route-Info line (acknowledgements; never a password in the file).
inline constexpr const char* kAckRouteHeader = "X-MMSC-MM4-Ack-Route:";
// Marks a bounce in MMSCOUT: sent with MAIL FROM:<>, never bounced itself.
inline constexpr const char* kBounceHeader = "X-MMSC-Bounce:";

// Field sizes of the received line (characters kept).
inline constexpr size_t kHeloNameMax = 149;
inline constexpr size_t kMailFromTextMax = 249;
inline constexpr size_t kSubjectMax = 250;

// Header lines: one line of a text without its line end, and where the next
// begins; names compared without regard to case.
struct MailLine {
  std::string_view text;
  size_t next = 0;
};
MailLine MailLineAt(std::string_view text, size_t at);
bool IsBlankMailLine(std::string_view line);
bool IsContinuationLine(std::string_view line);
bool HeaderIs(std::string_view line, const char* name);
// The value after the first nameLength characters, leading blanks skipped.
std::string HeaderValueAfter(std::string_view line, size_t nameLength);

std::string GetMailQueueDirectory(const char* folder);
std::vector<std::string> ListMailQueueFiles(const std::string& folder);

// What the SMTP server knows of a received mail besides its bytes.
struct InboundMailEnvelope {
  std::string heloName;
  std::string clientAddress;
  std::string mailFromText;  // as the client sent it; empty: none
  std::string hostName;      // GetMMSCHostName
  std::string date;          // FormatRFC822Date
  std::vector<std::string> recipients;
  std::string authUser;        // empty: none
  std::string senderOverride;  // empty: none
};

std::string BuildMMSCInControlLines(const InboundMailEnvelope& envelope);
std::string DropXMMSCHeaders(std::string_view mail);
core::MailQueueWrite QueueInboundMail(const InboundMailEnvelope& envelope, std::string_view mail);

struct MMSCInControl {
  std::vector<std::string> recipients;
  std::string authUser;
  std::string senderOverride;
  std::string receivedFrom;
  std::string envMailFrom;
  size_t mailOffset = 0;  // where the mail's own header begins
};
MMSCInControl ReadMMSCInControl(std::string_view text);

struct MailCompanion {
  std::vector<std::string> recipients;  // Recip1, Recip2, ... still to serve
  unsigned retryCount = 0;
  std::string lastRetryTime;     // yyyymmddhhmmss
  std::string firstAttemptTime;  // yyyymmddhhmmss
};
// The record beside rfcPath (its .INI); exists false when there is none.
std::string MailCompanionPath(const std::string& rfcPath);
MailCompanion ReadMailCompanion(const std::string& iniPath, bool* exists = nullptr);
bool WriteMailCompanion(const std::string& iniPath, const MailCompanion& record);

std::string SMTPDotStuff(std::string_view text);
std::string SMTPDotUnstuff(std::string_view text);
std::string GuardLoneDots(std::string_view text);

}  // namespace mmsc
