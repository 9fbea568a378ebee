// ucp_defs: the UCP/EMI 4.x protocol facts as data, declared once: the
// frame's header and limits, the operations the engine speaks with their
// field lists, the result fields, and the error codes with their texts.
//
// Contract: FindOperation returns null for an operation type the engine
// does not speak; ErrorText null for a code the protocol does not define.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fennic {

// Operation types.
enum : int {
  OT_ALERT = 31,
  OT_SUBMIT = 51,
  OT_DELIVER = 52,
  OT_NOTIFY = 53,
  OT_SESSION = 60,
};

// Fields of every 50-series operation (51, 52, 53), in frame order.
enum Field5x : uint8_t {
  F_ADC, F_OADC, F_AC, F_NRQ, F_NADC, F_NT, F_NPID, F_LRQ, F_LRAD, F_LPID, F_DD, F_DDT, F_VP, F_RPID,
  F_SCTS, F_DST, F_RSN, F_DSCTS, F_MT, F_NB, F_MSG, F_MMS, F_PR, F_DCS, F_MCLS, F_RPI, F_CPG, F_RPLY,
  F_OTOA, F_HPLMN, F_XSER, F_RES4, F_RES5, F_5X_COUNT
};
// Fields of OT 60 (session management).
enum Field60 : uint8_t {
  F60_OADC, F60_OTON, F60_ONPI, F60_STYP, F60_PWD, F60_NPWD, F60_VERS, F60_LADC, F60_LTON, F60_LNPI,
  F60_OPID, F60_RES1, F_60_COUNT
};
// Fields of OT 31 (alert).
enum Field31 : uint8_t { F31_ADC, F31_PID, F_31_COUNT };
// Fields of every result: ACK or NACK, then MVP (ACK) or the error code
// (NACK), then the system message. A positive result outside the 50
// series has no MVP field on the wire (ACK/SM).
enum FieldResult : uint8_t { FR_ACK, FR_MVP_EC, FR_SM, F_RESULT_COUNT };

// Kinds of field value, for checking what the SMSC sends.
enum class FieldKind : uint8_t {
  Any,      // free text (no '/')
  Digits,   // decimal digits
  Hex,      // an even number of hex digits
  Address,  // digits, or the alphanumeric form (hex) when OTOA says so
};

struct FieldDef {
  const char* name;
  FieldKind kind;
  uint16_t max;  // characters
};

struct OperationDef {
  int ot;
  const char* name;
  const FieldDef* fields;
  size_t fieldCount;
};

const OperationDef* FindOperation(int ot);
extern const FieldDef kResultFields[F_RESULT_COUNT];

// Error codes (EC of a NACK).
enum : int {
  EC_CHECKSUM = 1,
  EC_SYNTAX = 2,
  EC_NOT_SUPPORTED = 3,
  EC_NOT_ALLOWED = 4,
  EC_ADC_INVALID = 6,
  EC_AUTHENTICATION = 7,
  EC_MESSAGE_TOO_LONG = 24,
};
const char* ErrorText(int code);

// MT: message types of the 50 series.
enum : int { MT_NUMERIC = 2, MT_ALPHANUMERIC = 3, MT_TRANSPARENT = 4 };
// Dst of a delivery notification.
enum : int { DST_DELIVERED = 0, DST_BUFFERED = 1, DST_NOT_DELIVERED = 2 };
// XSer service types.
enum : int { XSER_UDH = 0x01, XSER_DCS = 0x02 };
// OTOA of an alphanumeric originator, and of an international number.
constexpr const char* kOtoaAlphanumeric = "5039";
constexpr const char* kOtoaInternational = "1139";
// NPID for notifications to an application over TCP/IP.
constexpr const char* kNotificationPid = "0539";

// Frame limits: a frame's LEN has five digits; larger frames than this are
// never sent by an SMSC for one short message.
constexpr size_t kMaxFrame = 8192;
// The longest Msg field (AMsg or TMsg) in hex characters.
constexpr size_t kMaxMessageHex = 640;

}  // namespace fennic
