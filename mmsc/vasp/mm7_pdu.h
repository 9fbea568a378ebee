// mm7_pdu: the binary MMS PDUs the MM7 server hands to delivery: the
// m-send-req of a submitted or delivered message, the m-delivery-ind of a
// delivery report and the m-read-rec-ind of a read reply.
//
// Contract:
//  - Field codes and the value octets named by text (message class,
//    priority, status, read status) come from the shared field table
//    (core/mms_fields.h); names compare without regard to case
//    ("Advertizement" is read as Advertisement). A class or priority the
//    table does not name leaves the field out.
//  - Texts end with NUL (a NUL inside a value is dropped; one beginning
//    with a byte from 0x80 gets the Quote octet); addresses without '@'
//    and without "/TYPE=" get "/TYPE=PLMN" (MM7PDUAddress).
//  - m-send-req: type, transaction id, version 1.3 with application ids
//    else 1.0, Message-ID, Date (the clock seam), From (0x81 when there is
//    no sender), one To/Cc per "TO: "/"CC: " entry only while the list
//    holds fewer than 10 entries, Subject as an MMS encoded string, class,
//    priority, delivery report, read report (only with readReportAllowed),
//    the application ids, then the content: a multipart entity's content
//    type and WSP multipart body, any other wrapped as
//    application/vnd.wap.multipart.mixed (0xA3) with one part.
//  - m-delivery-ind: version 1.3 with application ids, else 1.0 (always
//    1.0 without ids for the PAP form); status Expired 0x80, Retrieved or
//    empty 0x81, Rejected 0x82, anything else 0x84.
//  - m-read-rec-ind: version 1.3 with application ids, else 1.2; read
//    status 0x81 when the text starts with "Deleted" (any case), else 0x80.
//  - The buffers grow as needed. Pure but for the clock; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/mm7_mime.h"

namespace mmsc {

struct MM7ApplicIds {
  std::string applicID, replyApplicID, auxApplicInfo;
  bool Any() const { return !applicID.empty() || !replyApplicID.empty() || !auxApplicInfo.empty(); }
};

struct MM7SendFields {
  std::string transactionId;  // eight upper-case hex digits
  std::string messageId;      // the external id
  std::string sender;         // empty: insert-address
  std::string subject;
  std::string messageClass, priority, deliveryReport, readReply;
  MM7ApplicIds ids;
  bool readReportAllowed = true;  // [MMSC] EnableReadReceipt
};

struct MM7ReportFields {
  std::string messageId;  // the referenced (local) id
  std::string recipient;  // m-delivery-ind To; m-read-rec-ind From (the reader)
  std::string sender;     // m-read-rec-ind To: the sender of the read message
  std::string status;     // MMStatus / X-MMS-Status / read status
  MM7ApplicIds ids;
  bool pap = false;       // m-delivery-ind of the PAP form
};

std::vector<uint8_t> BuildMM7SendReq(const MM7SendFields& f, const std::vector<std::string>& recipients,
                                     const WSPEntity& content);
std::vector<uint8_t> BuildMM7DeliveryInd(const MM7ReportFields& f);
std::vector<uint8_t> BuildMM7ReadRecInd(const MM7ReportFields& f);

std::string MM7PDUAddress(const std::string& address);

}  // namespace mmsc
