// mail_to_sms: a received mail addressed to phones as SMS becomes text
// messages in the gateway's outbound queue: short mails one message, long
// ones a concatenated message of up to [MMSC] SMSPerEMail segments, in the
// GSM 7-bit alphabet when the text allows it and in UCS-2 otherwise.
//
// Contract:
//  - ConvertEMailToSMS(input) reads the mail's text form (mail_sms_text.h),
//    filters the quoted mail off, fills [MMSC] SMSEMailTemplate (read per
//    mail; "@@Text@@" alone with EMailSMSTextOnly), turns Greek capitals
//    with Latin look-alikes into those letters and queues, per recipient in
//    list order, the message or its segments.
//  - Per recipient: the sender is input.senderOverride, then
//    SMSEMailTrackSender (sender_pool.h) with the mail's From address and
//    subject; the folder GetOutboundQueueDirectory(service provider when
//    [KORVEL] SeparateUserQueues, else none; the recipient's index). An
//    empty recipient is skipped with a debug line.
//  - GSM 7-bit: the text is cut to MaxSMSSegmentLengthText septets when
//    SMSPerEMail is 1, else to SMSPerEMail segments of the shared splitter
//    (core::SplitGSMText, 153 septets, 152 with ConcatRef16Bit), never
//    inside an escape pair. A text that fits one message, or any text with
//    SendLongMessagesAsIs, is one file with the text as Data (Binary=0);
//    else one file per segment, septets packed after the header
//    "050003RRTTNN" ("060804RRRRTTNN" with ConcatRef16Bit), Binary=1.
//    UCS-2 (dcs=08, Binary=1): one file of at most MaxSMSSegmentLengthBinary
//    / 2 characters when SMSPerEMail is 1 or the text fits, else
//    core::SplitUnicodeText segments (67 characters, 66 with ConcatRef16Bit),
//    at most SMSPerEMail of them; a surrogate pair is never split.
//  - Files: "[SMS]", Sender (when set), SubmittedBy ("SMTP sender <from> to
//    <recipient>"), SubmitUser (the auth user, else "localsystem-mmsc"),
//    PhoneNumber, UDH (GSM segment), Data, UDH (UCS-2 segment), pid=0,
//    dcs=0 or dcs=08, Binary; written through the shared queue-record
//    writer (queue_file.h: control characters out of values, Data escaped)
//    and published whole (core::CreateMessageFile or core::CreateSARSegmentFile
//    named after the recipient, then core::PublishQueueFile). Every segment
//    of a recipient is made under its temporary name before the first is
//    published, and carries the reference the names got (a new
//    core::GetNextReferenceNumber per recipient). A file that cannot be
//    made loses that message or segment with a debug line; the others are
//    still written.
//  - For each file published: WriteMMSCLog "SMTPIN" (source, auth user or
//    from, recipient, "", file name); with an auth user also
//    WriteUserSMSLog "SMSSubmit" ("Text" with the whole text, or
//    "LongText" with the segment's header and data), the "SMSSend" SMS
//    accounting call-out, one credit charged and one message counted in
//    the user's quota, all after the file was published.
//  - Per recipient with at least one file: MMSIN-VASP (service provider)
//    or MMSIN-USER counted; with a service provider its named counter, its
//    quota (CheckMMSAccountQuota) and "MMSVASP" accounting; without
//    service provider and auth user the recipient's quota and "MMSEMail"
//    accounting with from. The size is the septets (GSM) or characters
//    (UCS-2) sent.
//  - Runs on the mail router's thread (ThreadRouteSMTPIn); the settings
//    record it reads is the one published when it starts. Nothing is kept
//    between calls. Debug lines use the tag "ThreadRouteSMTPIn".
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace mmsc {

struct EMailSMSInput {
  std::string textFormPath;             // the mail's text form (.HDR); parts in the folder named like it
  std::vector<std::string> recipients;  // the phone numbers of the "SMS:" recipients, in order
  std::string from;                     // the mail's sender as the router settled it (forced senders applied)
  std::string authUser;                 // the gateway user who sent it, else empty
  std::string serviceProvider;          // "VASP:<account>" of a service provider's mail, else empty
  std::string sourceAddress;            // the address the mail came from
  std::string senderOverride;           // the sender every SMS gets, else empty
};

struct EMailSMSResult {
  bool textFound = false;           // the text form could be read
  std::vector<std::string> files;   // names (without folder) of the files queued, in order
  size_t recipientsQueued = 0;      // recipients that got at least one file
};

EMailSMSResult ConvertEMailToSMS(const EMailSMSInput& input);

}  // namespace mmsc
