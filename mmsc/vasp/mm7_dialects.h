// mm7_dialects: the requests and reply rules of the older MM7 dialects a
// route may speak instead of 3GPP MM7 (EricssonMM7, AnnyWay, LogicaCMG)
// and of the multipart/form-data post to a web script (PHPMultipartPost).
//
// Contract:
//  - BuildDialectRequest builds the whole request of one message batch
//    (head fields and body) from plain inputs: no files, no sockets, no
//    clock (the caller gives the transaction ids, the boundary and the
//    queued file's creation time). None of them carries reports: a report
//    type gives Status::DropReport. A message PDU without Content-Type is
//    refused (Status::InvalidMessage); one that cannot be converted is a
//    decoding failure (Status::DecodeError).
//     EricssonMM7: the early SOAP form, MultiMediaSubmit, or
//       MultiMediaDeliver (kind DeliverReq) when [VASP] mm7DeliverReq is
//       on and mm7SubmitReq is not, with Date (the creation time, UTC),
//       Linked-ID (our message id) and Content-Type.
//     AnnyWay: the MM7 5.3.0 mm7:submitRequest form.
//     LogicaCMG: a PAP push-message document (one address per batch
//       recipient) followed by the message as a MIME part whose header
//       lines carry our texts.
//     PHPPost: MMSFrom (when there is a sender), PhoneNumber (the batch,
//       comma-separated), MMSSubject, then every content part as an
//       "MMSFile[]" upload.
//  - Every outside text in an XML document is escaped with its control
//    characters removed (MM7Text); every outside text in a MIME header
//    line or a form value loses its control characters, so no PDU text
//    can add a line.
//  - The reply readers take a 2xx reply's body:
//     HandleEricssonMM7Reply: an id ("Message-ID", else "MessageID";
//       2047 bytes) or a MultiMediaDeliver request is accepted; else the
//       status ("Request-Status", else "StatusCode"): 3003 asks for
//       MaxRecips=1, 1000 or a success code is accepted, a retry code is
//       Retry, anything else Refused with "Request-Status-Text", else
//       "StatusText" (1023).
//     HandleAnnyWayReply: the same without the Deliver rule, the status
//       text also from "Status-Text".
//     ReadLogicaCMGMessageId: the first "message-id" attribute of a
//       "response-result" element (249 bytes, entities decoded, control
//       characters removed); nothing when there is none.
//    Peer texts never bring control characters into a result.
//  - Pure functions; any thread may call.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "mmsc/vasp/mm7_client.h"

namespace mmsc {

enum class MM7Dialect { EricssonMM7, AnnyWay, LogicaCMG, PHPPost };

struct DialectRequestInput {
  MM7RequestInput base;          // base.transactionId: "%04d%02d%02d%02d%02d%02d-%08X@%s"
  std::string mmsTransactionId;  // LogicaCMG's X-Mms-transaction-ID: a second id of that form
  struct tm created {};          // the queued message file's creation time, UTC
};

MM7Request BuildDialectRequest(MM7Dialect dialect, const DialectRequestInput& input);

MM7ReplyOutcome HandleEricssonMM7Reply(std::string_view body, bool deliver, std::string_view successCodes,
                                       std::string_view retryCodes);
MM7ReplyOutcome HandleAnnyWayReply(std::string_view body, std::string_view successCodes, std::string_view retryCodes);
std::optional<std::string> ReadLogicaCMGMessageId(std::string_view body);

}  // namespace mmsc
