// mail_compose: an MMS turned into the RFC 822 MIME mail the centre queues
// in MMSCOUT for its e-mail recipients.
//
// Contract:
//  - ComposeMMSMail builds the whole mail in memory, in its queue form
//    (SMTP transfer form: SMTPDotStuff applied once). Header lines, each
//    ending CR LF: From; one "X-MMSCSMTP-RCPT-TO: " per mail recipient;
//    To and Cc of the list ("TO: ", "D-TO: " and unprefixed entries in To,
//    "CC: " and "D-CC: " in Cc, further addresses on continuation lines;
//    phone addresses lose their suffix, lose a leading '+' with removePlus
//    and get '@' and the domain); X-Mms-Message-Type m-retrieve-conf,
//    MIME-Version, X-Mms-Mms-Version 1.0, Message-ID <id@host>, Date;
//    Subject (a charset-tagged or 8-bit subject as "=?<charset>?Q?...?=",
//    plain ASCII of utf-8 as it is; the default subject without one);
//    Message-Class, Priority, Delivery-Report and (with readReceipt)
//    Read-Reply in words; with readReceipt Return-Receipt-To and
//    Disposition-Notification-To with the From address when asked; the
//    operator's extra header as it stands; Content-Type.
//  - Every value taken from the message or its addresses has its control
//    characters blanked, and parameter values lose their quotes and are
//    written quoted, so no message can add a header line of its own (such
//    as an "X-MMSC-..." control line). Only extraHeader, the operator's
//    own setting, is written as it stands.
//  - A multipart body: the preamble, then each part between
//    "--mime-boundary-mms-message-%08X" delimiters: an empty text/plain
//    first when the first part written is not text/plain; SMIL parts only
//    with keepSmil (".amr" sources named ".wav" with convertAMR, and every
//    "cid:" reference to a part's Content-ID replaced by that part's file
//    name); part names are base names (ChooseMMSPartName of the service
//    centre's profile); UCS-2 text converted to UTF-8; audio/amr converted
//    to audio/wav through amrToWav when convertAMR is on and the converter
//    gives data (else sent as it is, base64); transfer encoding by
//    ChooseContentTransferEncoding, base64 whenever the data holds the
//    boundary. The walk ends at a part whose lengths run past the PDU; the
//    mail is closed with the parts read before.
//  - A single body is encoded the same way (as it is, quoted-printable or
//    base64 with its Content-Transfer-Encoding line), never raw binary.
//  - Never reads outside the PDU. Pure but for amrToWav; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/store/recipient_entry.h"

namespace mmsc {

struct MMSMailRequest {
  const uint8_t* pdu = nullptr;
  size_t size = 0;
  uint32_t messageNumber = 0;  // names the boundary
  std::string localId;
  std::string hostName;  // of the Message-ID
  std::string domain;    // appended to phone addresses; empty: none
  std::string from;      // the From address, complete
  std::vector<std::string> mailRecipients;  // the envelope, in order
  std::vector<RecipientEntry> recipients;   // the whole list (To and Cc)
  std::string date;            // the Date header's value
  std::string defaultSubject;  // without a Subject in the PDU
  std::string extraHeader;     // the operator's header lines, CR LF escapes undone; may be empty
  bool removePlus = false;
  bool readReceipt = false;
  bool keepSmil = false;
  bool convertAMR = false;
  // AMR data to WAV data; nothing when it could not be converted.
  std::function<std::optional<std::string>(std::string_view amr)> amrToWav;
};

std::string ComposeMMSMail(const MMSMailRequest& request);

// The boundary of a message's mail: "--mime-boundary-mms-message-%08X".
std::string MailBoundary(uint32_t messageNumber);

}  // namespace mmsc
