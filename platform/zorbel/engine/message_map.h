// message_map: between the gateway's view of a short message and the
// parameters of CIMD2 operations.
//
// Contract:
//  - BuildSubmit fills a submit (03): 021 the recipient; a numeric sender
//    (optionally "+") as 023, any other as 027 (at most 11 characters, in
//    user data text); 030 the dcs when not 0; 032 the UDH; text with a
//    GSM 7-bit dcs, and GSM 7-bit binary data (packed septets behind the
//    UDH, unpacked here), as user data text (033); everything else as hex
//    (034, UCS-2 big-endian for UCS-2 text); 050 from Validity=; 052 the
//    pid when not 0; 056 14 for flag 0x02 (delivered, failed, expired), 6
//    for 0x40 alone. False (cannot encode) when a value is not valid or
//    too long for its parameter.
//  - ReadDeliver: a deliver message (20) as a message: 033 text (binary
//    as packed septets when a UDH comes with it), 034 binary. False with
//    the error code when it cannot be read: 300 without a destination
//    address (021), 306 without an originator (023, or a 027 that reads
//    as nothing), 8 for a user data header or binary data that is not hex.
//  - ReadStatusReport: a status report (23) as the SMSC reference
//    ("021:060"), the state flags of 061 (4 delivered, 1 and 5 in transit,
//    any other failed) and the receipt's dates and error.
#pragma once
#include <string>

#include "platform/smsclink/sms_fields.h"
#include "platform/zorbel/engine/cimd_codec.h"

namespace zorbel {

struct OutMessage {
  std::string sender, recipient, udhHex, data, options;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};

struct InMessage {
  std::string sender, recipient, udhHex, text;
  int pid = 0, dcs = 0, binary = 0;
};

bool BuildSubmit(const OutMessage& m, Packet& p);
bool ReadDeliver(const Packet& p, InMessage& m, int& ec);

struct StatusReport {
  std::string reference;
  std::string recipient;
  std::string originator;
  int stateFlags = 0;
  smsclink::Stamp submitted, done;
  unsigned error = 0;
};
bool ReadStatusReport(const Packet& p, StatusReport& r, int& ec);

}  // namespace zorbel
