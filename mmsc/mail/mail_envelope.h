// mail_envelope: the envelope of a mail queued in MMSCOUT or MMSCACK (see
// mmsc/core/mail_queue_files.h for the folders and control lines).
//
// Contract:
//  - ReadMMSCOutEnvelope reads the mail's header block (names any case; the
//    block ends at the first empty line or line of blanks):
//    "X-MMSCSMTP-RCPT-TO:" lines (trailing blanks cut) are the recipients
//    when there is at least one; else each To, Cc and Bcc line gives one
//    address (ExtractEMailAddress of the text before its first ',' outside
//    quotes, angle brackets and comments), and a line whose value ends
//    with ',' continues on the next line when that one begins with a blank or tab,
//    each continuation giving one more. "X-MMSC-RCPT-TO:" lines of such a
//    file are no envelope. Sender's address, else From's, is the MAIL FROM;
//    Subject is cut at 250 characters; "X-MMSC-MM4-Route-Info:" as it
//    stands (trailing blanks cut). Empty addresses are dropped.
//  - Pure; any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

struct OutMailEnvelope {
  std::vector<std::string> recipients;
  std::string mailFrom;
  std::string subject;
  std::string routeInfo;
};

OutMailEnvelope ReadMMSCOutEnvelope(std::string_view text);

}  // namespace mmsc
