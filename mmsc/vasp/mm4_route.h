// mm4_route: the mail an MM4 route sends for one batch (MM4_forward.REQ,
// MM4_delivery_report.REQ, MM4_read_reply_report.REQ, or plain Internet
// mail when the route's MessageFormat is Generic), with its envelope.
//
// Contract:
//  - BuildMM4Mail builds the whole mail text (header lines, empty line,
//    body; not yet dot-stuffed) and the envelope (MAIL FROM and one RCPT
//    per batch recipient) from plain inputs: no files, no sockets, no
//    clock (the caller gives the report id, the date text and the mapped
//    domain).
//  - Every outside text put into a header line (subject, application ids,
//    addresses, ids, ExtraHeader's lines) loses its control characters, so
//    no text adds a header line or ends the DATA phase; every envelope
//    address also loses '<' and '>'. A subject holding a byte of 0x80 or
//    more goes as one "=?utf-8?Q?...?=" word. The only line breaks in the
//    header block are the ends of its lines and the ",\r\n " folds of
//    recipient lists.
//  - A report of a route with DisableDeliveryReport is DropReport; a
//    message PDU without Content-Type is InvalidMessage; a message whose
//    body cannot be converted to MIME is DecodeError.
//  - MM4 address of R: R when it holds '@' or "/TYPE=", else R +
//    "/TYPE=PLMN" (empty stays empty). Mail address: R when it holds '@',
//    else R cut at "/TYPE=" + "@" + (Domain, else the mapped domain). A
//    Domain holding '@' replaces every recipient address. RCPT address:
//    that Domain; else R when it holds '@'; else the mail (generic) or MM4
//    address + "@" + (Domain, else the mapped domain).
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/vasp/route_batch_input.h"

namespace mmsc {

inline constexpr const char* kMM4DefaultVersion = "5.3.0";

struct MM4MailInput : RouteBatchInput {
  size_t batchStart = 0;                      // index of recipients[0] among the route's recipients
  size_t routeRecipientCount = 0;             // the route's recipients of the message
  std::string systemUser = "system-user";     // [MMSC] SystemUser1
  std::string mappedDomain;                   // GetMappedDomainName(sender, [DomainMapping])
  std::string reportId;                       // "%08X.%08X@<host>" for reports
  std::string date;                           // FormatRFC822Date
};

enum class MM4MailKind { Forward, DeliveryReport, ReadReport };

struct MM4Mail {
  enum class Status { Ready, InvalidMessage, DecodeError, DropReport } status = Status::Ready;
  MM4MailKind kind = MM4MailKind::Forward;
  std::string text;                     // header lines, empty line, body
  std::string mailFrom;                 // MAIL FROM address
  std::vector<std::string> rcpts;       // RCPT TO addresses, one per batch recipient
  std::string subject;                  // for the rejection reports
  std::string applicId, replyApplicId;  // at most 99 characters each
  bool deliveryReportRequested = false;
  bool report() const { return kind != MM4MailKind::Forward; }
  const char* LogKind() const {
    return kind == MM4MailKind::DeliveryReport ? "MMSOUT-DeliveryReport"
           : kind == MM4MailKind::ReadReport   ? "MMSOUT-ReadReport"
                                               : "MMSOUT";
  }
};

MM4Mail BuildMM4Mail(const MM4MailInput& input);

std::string MM4Address(std::string_view recipient, std::string_view domain);
std::string MM4MailAddress(std::string_view recipient, std::string_view domain, std::string_view mappedDomain);
std::string MM4RcptAddress(std::string_view recipient, std::string_view domain, std::string_view mappedDomain,
                           bool generic);

// A text for an encoded word: "=?utf-8?Q?" + its Q form + "?=" when it
// holds a byte of 0x80 or more, else the text itself (control characters
// removed in both).
std::string MM4SubjectValue(std::string_view text);

}  // namespace mmsc
