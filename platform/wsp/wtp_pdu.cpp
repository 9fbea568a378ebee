// wtp_pdu: see wtp_pdu.h.
#include "platform/wsp/wtp_pdu.h"

namespace core {
namespace {

// In a PDU's first octet this bit says TPIs follow the fixed header; in a TPI it says another one
// follows.
constexpr uint8_t kCon = 0x80;
constexpr uint8_t kTpiPsn = 3;

// The fixed header length of each PDU type (index: type), 0 = unknown.
constexpr size_t kFixedHeader[8] = {0, 4, 3, 3, 4, 4, 4, 4};

// Only in these types do bits 0x04 and 0x02 mean GTR and TTR. An Ack uses 0x04 for TID
// verification, and an Abort uses the low three bits for its type.
bool HasGroupFlags(WTPType t) {
  return t == WTPType::Invoke || t == WTPType::Result || t == WTPType::SegmentedInvoke ||
         t == WTPType::SegmentedResult;
}

// Walks the TPIs from p; the PSN TPI of an Ack fills pdu (segmented PDUs
// carry theirs in octet 4). Returns the first octet
// after them, or null when one runs past end.
const uint8_t* ReadTPIs(const uint8_t* p, const uint8_t* end, WTPPdu& pdu) {
  // The caller has seen the continue bit, so at least one TPI must be present.
  bool more = true;
  while (more) {
    if (p >= end) return nullptr;
    uint8_t b = *p;
    more = (b & kCon) != 0;
    uint8_t id = (b >> 3) & 0x0F;
    // Short form: the length is in the low two bits, so 0x19 is identity 3 with one octet of
    // content. Bit 0x04 marks the long form, whose length fills the next octet.
    size_t length = b & 0x03, head = 1;
    if (b & 0x04) {
      if (end - p < 2) return nullptr;
      length = p[1];
      head = 2;
    }
    // Covers both the read of p[head] and the step to the next TPI.
    if (static_cast<size_t>(end - p) < head + length) return nullptr;
    if (id == kTpiPsn && length >= 1 && pdu.type == WTPType::Ack) {
      pdu.psn = p[head];
      pdu.hasPsn = true;
    }
    p += head + length;
  }
  return p;
}

}  // namespace

std::optional<WTPPdu> ReadWTPPdu(const uint8_t* p, size_t size) {
  // Three octets, flags and TID, are the shortest fixed header; longer ones are checked once the
  // type is known.
  if (!p || size < 3) return std::nullopt;
  WTPPdu pdu;
  uint8_t first = p[0];
  uint8_t type = (first >> 3) & 0x0F;
  // Keeps the kFixedHeader index in range and the cast to a named WTPType.
  if (type == 0 || type > 7) return std::nullopt;
  pdu.type = static_cast<WTPType>(type);
  size_t fixed = kFixedHeader[type];
  if (size < fixed) return std::nullopt;
  pdu.tid = static_cast<uint16_t>(p[1] << 8 | p[2]);
  pdu.rid = (first & 0x01) != 0;
  if (HasGroupFlags(pdu.type)) {
    pdu.gtr = (first & 0x04) != 0;
    pdu.ttr = (first & 0x02) != 0;
  }
  const uint8_t* end = p + size;
  const uint8_t* at = p + fixed;
  switch (pdu.type) {
    case WTPType::Invoke:
      pdu.tidNew = (p[3] & 0x20) != 0;
      pdu.userAck = (p[3] & 0x10) != 0;
      pdu.tcl = p[3] & 0x03;
      break;
    case WTPType::Ack:
      pdu.tidVerify = (first & 0x04) != 0;
      break;
    case WTPType::Abort:
      pdu.abortType = first & 0x07;
      pdu.abortReason = p[3];
      break;
    case WTPType::SegmentedInvoke:
    case WTPType::SegmentedResult:
      pdu.psn = p[3];
      break;
    case WTPType::Nack: {
      size_t count = p[3];
      if (static_cast<size_t>(end - at) < count) return std::nullopt;
      pdu.missing.assign(at, at + count);
      // Moves past the list of PSNs, since any TPIs come after it.
      at += count;
      break;
    }
    case WTPType::Result:
      break;
  }
  // TPIs lie between the header and the user data, so at must pass them before data is copied.
  if (first & kCon) {
    at = ReadTPIs(at, end, pdu);
    if (!at) return std::nullopt;
  }
  if (pdu.type != WTPType::Ack && pdu.type != WTPType::Abort && pdu.type != WTPType::Nack) pdu.data.assign(at, end);
  return pdu;
}

std::vector<uint8_t> WriteWTPPdu(const WTPPdu& pdu) {
  uint8_t type = static_cast<uint8_t>(pdu.type);
  uint8_t first = static_cast<uint8_t>(type << 3) | (pdu.rid ? 0x01 : 0);
  if (HasGroupFlags(pdu.type)) first |= static_cast<uint8_t>((pdu.gtr ? 0x04 : 0) | (pdu.ttr ? 0x02 : 0));
  if (pdu.type == WTPType::Ack && pdu.tidVerify) first |= 0x04;
  // Replaces the whole octet because the abort type takes the bits that hold RID and the group
  // flags elsewhere.
  if (pdu.type == WTPType::Abort) first = static_cast<uint8_t>(type << 3) | (pdu.abortType & 0x07);
  bool psnTpi = pdu.type == WTPType::Ack && pdu.hasPsn;
  // Must be set before first is copied into out. An Ack for TID 1 naming PSN 9 becomes 0x98 0x00
  // 0x01 0x19 0x09.
  if (psnTpi) first |= kCon;
  std::vector<uint8_t> out = {first, static_cast<uint8_t>(pdu.tid >> 8), static_cast<uint8_t>(pdu.tid & 0xFF)};
  switch (pdu.type) {
    case WTPType::Invoke:
      out.push_back(static_cast<uint8_t>((pdu.tidNew ? 0x20 : 0) | (pdu.userAck ? 0x10 : 0) | (pdu.tcl & 0x03)));
      break;
    case WTPType::Abort:
      out.push_back(pdu.abortReason);
      break;
    case WTPType::SegmentedInvoke:
    case WTPType::SegmentedResult:
      out.push_back(pdu.psn);
      break;
    case WTPType::Nack:
      // The count is a single octet, so a longer list is cut to its first 255 entries; the next
      // line copies exactly as many as were counted.
      out.push_back(static_cast<uint8_t>(pdu.missing.size() > 255 ? 255 : pdu.missing.size()));
      out.insert(out.end(), pdu.missing.begin(), pdu.missing.begin() + out.back());
      break;
    default:
      break;
  }
  if (psnTpi) out.insert(out.end(), {static_cast<uint8_t>(kTpiPsn << 3 | 1), pdu.psn});
  if (pdu.type != WTPType::Ack && pdu.type != WTPType::Abort && pdu.type != WTPType::Nack)
    out.insert(out.end(), pdu.data.begin(), pdu.data.end());
  return out;
}

}  // namespace core
