// eaif_route: what an EAIF route posts (a binary MMS PDU with the
// "x-nokia-mmsc-" head fields) and how it reads the peer's reply.
//
// Contract:
//  - BuildEAIFRequest builds one batch's request from plain inputs: no
//    files, no sockets, no clock (the caller gives the transaction id and
//    the length of the head before the fields).
//     * A message becomes an m-send-req 1.0: its own transaction id, From
//       (the sender S, else the insert-address token), one To per batch
//       recipient ("/TYPE=PLMN" added to one without '@' and "/TYPE="),
//       the queued Subject (when its value is longer than one octet),
//       Message-Class, Expiry, Delivery-Time, Priority, Delivery-Report
//       and, with enableReadReceipt, Read-Report copied whole, then the
//       queued Content-Type field and the body after it. A queued
//       message without a Content-Type field is refused (InvalidMessage).
//     * A delivery report (report set) becomes an m-delivery-ind 1.0: the
//       record's message id, To the record's sender, the queued Date, and
//       the queued Status or Retrieved.
//     * Field codes come from the shared field table; copied fields are
//       taken whole as the PDU walker finds them. The PDU grows as needed.
//     * headFields: Content-Length, Content-Type, "x-nokia-mmsc-charged-
//       party: Recipient" for a message under ReverseCharging, and the
//       x-nokia-mmsc fields (always for a report, for a message under
//       mm7DeliverReq). The from, to and message-id values lose their
//       control characters, so no outside text adds a head line. An
//       x-nokia-mmsc-to line is added only while headStartLength, the
//       fields so far, the line and a closing NUL stay within 8192 bytes;
//       the recipients after the first that does not fit get none.
//     * subject / deliveryReportRequested: for the outcome's reports.
//  - HandleEAIFReply judges a reply the HTTP exchange handed back (a 2xx,
//    or a 4xx): 4xx refuses the batch; a 2xx with a Content-Type other
//    than application/vnd.wap.mms-message needs X-Nokia-MMSC-Message-Id
//    for a message (else refused); with that type the body is read as an
//    m-send-conf (Message-ID recorded when it is text; missing fields only
//    noted); without a Content-Type the header id is taken when present.
//    Peer texts lose control characters and are cut (ids 2047 bytes,
//    status lines 500). notes are the debug lines to write.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/vasp/route_batch_input.h"

namespace mmsc {

inline constexpr size_t kEAIFHeadMax = 8192;

struct EAIFRequestInput : RouteBatchInput {
  bool report = false;                    // an m-delivery-ind sent as a delivery report
  std::string transactionId;              // "%08X" of a random id
  size_t headStartLength = 0;             // head bytes before headFields
};

struct EAIFRequest {
  enum class Status { Ready, InvalidMessage } status = Status::Ready;
  std::vector<uint8_t> pdu;
  std::string headFields;
  size_t toLines = 0;                     // x-nokia-mmsc-to lines written
  std::string subject;
  bool deliveryReportRequested = false;
};

EAIFRequest BuildEAIFRequest(const EAIFRequestInput& input);

// The "recipient form": "/TYPE=PLMN" added to a non-empty address with
// neither '@' nor "/TYPE=".
std::string EAIFRecipientForm(std::string_view address);

enum class EAIFReplyKind { Accepted, Refused };
struct EAIFReplyOutcome {
  EAIFReplyKind kind = EAIFReplyKind::Refused;
  std::string messageId;               // Accepted: the peer's id (may be empty)
  std::string errorText;               // Refused
  std::vector<std::string> notes;      // debug lines, in order
};
EAIFReplyOutcome HandleEAIFReply(std::string_view reply, bool report);

}  // namespace mmsc
