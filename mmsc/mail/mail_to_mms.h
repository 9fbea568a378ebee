// mail_to_mms: a mail with MMS or SMS recipients in the MMS text form
// (<name>.HDR in MMSCIN/DECODE/ with its part folder <name>/), composed
// into an MMS and delivered.
//
// Contract:
//  - WriteMailTextForm(mailText, record, mailName, ids) writes the text
//    form of the mail (mailText: the mail as stored, from its first line;
//    body dots already unstuffed) and its part files: the header lines of
//    the message (type, transaction id, version, message id, report
//    requests, status lines, one To per MMS recipient), the mail's header
//    lines except To, Cc, Bcc, Message-ID, Content-Type,
//    Content-Transfer-Encoding, every internal line (X-MMSC..., X-OrvoMMS-
//    ..., Received) and every field this form writes itself; Subject
//    decoded to UTF-8 (MMSNoSubject when there is none); the parts (single
//    part, the multipart walk of mail_parts.h, or one text part holding
//    the subject); and the generated presentation dudezov.smil unless the
//    mail brings one or an MMS. SMIL src values are XML-escaped. Reports
//    get no header copy, parts or presentation. False (the mail is kept)
//    when the form cannot be created.
//  - ConvertMailToMMS(mailText, record, mailName): the whole road: text
//    form, the SMS conversion for SMS recipients (mail_to_sms.h), then for MMS recipients
//    an attached MMS (type made m-retrieve-conf, Date added in UTC when
//    missing, From set to the mail's sender) or the composer jaspel
//    (argument vector, 300 s, only exit 0 with its output counts), routing,
//    the circular-route check and DeliverMMSMessage. The work files in
//    DECODE are removed in every outcome but keep. The local message id
//    and number come from the secure store id.
//  - IsCircularRoute(serviceProvider, recipients): the provider's
//    MM4AckRoute named as "/TYPE=VASP:<route>" by a recipient (off with
//    DisableCircularRoutingCheck).
//  - Debug tag "ThreadRouteSMTPIn"; runs on the router's thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/mail/mail_route_in.h"

namespace mmsc {

struct MailMMSIds {
  uint32_t number = 0;
  std::string localId;    // yyyymmdd/hh/XXXXXXXX
  std::string messageId;  // the received one (local form), else localId
};

struct MailTextForm {
  std::string path;          // DECODE/<name>.HDR
  std::string partFolder;    // DECODE/<name>/
  std::string attachedMMS;   // the attached MMS file, when one was found
};

bool WriteMailTextForm(std::string_view mailText, const MailInRecord& record, const std::string& mailName,
                       const MailMMSIds& ids, MailTextForm& form);

struct MailToMMSResult {
  MailToMMSOutcome outcome = MailToMMSOutcome::Keep;
  bool composed = false;  // an MMS existed to deliver
  std::string localId;
};

MailToMMSResult ConvertMailToMMS(std::string_view mailText, MailInRecord& record, const std::string& mailName);
bool IsCircularRoute(const std::string& serviceProvider, const std::vector<std::string>& recipients);
// Removes DECODE's work files of a mail.
void RemoveMailWorkFiles(const std::string& mailName);

}  // namespace mmsc
