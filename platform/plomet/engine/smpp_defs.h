// smpp_defs: the SMPP 3.4 protocol facts as data, declared once: command
// ids, command statuses (smpp_status.h), the body layout of every PDU and
// the optional parameters (TLVs) with their types and lengths.
//
// Contract: FindLayout / FindTlv return null for what the protocol does not
// define. Each layout field names the status a peer gets when that field
// is malformed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/plomet/engine/smpp_status.h"

namespace plomet {

// ---- Command ids
enum : uint32_t {
  CMD_GENERIC_NACK = 0x80000000,
  CMD_BIND_RECEIVER = 0x00000001,
  CMD_BIND_RECEIVER_RESP = 0x80000001,
  CMD_BIND_TRANSMITTER = 0x00000002,
  CMD_BIND_TRANSMITTER_RESP = 0x80000002,
  CMD_QUERY_SM = 0x00000003,
  CMD_QUERY_SM_RESP = 0x80000003,
  CMD_SUBMIT_SM = 0x00000004,
  CMD_SUBMIT_SM_RESP = 0x80000004,
  CMD_DELIVER_SM = 0x00000005,
  CMD_DELIVER_SM_RESP = 0x80000005,
  CMD_UNBIND = 0x00000006,
  CMD_UNBIND_RESP = 0x80000006,
  CMD_REPLACE_SM = 0x00000007,
  CMD_REPLACE_SM_RESP = 0x80000007,
  CMD_CANCEL_SM = 0x00000008,
  CMD_CANCEL_SM_RESP = 0x80000008,
  CMD_BIND_TRANSCEIVER = 0x00000009,
  CMD_BIND_TRANSCEIVER_RESP = 0x80000009,
  CMD_OUTBIND = 0x0000000B,
  CMD_ENQUIRE_LINK = 0x00000015,
  CMD_ENQUIRE_LINK_RESP = 0x80000015,
  CMD_SUBMIT_MULTI = 0x00000021,
  CMD_SUBMIT_MULTI_RESP = 0x80000021,
  CMD_ALERT_NOTIFICATION = 0x00000102,
  CMD_DATA_SM = 0x00000103,
  CMD_DATA_SM_RESP = 0x80000103,
};
constexpr uint32_t kRespBit = 0x80000000;

// ---- Command statuses: smpp_status.h

// Text of a status (SMPP or engine code); null when unknown.
const char* StatusText(uint32_t status);

// ---- Body fields
enum class FieldType : uint8_t {
  Int8,
  CStr,       // NUL-terminated, at most `max` octets including the NUL
  TimeStr,    // CStr that is empty or exactly 16 characters
  SmLength,   // Int8 giving the length of the next field
  ShortMsg,   // octets, length from the SmLength before it
  DestList,   // submit_multi: number_of_dests then the addresses
  Unsuccess,  // submit_multi_resp: no_unsuccess then the failed addresses
};

// Every distinct body field of the PDUs (index into Pdu::f).
enum Field : uint8_t {
  F_SYSTEM_ID,
  F_PASSWORD,
  F_SYSTEM_TYPE,
  F_INTERFACE_VERSION,
  F_ADDR_TON,
  F_ADDR_NPI,
  F_ADDRESS_RANGE,
  F_SERVICE_TYPE,
  F_SOURCE_ADDR_TON,
  F_SOURCE_ADDR_NPI,
  F_SOURCE_ADDR,
  F_DEST_ADDR_TON,
  F_DEST_ADDR_NPI,
  F_DESTINATION_ADDR,
  F_ESM_CLASS,
  F_PROTOCOL_ID,
  F_PRIORITY_FLAG,
  F_SCHEDULE_DELIVERY_TIME,
  F_VALIDITY_PERIOD,
  F_REGISTERED_DELIVERY,
  F_REPLACE_IF_PRESENT_FLAG,
  F_DATA_CODING,
  F_SM_DEFAULT_MSG_ID,
  F_SM_LENGTH,
  F_SHORT_MESSAGE,
  F_MESSAGE_ID,
  F_FINAL_DATE,
  F_MESSAGE_STATE,
  F_ERROR_CODE,
  F_ESME_ADDR_TON,
  F_ESME_ADDR_NPI,
  F_ESME_ADDR,
  F_DEST_LIST,
  F_UNSUCCESS,
  F_COUNT
};

struct FieldDef {
  Field id;
  FieldType type;
  uint16_t max;       // CStr: octets including the NUL
  uint32_t badStatus; // status for a malformed value
};

struct PduLayout {
  uint32_t commandId;
  const char* name;
  const FieldDef* fields;
  size_t fieldCount;
  bool tlvs;  // optional parameters may follow the body
};

const PduLayout* FindLayout(uint32_t commandId);

// ---- Optional parameters
enum : uint16_t {
  TLV_DEST_ADDR_SUBUNIT = 0x0005,
  TLV_SOURCE_PORT = 0x020A,
  TLV_DESTINATION_PORT = 0x020B,
  TLV_SAR_MSG_REF_NUM = 0x020C,
  TLV_SAR_TOTAL_SEGMENTS = 0x020E,
  TLV_SAR_SEGMENT_SEQNUM = 0x020F,
  TLV_SC_INTERFACE_VERSION = 0x0210,
  TLV_USER_MESSAGE_REFERENCE = 0x0204,
  TLV_RECEIPTED_MESSAGE_ID = 0x001E,
  TLV_NETWORK_ERROR_CODE = 0x0423,
  TLV_MESSAGE_PAYLOAD = 0x0424,
  TLV_MESSAGE_STATE = 0x0427,
};

enum class TlvType : uint8_t { Int, CStr, Octets };

struct TlvDef {
  uint16_t tag;
  const char* name;
  TlvType type;
  uint16_t minLen;
  uint16_t maxLen;
};

const TlvDef* FindTlv(uint16_t tag);
const TlvDef* FindTlvByName(const char* name);

// Largest PDU accepted from a peer (a 64 KB message_payload and headroom).
constexpr uint32_t kMaxPduLength = 70000;

}  // namespace plomet
