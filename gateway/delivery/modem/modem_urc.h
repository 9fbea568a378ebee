// modem_urc: unsolicited +CMT: and +CDS: messages inside modem answers.
//
// Contract:
//  - FindUnsolicitedMessageEnd looks at text starting with "+CMT:" or
//    "+CDS:" (avail bytes) and tells whether the message is complete, still
//    arriving, or malformed. A PDU-form +CMT ("+CMT: [alpha],<n>") is
//    complete once its PDU line holds 1 + s + n hexadecimal pairs counted
//    from the start of the line (s = the SMSC length octet); a length over
//    255, or a PDU line that stops being hexadecimal before its pairs are
//    all there, is malformed. Text forms end after the line that follows
//    the header (+CMT) or after their own line (+CDS with fields). A line
//    end that has not arrived yet means incomplete. For a malformed
//    message, length is what to drop (the header line).
//  - FilterCMTandCDS takes every complete message out of the buffer (len
//    is updated, the text stays NUL-terminated): PDU bodies go to
//    DecodeReceivedPDU, text-mode +CMT to the inbound side
//    (ProcessInboundSMSHook, after the "SMSIN" accounting call when
//    AccountingExtended is set), text-mode +CDS is only acknowledged;
//    malformed ones are dropped with a log line. A text-mode text is
//    converted from the link's character set when it has one. A message is
//    acknowledged (with the switch of the link) only once it was stored,
//    so one that could not be is sent again by the network. Acknowledging
//    means setting *ackPending when given, else sending "AT+CNMA\r"
//    (device may be null in tests: nothing is sent).
//  - DecodeReceivedPDU reads a received PDU (sms_pdu.h) and hands an
//    SMS-DELIVER to the inbound side as text or, with a UDH or an 8-bit or
//    UCS-2 coding, as hex; a status report becomes a receipt ("id:<local
//    id from ModemMessageIdGet, else unknown> ... stat:DELIVRD|REJECTD", or
//    the "Report: ..." text with OldModemReceiptFormat) with flags 0x0C or
//    0x24, routed to the submitting account when known, except a temporary
//    status, which is only logged. A PDU shorter than it claims is
//    written unchanged to the SMSIN log. True when nothing is left to do
//    (stored, suppressed or unreadable), false when it could not be stored
//    (then it is not acknowledged).
//    It returns false when the buffer ends inside a message.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "gateway/delivery/modem/modem_io.h"

namespace gw {

struct UrcEnd {
  enum Status { Complete, Incomplete, Malformed } status = Incomplete;
  size_t length = 0;  // bytes from the start of the header to the end
  bool pduForm = false;
  size_t bodyBegin = 0;  // the body line (PDU or text) within the message
  size_t bodyEnd = 0;
};

UrcEnd FindUnsolicitedMessageEnd(const char* text, size_t avail);
bool FilterCMTandCDS(ModemDevice* device, char* buffer, size_t& len, int* ackPending, const ModemLink& link);

bool DecodeReceivedPDU(const char* hexPdu, const ModemLink& link);
bool IsAlphaSenderAddressBug(const char* connection);

// Where text-mode messages go: the inbound hand-over unless replaced
// (tests, fuzzing); null puts the hand-over back.
using ModemTextMessageSink = void (*)(const char* sender, const char* text, const ModemLink& link);
void SetModemTextMessageSink(ModemTextMessageSink sink);
// The PDUs handed to DecodeReceivedPDU so far, taken out (tests).
std::vector<std::string> TakeReceivedPDUs();

}  // namespace gw
