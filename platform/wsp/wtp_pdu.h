// wtp_pdu: the PDUs of the wireless transaction protocol (WTP) as records:
// Invoke, Result, Ack, Abort, Segmented Invoke, Segmented Result and
// Negative Ack, with their transport information items (TPIs).
//
// Contract:
//  - ReadWTPPdu takes one datagram and gives its record, or nothing when
//    the datagram is shorter than its type's fixed header, names an unknown
//    type, or has a TPI that runs past the end. Never reads past size.
//    TPIs other than the packet sequence number of an Ack are passed over.
//  - WriteWTPPdu gives the octets of a record (a PSN TPI is written for an
//    Ack whose hasPsn is set). The TID field is written as held: the
//    initiator's TIDs have bit 15 clear, the responder answers with it set.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

enum class WTPType : uint8_t {
  Invoke = 1,
  Result = 2,
  Ack = 3,
  Abort = 4,
  SegmentedInvoke = 5,
  SegmentedResult = 6,
  Nack = 7,
};

inline constexpr uint16_t kWTPResponderTidBit = 0x8000;

struct WTPPdu {
  WTPType type = WTPType::Invoke;
  bool gtr = false;     // Invoke, Result, segmented: last packet of a group
  bool ttr = false;     // ... last packet of the message
  bool rid = false;     // a retransmission
  uint16_t tid = 0;
  // Invoke
  bool tidNew = false;
  bool userAck = false;
  uint8_t tcl = 2;  // transaction class 0, 1 or 2
  // Ack: the TID verification flag (Tve from the responder, Tok back)
  bool tidVerify = false;
  // Abort
  uint8_t abortType = 0;  // 0 provider, 1 user
  uint8_t abortReason = 0;
  // The packet sequence number: octet 4 of segmented PDUs, 0 for Result
  // and Invoke, the PSN TPI of an Ack when hasPsn.
  uint8_t psn = 0;
  bool hasPsn = false;
  std::vector<uint8_t> missing;  // Nack: the PSNs asked for again
  std::vector<uint8_t> data;     // Invoke, Result and segmented: user data
};

std::optional<WTPPdu> ReadWTPPdu(const uint8_t* p, size_t size);
std::vector<uint8_t> WriteWTPPdu(const WTPPdu& pdu);

}  // namespace core
