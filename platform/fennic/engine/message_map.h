// message_map: between the gateway's view of a short message (sender,
// recipient, pid, dcs, UDH hex, text or hex data, flags, options) and the
// fields of the 50-series operations.
//
// Contract:
//  - BuildSubmit fills the 33 fields of an OT 51. Text with a GSM 7-bit
//    dcs goes as IRA-hex (MT 3); GSM 7-bit binary data (packed septets
//    behind the UDH) is unpacked and sent the same way; every other dcs
//    goes as transparent data (MT 4, NB in bits) with the dcs in XSer 02.
//    The UDH goes into XSer 01. A numeric sender (optionally "+") is sent
//    as digits ("+" as OTOA 1139), any other as the alphanumeric form
//    (OTOA 5039); a recipient's "+" becomes "00". Flags 0x02 ask for
//    delivered and failed notifications, 0x40 alone for failed ones;
//    Validity= of the options gives VP from now. False (cannot encode)
//    when a value is not valid or the message is longer than a frame
//    field holds.
//  - ReadDeliver turns an OT 52 into a message: MT 3 text (binary with its
//    UDH, as packed septets, when XSer 01 has one), MT 2 digits, MT 4 hex
//    data (UCS-2 and 8-bit stay binary with their dcs). False with the
//    error code for the NACK when a field cannot be read.
//  - ReadNotification turns an OT 53 into the SMSC reference: its OAdC
//    (the handset the message went to, the AdC of the submit) and the
//    submit's SCTS, as the OT 51 result named them ("AdC:SCTS"); the flags
//    of its Dst and the receipt's dates and reason.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "platform/smsclink/sms_fields.h"

namespace fennic {

struct OutMessage {
  std::string sender, recipient, udhHex, data, options;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

struct InMessage {
  std::string sender, recipient, udhHex, text, messageId, extras;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

bool BuildSubmit(const OutMessage& m, time_t now, std::vector<std::string>& fields);
bool ReadDeliver(const std::vector<std::string>& fields, InMessage& m, int& ec);

struct Notification {
  std::string reference;   // "<OAdC>:<SCTS>"
  std::string recipient;   // OAdC: the handset the message went to
  std::string originator;  // AdC: who sent the message
  int stateFlags = 0;     // 0x08, 0x10 or 0x20
  smsclink::Stamp submitted, done;
  unsigned reason = 0;
};
bool ReadNotification(const std::vector<std::string>& fields, Notification& n, int& ec);

// The sender as the SMSC gave it (alphanumeric form decoded).
std::string ReadOriginator(const std::string& oadc, const std::string& otoa);

}  // namespace fennic
