// sms_pdu: SMS-SUBMIT PDUs for modems in PDU mode, and the reading of the
// SMS-DELIVER and SMS-STATUS-REPORT PDUs they hand back (3GPP TS 23.040).
//
// Contract:
//  - Hex is written upper-case. EncodeAddressField gives the TP address
//    field: digit count, type 91 (a leading "+") or 81, swapped semi-octets
//    padded with F; an empty number gives "00".
//  - ValidityOctet maps a Validity text to the relative validity octet:
//    up to 12 h in 5-minute units rounded up ((minutes + 4) / 5, at most
//    143), up to 24 h in half hours from 143, past that in whole days
//    (rounded up, at most 30) from 166. False when the text is no validity.
//  - BuildSMSSubmitPDU: the SMSC field ("00" for the modem's own, none with
//    excludeSMSC), the first octet (UDH 0x40, status report 0x20, validity
//    0x10, reply path 0x80), the message reference (NextMessageReference,
//    "00" with TestZeroMR), destination, PID, DCS, validity and user data.
//    With the text switch the body is UTF-8 text: GSM 7-bit DCS packs its
//    septets (7 spare bits at the end are CR, as TS 23.038 asks), a UCS-2
//    DCS writes UTF-16 big-endian, any other DCS the bytes. Without it the
//    body is hex octets (UDH and data) taken as they are; for a 7-bit DCS
//    the septet count is octets x 8 / 7, less one only when that fills the
//    last octet and its last septet is the CR pad. tpduLength is the
//    octet count after the SMSC field. An odd-length or non-hex body gives
//    false.
//  - NextMessageReference: process-wide, atomic, 1..255 and round again
//    (0 is skipped).
//  - ParseReceivedPDU reads a received PDU into a record and never reads
//    past its octets: a PDU that ends before the fields it announces, a
//    UDH longer than the user data, a user data length past the PDU, an
//    address of more than 20 digits, or an AlphaSenderAddressBug length of
//    0 gives kTruncated.
//  - StatusReportText / StatusReportClass: the TP-ST table, as data.
#pragma once
#include <cstdint>
#include <string>

namespace gw {

std::string EncodeAddressField(const char* number);
bool IsPhoneNumberDigits(const char* text);
bool ValidityOctet(const char* validity, uint8_t& octet);
uint8_t NextMessageReference();

struct SubmitRequest {
  const char* recipient = "";
  const char* smsc = "";
  int pid = 0;
  int dcs = 0;
  const char* body = "";  // UTF-8 text (textBody) or hex octets
  bool udhPresent = false;
  uint32_t flags = 0;     // queue-file flags: 0x01 reply, 0x02 receipt
  bool textBody = false;
  const char* validity = "";
  bool excludeSMSC = false;
  bool testZeroMR = false;
};
struct SubmitPDU {
  std::string hex;
  unsigned tpduLength = 0;
  uint8_t reference = 0;
};
bool BuildSMSSubmitPDU(const SubmitRequest& request, SubmitPDU& out);

struct TimeStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int zoneQuarters = 0;  // signed
};

struct ReceivedPDU {
  enum Kind { kDeliver, kStatusReport, kOtherType, kTruncated } kind = kTruncated;
  std::string smsc;
  bool smscMissingInReport = false;
  int messageType = 0;
  // SMS-DELIVER
  std::string sender;
  int pid = 0;
  int dcs = 0;
  unsigned userDataLength = 0;
  std::string udh;   // hex, with its length octet
  std::string text;  // UTF-8 text (binary false) or hex octets
  bool binary = false;
  // SMS-STATUS-REPORT
  int reference = 0;
  std::string recipient;
  TimeStamp submitted;
  TimeStamp discharged;
  int status = 0;
};
ReceivedPDU ParseReceivedPDU(const char* hex, bool alphaSenderAddressBug, bool disableInvalidReportCheck);

enum class ReportClass { kDelivered, kTemporary, kFailed };
const char* StatusReportText(int status);
ReportClass StatusReportClass(int status);

}  // namespace gw
