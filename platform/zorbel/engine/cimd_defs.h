// cimd_defs: the CIMD2 protocol facts as data, declared once: operation
// codes, the parameters with their kinds and lengths, the error codes with
// their texts, the status codes of a status report and the special
// character combinations of the user data text.
//
// Contract: FindOperation / FindParameter / ErrorText return null for what
// the protocol (as the engine speaks it) does not define.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zorbel {

// Operation codes; a response is the operation + 50.
enum : int {
  OP_LOGIN = 1,
  OP_LOGOUT = 2,
  OP_SUBMIT = 3,
  OP_DELIVER_MESSAGE = 20,
  OP_DELIVER_STATUS_REPORT = 23,
  OP_ALIVE = 40,
  OP_RESPONSE_OFFSET = 50,
  OP_GENERAL_ERROR = 98,
  OP_NACK = 99,
};

struct OperationDef {
  int code;
  const char* name;
  bool fromSmsc;  // the SMSC may send it to us
};
const OperationDef* FindOperation(int code);

// Parameters.
enum : int {
  P_USER_IDENTITY = 10,
  P_PASSWORD = 11,
  P_DESTINATION_ADDRESS = 21,
  P_ORIGINATING_ADDRESS = 23,
  P_ALPHANUMERIC_ORIGINATING_ADDRESS = 27,
  P_DATA_CODING_SCHEME = 30,
  P_USER_DATA_HEADER = 32,
  P_USER_DATA = 33,
  P_USER_DATA_BINARY = 34,
  P_VALIDITY_PERIOD_RELATIVE = 50,
  P_PROTOCOL_IDENTIFIER = 52,
  P_STATUS_REPORT_REQUEST = 56,
  P_SERVICE_CENTRE_TIME_STAMP = 60,
  P_STATUS_CODE = 61,
  P_STATUS_ERROR_CODE = 62,
  P_DISCHARGE_TIME = 63,
  P_ERROR_CODE = 900,
  P_ERROR_TEXT = 901,
};

enum class ParamKind : uint8_t {
  Integer,  // decimal digits
  Address,  // digits with an optional leading '+'
  Text,     // user data text (special combinations), no control characters but CR and LF
  Hex,      // an even number of hex digits
  Time,     // yyMMddHHmmss
};

struct ParameterDef {
  int code;
  const char* name;
  ParamKind kind;
  uint16_t max;  // characters
};
const ParameterDef* FindParameter(int code);

// Error codes (parameter 900).
enum : int {
  EC_UNEXPECTED_OPERATION = 1,
  EC_SYNTAX = 2,
  EC_UNSUPPORTED_PARAMETER = 3,
  EC_GENERAL_SYSTEM = 6,
  EC_PARAMETER_FORMAT = 8,
  EC_OPERATION_FAILED = 9,
  EC_INVALID_LOGIN = 100,
  EC_DESTINATION_ADDRESS = 300,
  EC_ORIGINATOR_ADDRESS = 306,
};
const char* ErrorText(int code);

// Status codes (parameter 061) of a status report.
enum : int {
  SC_IN_PROCESS = 1,
  SC_VALIDITY_EXPIRED = 2,
  SC_DELIVERY_FAILED = 3,
  SC_DELIVERY_SUCCESSFUL = 4,
  SC_NO_RESPONSE = 5,
};

// Status report request (parameter 056) bits.
enum : int {
  SRR_TEMPORARY_ERROR = 1,
  SRR_VALIDITY_EXPIRED = 2,
  SRR_DELIVERY_FAILED = 4,
  SRR_DELIVERY_SUCCESSFUL = 8,
};

// A GSM default alphabet code written as '_' and two characters in user
// data text. 0x1B ("_XX") is the escape to the extension table: the
// character after it stands for the code of its basic form.
struct SpecialCombination {
  uint8_t gsm;
  char text[3];
};
extern const SpecialCombination kSpecialCombinations[];
extern const size_t kSpecialCombinationCount;

constexpr size_t kMaxPacket = 8192;

}  // namespace zorbel
