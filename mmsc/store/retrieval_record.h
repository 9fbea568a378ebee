// retrieval_record: what a phone's fetch of a stored message leaves behind
// (the recipient marked delivered, the retrieval counted and accounted, the
// sender's delivery report), the record of a message held for a phone
// without MMS, the text reply typed on a message's web view, and the one
// writer of MM4 delivery report mails.
//
// Contract:
//  - RecordMMSRetrieval(path, recipient, request): path is the store path
//    as requested ("yyyymmdd/hh/XXXXXXXX.MMS", or .wml/.htm; a leading '/'
//    or '\' allowed; the caller has confined it to the store). The
//    recipient's [Recipient Status] entry goes from anything but
//    "Delivered"/"Delivrd" to "Delivrd" in one check-and-set under the
//    record's write lock, so of two fetches at once exactly one counts
//    MMSRETRIEVED, makes the "MMSRetrieve" call-out with the sender and
//    writes the report; the other (and every later fetch) makes no
//    call-out at all. An empty recipient, a missing record or a recipient
//    without an entry is accounted as "MMSRetrieve" with the fields known
//    and changes nothing. Returns the record's [Message] Sender (empty
//    when none was read). The report (when the record's
//    DeliveryNotification and [MMSC] EnableDeliveryNotification are on):
//    the sender routed as a recipient, pre-authorised ("MMSDeliveryReport";
//    a refusal writes nothing), the retrieval variant of the report mail,
//    the "MMSDeliveryReport" call-out with "MMSStatus=Retrieved".
//  - WriteMM4DeliveryReport(report): the general variant (status lines,
//    no Date). Nothing for an empty addressee. True when the mail file was
//    queued.
//  - Report mails are one file each through the shared mail queue writer
//    (core/mail_queue_file.h): <ProgramData>MMSCOUT/ for an
//    addressee holding '@' (unless Tobrin knows the message id with a
//    route: then the message came over a route or from a peer), else
//    <ProgramData>MMSCIN/. Every outside value that goes into a header
//    line has its control characters removed, so no value adds a header.
//    An e-mail addressee's report is logged "MMSIN-DeliveryReport".
//  - WriteMMSSMSRecord(view, ...): <MmsSmsDataDir><view>.INI, section
//    [Message]: Sender, Recipient (each without "/TYPE=..."), Status
//    "Pending", Subject, DeliveryNotification Yes/No, OriginalMessageID
//    when set; written whole (hidden name, renamed in). False when the
//    view name would leave the folder or the file cannot be written.
//  - RecordMMSSMSRetrieval(view): as RecordMMSRetrieval on that record
//    ([Message] Status "Delivered" set once, under the lock), size 0, no
//    counter, no request text. Returns the record's sender and recipient.
//  - SendReplyTextToSender(path, recipient, text): true when a reply mail
//    from a recipient of the message (one with a [Recipient Status] entry)
//    to its sender was queued after the quota check and the "MMSEMail"
//    pre-authorisation; false otherwise, and nothing is written.
//  - Any thread may call; call-outs block the caller (20 s each at most).
#pragma once
#include <string>
#include <string_view>

namespace mmsc {

std::string RecordMMSRetrieval(std::string_view path, std::string_view recipient, const char* requestText);

struct MMSSMSParties {
  std::string sender;
  std::string recipient;
};
bool WriteMMSSMSRecord(std::string_view view, std::string_view sender, std::string_view recipient,
                       std::string_view subject, std::string_view originalMessageId, bool deliveryNotification);
MMSSMSParties RecordMMSSMSRetrieval(std::string_view view);

bool SendReplyTextToSender(std::string_view path, std::string_view recipient, std::string_view text);

struct MM4DeliveryReport {
  std::string addressee;  // the message's sender, with its routing suffix
  std::string recipient;  // whose status is reported (the From)
  std::string messageId;  // may be empty
  std::string subject;
  std::string applicId;
  std::string replyApplicId;
  std::string status;      // "Retrieved", "Expired", "Rejected", ...
  std::string statusText;  // may be empty
};
bool WriteMM4DeliveryReport(const MM4DeliveryReport& report);

// ---- The pieces, for the tests.

enum class ReportVariant { kRetrieval, kGeneral };
// The whole mail text of a report. date is the "Date:" value of the
// retrieval variant; when is the "on <date> @ <time>" of the delivered body.
std::string BuildMM4DeliveryReport(const MM4DeliveryReport& report, ReportVariant variant, std::string_view domain,
                                   std::string_view senderLine, std::string_view date, std::string_view when);
// The queue folder of a report or reply to addressee.
std::string ReportQueueFolder(std::string_view addressee, std::string_view messageId);

}  // namespace mmsc
