// mail_route_in: the inbound mail router. One thread empties MMSCIN: each
// queued mail's header is read, its recipients sorted into MMS, SMS,
// local-mailbox and remote e-mail recipients, MM4 traffic from peer
// centres recognised; the mail is then converted (mail_to_mms.h), copied
// into local mailboxes and queued once for the remote addresses, and an
// MM4 request that asks for it is acknowledged.
//
// Contract:
//  - ScanMailInHeader(mail, rules) reads the header block (up to the first
//    empty line or line of blanks) of an MMSCIN file into a MailInRecord;
//    names compared without case. X-MMSC-RCPT-TO values (written by the
//    SMTP server) follow the recipient forms SMS:, LOCALEMAIL:,
//    REMOTEEMAIL:, WAPP:, SMSP:; a "/TYPE=VASP:" value stays as it is.
//    To, Cc and Bcc lines name recipients only after the system user was
//    addressed; each value may list several addresses (',' outside quotes
//    and brackets) and continue on blank-led lines; such a recipient loses
//    any "/TYPE=" suffix and counts only when it is a phone number or an
//    MMSC user (rules.isMMSCUser), at most kMaxHeaderRecipients of them.
//    Without the system user, those lines only teach display names (kept
//    in names for the caller to record). Every table stops at
//    kMaxMailRecipients entries. Pure.
//  - FinishMailInRecord(record, hostName) runs the steps after the header:
//    report content with references, the local id forms, a forward
//    response emptying the lists and a refused one becoming a "Rejected"
//    delivery report to its stored message's sender (the message id used
//    as a store path only in the local form). ApplyMailInSenders reads
//    the accounts: a provider's default sender, a gateway user's forced
//    sender.
//  - BuildMM4Acknowledgement: the acknowledgement text. With a server, its
//    first lines are "X-MMSC-MM4-Route-Info: <host>,<server>" and, when a
//    route is known, "X-MMSC-MM4-Ack-Route: <route>" (the sender reads the
//    route's credentials from its VASP.INI; no password is ever written).
//  - MailboxCopy / RemoteCopy: the texts written to a local user's MMSQ
//    and to MMSCOUT. A "From:" rewritten with a display name becomes
//    "From: <address> (<name>)", the name without control bytes and with
//    '(', ')' and '\' escaped by '\'.
//  - RouteInboundMail(path, now) handles one MMSCIN file and tells what
//    became of it; ThreadRouteSMTPIn is the thread loop over MMSCIN (one
//    pass a second). A kept mail waits 1, 2, ... 15 minutes between tries
//    and after a day in the queue (by its file time) goes to MMSCIN/ERROR/
//    with an event, as does a mail that could not be composed (with an MM4
//    error acknowledgement when one was asked). While the work folder
//    MMSCIN/DECODE/ cannot be made, every mail is kept.
//  - Debug tag "ThreadRouteSMTPIn". The thread is the only reader of
//    MMSCIN; the file is held under an exclusive lock while it is worked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmsc {

inline constexpr size_t kMaxMailRecipients = 1000001;
inline constexpr size_t kMaxHeaderRecipients = 1000;

enum class MailReportKind { None, Delivery, Read };

struct MailInRecord {
  std::vector<std::string> mmsRecipients, smsRecipients, localUsers, remoteAddresses;
  std::string from, sender, envelopeFrom, subject, authUser, serviceProvider, sourceAddress;
  std::string messageId, rawMessageId, transactionId, rawTransactionId, references;
  std::string status, readStatus, requestStatus, originatorSystem, senderOverride, messageType;
  std::string applicId, replyApplicId, auxApplicInfo;
  bool ackRequested = false, deliveryReportRequested = false, readReplyRequested = false;
  bool reportContent = false, forwardResponse = false, otherResponse = false, systemUserAddressed = false;
  MailReportKind report = MailReportKind::None;
  std::vector<std::pair<std::string, std::string>> names;  // address, display name to learn
  size_t headerEnd = 0;                                    // where the body begins
};

struct MailInScanRules {
  std::string domainName;  // GetMMSCDomainName
  bool (*isSystemUser)(std::string_view address) = nullptr;
  bool (*isMMSCUser)(std::string_view address) = nullptr;
  bool learnNames = false;  // DisableEmailFullNameLookup is No
};

MailInRecord ScanMailInHeader(std::string_view mail, const MailInScanRules& rules);
void FinishMailInRecord(MailInRecord& record, const std::string& hostName);
void ApplyMailInSenders(MailInRecord& record, bool allowAlphaRecip);

enum class MailToMMSOutcome { Delivered, CircularRouting, Error, Keep };

struct MM4AckTarget {
  std::string server;  // empty: MMSCOUT
  std::string route;   // the MM4AckRoute, when one named the server
  std::string version = "5.3.0";
  std::string originatorSystem;
};

std::string BuildMM4Acknowledgement(const MailInRecord& record, const MM4AckTarget& target,
                                    MailToMMSOutcome outcome, const std::string& localId, bool forceQuotedIds);
std::string MM4AckAddressee(const MailInRecord& record);

std::string DisplayNameComment(std::string_view name);
std::string MailboxCopy(std::string_view mail, size_t headerEnd, const std::string& user, bool lookupNames);
std::string RemoteCopy(std::string_view mail, size_t headerEnd, const std::vector<std::string>& remotes);

enum class MailInResult { Done, Kept, Failed, Busy };
MailInResult RouteInboundMail(const std::string& path);
// One pass over MMSCIN with the waits of kept mail; now from the clock seam.
void RouteInboundMailPass(time_t now);
void ResetMailInWaitsForTests();

void ThreadRouteSMTPIn();

}  // namespace mmsc
