// route_pdu: the PDU an outbound route sends for a message of this centre:
// an m-send-req for an ordinary message, an m-delivery-ind for a delivery
// report, an m-read-orig-ind for a read report, built from the submitted
// PDU.
//
// Contract:
//  - BuildRoutePDU, delivery report: 0x8C 0x86, 0x8D 0x90, 0x8B the
//    referenced id (else the external id), 0x97 the From address as a
//    text string, 0x85 copied (else now), 0x95 copied (else Retrieved).
//  - Read report: 0x8C 0x88, 0x8D 0x92, 0x8B copied when longer than two
//    octets, 0x89 From, the recipient fields, 0x85 copied when longer than
//    two octets (else now), 0x9B copied (else Read).
//  - Ordinary message: 0x8C 0x80, 0x98 "%08X" of the number, 0x8D (0x93
//    when the PDU carries 0xB7, 0xB8 or 0xB9, else 0x90), 0x8B (the
//    referenced id when it is set, differs from the local id and does not
//    begin with it, else the external id), 0x85 copied (else now), 0x89
//    From, the recipient fields when the list has at most 10 entries,
//    copied 0x96 (longer than two octets), 0x8A, 0x88, 0x87, 0x8F, 0x94,
//    0x86, 0x90 (only with enableReadReport), 0xA2, 0xA3, 0xA4, 0x9C,
//    0x9D, 0x9F, 0x9E, 0xB7-0xBC; 0x84 copied (else multipart.mixed), then
//    the submitted body unchanged.
//  - Recipient fields: "TO: "/"D-TO: " give To, "CC: "/"D-CC: " Cc; Bcc,
//    entries without prefix and empty addresses none. WAPP and SMSP
//    suffixes are written PLMN; a VASP suffix is dropped from a mail
//    address and written PLMN otherwise. Control characters of an address
//    become blanks.
//  - Never reads outside the PDU: a field that runs past it is not
//    copied, and a PDU without a readable Content-Type gives no body.
//  - Pure; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/store/recipient_entry.h"

namespace mmsc {

enum class RoutePDUKind { kMessage, kDeliveryReport, kReadReport };

struct RoutePDURequest {
  RoutePDUKind kind = RoutePDUKind::kMessage;
  const uint8_t* pdu = nullptr;  // the submitted PDU
  size_t size = 0;
  uint32_t messageNumber = 0;
  std::string localId;
  std::string externalId;    // the local id's external form
  std::string referencedId;  // may be empty
  std::string from;          // FromAddress of the sender (or account)
  std::vector<RecipientEntry> recipients;  // the whole list, in order
  bool enableReadReport = false;
  uint32_t now = 0;  // seconds since 1970, for a PDU without Date
};

std::vector<uint8_t> BuildRoutePDU(const RoutePDURequest& request);

}  // namespace mmsc
