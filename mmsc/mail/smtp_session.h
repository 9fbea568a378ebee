// smtp_session: the state of one SMTP server connection and the recipient
// rules of RCPT TO, shared by the server's dialogue (smtp_server.cpp) and
// the recipient steps (smtp_recipients.cpp).
//
// Contract:
//  - SMTPSession is one connection's record; only its connection thread
//    touches it. The text fields hold what the dialogue accepted (the
//    field limits are checked where a value is taken, so nothing is cut
//    silently: an AUTH value past its field is refused).
//  - AcceptRecipient(session, argument) runs the RCPT TO steps and returns
//    the reply line; an accepted recipient (or a distribution list's
//    entries) is appended to session.recipients, never more than
//    kMaxRecipients in all. A refusal writes the "SMTPIN ... REJECTED"
//    line of the MMSC log. The recipient table grows as recipients come.
//  - Distribution lists: <ProgramData>DLists/[<account>/]<list>.TXT, the
//    list and account names refused when they hold '/', '\', ':' or "..",
//    and the resolved file confined inside DLists; binary bytes in a list
//    are no digits and leave no entry.
//  - Sender lists: MatchSenderList(section, address) walks User1..User10000
//    of [AuthEMail] or [AuthEMailSMS] up to the first missing one; a match
//    gives the override (blanks skipped after the comma, at most 99
//    characters).
//  - IsSystemUserName: the names of the system user (the inbound router
//    asks it too).
//  - FindSmtpLoginUser(name, account): whether a gateway user of that
//    name has EnableSmtpLogin (a mailbox of the centre's own mail server);
//    account gets the stored spelling of the name.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/core/mmsc_net.h"

namespace mmsc {

inline constexpr size_t kMaxRecipients = 1000000;
inline constexpr size_t kAccountNameMax = 362;
inline constexpr size_t kPasswordMax = 98;
inline constexpr size_t kSenderOverrideMax = 98;
inline constexpr size_t kSenderMax = 511;

struct SMTPSession {
  ServerStream stream;
  std::string client;  // dotted IPv4
  bool tls = false;
  std::string heloName;
  std::string mailFromText;
  std::string sender;
  std::string accountName;
  std::string senderOverride;
  bool authorised = false;
  bool serviceProvider = false;
  bool forcedSender = false;
  bool textOnly = false;
  bool bySenderList = false;
  std::vector<std::string> recipients;
  bool ended = false;
};

std::string AcceptRecipient(SMTPSession& session, std::string_view argument);
// "system-user" or a [MMSC] SystemUser1..100 name (without case; the
// first empty key ends the list).
bool IsSystemUserName(std::string_view address);
std::optional<std::string> MatchSenderList(const char* section, const std::string& address);
bool FindSmtpLoginUser(const std::string& name, std::string& account);
// The path of a distribution list, or empty when the names are refused or
// the file would lie outside DLists.
std::string DistributionListPath(const std::string& account, const std::string& list);

}  // namespace mmsc
