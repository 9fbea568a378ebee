// message_map: between the gateway's view of a short message (sender,
// recipient, pid, dcs, UDH as hex, text or hex data, SMSMessageFlags,
// options and extras texts) and the fields of submit_sm / deliver_sm /
// data_sm.
//
// Contract:
//  - BuildMessagePdu fills a submit_sm or deliver_sm. Text is UTF-8 and is
//    converted to the alphabet of the dcs; binary data is hex, and GSM 7-bit
//    binary data (packed septets behind the UDH) is unpacked to one septet
//    per octet as SMPP carries it. More than 254 octets go into
//    message_payload (3.4 only). Returns 0 or PLOMET_ERR_BAD_MESSAGE.
//  - ReadMessagePdu is the reverse for a received PDU: a concatenation or
//    port TLV (sar_*, *_port) becomes a UDH element; a receipt (esm_class
//    receipt types) gives flags 0x04 plus its state, its message id and a
//    receipt text; TLVs not used otherwise go to the extras as
//    SMPPOption_<tag in 4 hex digits>=<value>. Returns 0 or the status the
//    peer should get.
#pragma once
#include <string>

#include "platform/plomet/engine/pdu_codec.h"

namespace plomet {

struct OutMessage {
  std::string sender, recipient, udhHex, data, options, receiptMessageId;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

struct InMessage {
  std::string sender, recipient, udhHex, text, messageId, extras;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

// SMSMessageFlags bits.
enum : int {
  FLAG_REPLY_REQUESTED = 0x01,
  FLAG_RECEIPT_REQUESTED = 0x02,
  FLAG_RECEIPT = 0x04,
  FLAG_RECEIPT_DELIVERED = 0x08,
  FLAG_RECEIPT_INTRANSIT = 0x10,
  FLAG_RECEIPT_FAILED = 0x20,
  FLAG_NONDEL_RECEIPT_REQUESTED = 0x40,
};

// The texts the entry points take and give: a null text is empty; a copy
// into a caller's buffer of size bytes is cut to fit its terminator.
std::string TextOf(const char* s);
void CopyText(char* out, size_t size, const std::string& s);

// The message of a submit (client) or deliver (server) entry point.
OutMessage MakeOutMessage(const char* sender, const char* recipient, int pid, int dcs,
                          const char* udhHex, const char* data, int flags, int binary,
                          const char* options);

uint32_t BuildMessagePdu(const OutMessage& m, uint32_t commandId, uint8_t version, Pdu& out,
                         std::string* localUser);
uint32_t ReadMessagePdu(const Pdu& pdu, InMessage& m);

// Value of "Key=" in a ";"-separated options text (case-insensitive key,
// blanks trimmed); empty when absent.
std::string OptionValue(const std::string& options, const char* key);
// SMPP relative time for a validity such as "90m", "2d", "12h" or a plain
// number of minutes; a 16-character SMPP time is kept; else empty.
std::string ValidityToSmppTime(const std::string& validity);

}  // namespace plomet
