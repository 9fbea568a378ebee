// stored_pdu: the m-retrieve-conf kept in the store (<root><id>.MMS), built
// from the submitted m-send-req or m-retrieve-conf, and the texts the
// record takes from it.
//
// Contract:
//  - BuildStoredPDU: the header block (at most 2048 octets; a copied field
//    that does not fit in what is left is left out) then the submitted
//    body unchanged, in this order: 0x8C 0x84; 0x98 "%08X" of the number
//    (unless disableTransactionId); 0x8D (0x93 when the PDU carries
//    0xB7/0xB8/0xB9, else defaultVersion); 0x8B external id; 0x85 copied,
//    else now; 0x89 From (0x80, sender with "/TYPE=PLMN" added when it
//    holds neither '@' nor "/TYPE=", value length as one octet up to 30,
//    else 0x1F and a uintvar); below 10 counted recipients 0x97/0x82 per
//    entry (BCC none, empty none, an address again later in the list only
//    at its last place, suffixes WAPP/SMSP/SMS:: made PLMN, VASP removed
//    from mail addresses and made PLMN otherwise); 0x96 (longer than two
//    octets), 0x8A, 0x8F, 0x86, 0x90 (only with enableReadReport); every
//    0xA0/0xA1; 0xB7-0xBB; 0x84 copied, else 0x84 0xB3.
//  - Never reads outside the PDU: a field running past it, or a PDU
//    without Content-Type, gives no body (and no copy of that field).
//  - RecordSubject: the 0x96 value as record text: plain text without its
//    control characters, an encoded string as
//    "=?<charset>?Q?<quoted-printable>?=", cut to 499; empty when the PDU
//    has no subject longer than two octets.
//  - RecordApplicId: the text of 0xB7 or 0xB8 when it begins 32-127,
//    without control characters, cut to 99 characters.
//  - PDUBodyOffset: the offset after the Content-Type field, or nullopt.
//  - Pure (no files, no settings); any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mmsc/store/recipient_entry.h"

namespace mmsc {

inline constexpr size_t kMMSHeaderBlockSize = 2048;

struct StoredPDURequest {
  const uint8_t* pdu = nullptr;
  size_t size = 0;
  uint32_t messageNumber = 0;
  std::string externalId;
  std::string sender;                      // empty: no address
  std::vector<RecipientEntry> recipients;  // addresses as they go into the PDU
  size_t recipientCount = 0;               // delivered entries (the To/Cc rule)
  bool disableTransactionId = false;
  uint8_t defaultVersion = 0x90;
  bool enableReadReport = false;
  uint32_t now = 0;  // seconds since 1970, for a PDU without Date
};

std::vector<uint8_t> BuildStoredPDU(const StoredPDURequest& request);
std::string RecordSubject(const uint8_t* pdu, size_t size);
std::string RecordApplicId(const uint8_t* pdu, size_t size, uint8_t code);
std::optional<size_t> PDUBodyOffset(const uint8_t* pdu, size_t size);
// sender with "/TYPE=PLMN" added when not empty and it holds neither '@'
// nor "/TYPE=" (the From of every PDU the centre writes).
std::string FromAddress(const std::string& sender);
// 0x89, value length, 0x80, address, NUL.
void AppendFromField(const std::string& address, std::vector<uint8_t>& out);

}  // namespace mmsc
