// pdu_codec: turns SMPP PDUs into bytes and back, driven by the layouts of
// smpp_defs (one codec for client and server).
//
// Contract:
//  - FrameLength: the command_length of the PDU at the start of a buffer
//    (0 while fewer than 4 bytes are there).
//  - Decode never reads past `len` and never trusts a length it has not
//    checked. It returns ESME_ROK, ESME_RINVCMDID for a command it does not
//    know (header still filled), or the status the peer should get for a
//    malformed body (ESME_RINVCMDLEN, ESME_RINVMSGLEN, a field's own status,
//    ESME_RINVOPTPARSTREAM, ESME_RINVPARLEN). A response may come without
//    a body (SMPP allows that for error answers).
//  - Encode writes the layout's fields (strings cut to their maximum) and
//    the TLVs; an error response is the header alone.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/plomet/engine/smpp_defs.h"

namespace plomet {

struct Tlv {
  uint16_t tag;
  std::string value;  // raw octets
};

struct Pdu {
  uint32_t commandId = 0;
  uint32_t status = 0;
  uint32_t seq = 0;
  std::array<uint32_t, F_COUNT> num{};
  std::array<std::string, F_COUNT> str{};
  std::vector<Tlv> tlvs;

  const std::string* FindTlv(uint16_t tag) const;
  // Integer value of a TLV (big-endian, 1 to 4 octets); def when absent.
  uint32_t TlvInt(uint16_t tag, uint32_t def) const;
  void SetTlvInt(uint16_t tag, uint32_t value, int octets);
  void SetTlv(uint16_t tag, const std::string& value);
};

uint32_t FrameLength(const uint8_t* data, size_t len);
uint32_t Decode(const uint8_t* data, size_t len, Pdu& out);
std::string Encode(const Pdu& pdu);
// Name of a command for traces ("0x%08X" text when unknown).
std::string CommandName(uint32_t commandId);

}  // namespace plomet
