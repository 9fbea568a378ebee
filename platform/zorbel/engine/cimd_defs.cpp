// cimd_defs: CIMD2 protocol facts (see cimd_defs.h).
#include "platform/zorbel/engine/cimd_defs.h"

#include <iterator>

namespace zorbel {
namespace {

// Holds the protocol's facts as constant tables and finds a row by scanning for its code. The
// operation, parameter and error tables are reached through the three lookup functions, while the
// combination table is exported with its count for the codec to scan. DecodePacket depends on the
// rows: an operation without one is refused, and a parameter without one is skipped and listed as
// unknown. The lookups return pointers to static data, so callers may keep them and must not free
// them.
constexpr OperationDef kOperations[] = {
    {OP_LOGIN, "Login", true},
    {OP_LOGOUT, "Logout", true},
    {OP_SUBMIT, "Submit message", false},
    {OP_DELIVER_MESSAGE, "Deliver message", true},
    {OP_DELIVER_STATUS_REPORT, "Deliver status report", true},
    {OP_ALIVE, "Alive", true},
    {OP_LOGIN + OP_RESPONSE_OFFSET, "Login response", false},
    {OP_LOGOUT + OP_RESPONSE_OFFSET, "Logout response", false},
    {OP_SUBMIT + OP_RESPONSE_OFFSET, "Submit message response", false},
    {OP_DELIVER_MESSAGE + OP_RESPONSE_OFFSET, "Deliver message response", false},
    {OP_DELIVER_STATUS_REPORT + OP_RESPONSE_OFFSET, "Deliver status report response", false},
    {OP_ALIVE + OP_RESPONSE_OFFSET, "Alive response", false},
    {OP_GENERAL_ERROR, "General error response", false},
    {OP_NACK, "Nack", false},
};

// The limit counts characters as they stand in the packet, not decoded ones: 280 hex digits are
// 140 octets. A GSM code takes at most three characters of user data text, so 160 codes need at
// most 480 of the 960 allowed in 33, and the 11 codes BuildSubmit allows in 27 at most 33 of its
// 66. The codes must agree with the P_ constants, because Fits refuses a value whose code has no
// row. The name also serves as the reason in a failed verdict, so it must be a string that
// outlives the verdict.
constexpr ParameterDef kParameters[] = {
    {10, "User identity", ParamKind::Text, 32},
    {11, "Password", ParamKind::Text, 32},
    {12, "Subaddr", ParamKind::Integer, 3},
    {19, "Window size", ParamKind::Integer, 3},
    {21, "Destination address", ParamKind::Address, 20},
    {23, "Originating address", ParamKind::Address, 20},
    {27, "Alphanumeric originating address", ParamKind::Text, 66},
    {30, "Data coding scheme", ParamKind::Integer, 3},
    {32, "User data header", ParamKind::Hex, 280},
    {33, "User data", ParamKind::Text, 960},
    {34, "User data binary", ParamKind::Hex, 280},
    {44, "More messages to send", ParamKind::Integer, 1},
    {50, "Validity period relative", ParamKind::Integer, 3},
    {51, "Validity period absolute", ParamKind::Time, 12},
    {52, "Protocol identifier", ParamKind::Integer, 3},
    {53, "First delivery time relative", ParamKind::Integer, 3},
    {54, "First delivery time absolute", ParamKind::Time, 12},
    {55, "Reply path", ParamKind::Integer, 1},
    {56, "Status report request", ParamKind::Integer, 2},
    {58, "Cancel enabled", ParamKind::Integer, 1},
    {60, "Service centre time stamp", ParamKind::Time, 12},
    {61, "Status code", ParamKind::Integer, 2},
    {62, "Status error code", ParamKind::Integer, 3},
    {63, "Discharge time", ParamKind::Time, 12},
    {64, "Tariff class", ParamKind::Integer, 2},
    {65, "Service description", ParamKind::Integer, 3},
    {66, "Message count", ParamKind::Integer, 3},
    {67, "Priority", ParamKind::Integer, 1},
    {68, "Delivery request mode", ParamKind::Integer, 1},
    {69, "Service center address", ParamKind::Address, 20},
    {500, "Get parameter", ParamKind::Integer, 3},
    {501, "SMS center time", ParamKind::Time, 12},
    {900, "Error code", ParamKind::Integer, 3},
    {901, "Error text", ParamKind::Text, 255},
};

// One error number with its text; ErrorText hands out the text pointer itself, so it has to be a
// literal or other static string.
struct ErrorDef {
  int code;
  const char* text;
};

// The numbers have gaps, 317 for one. ErrorText gives null for those, and CIMDErrorText puts a
// general text in its place.
constexpr ErrorDef kErrors[] = {
    {1, "Unexpected operation"},
    {2, "Syntax error"},
    {3, "Unsupported parameter error"},
    {4, "Connection to SMS Center lost"},
    {5, "No response from SMS Center"},
    {6, "General system error"},
    {7, "Cannot find information"},
    {8, "Parameter formatting error"},
    {9, "Requested operation failed"},
    {10, "Temporary congestion error"},
    {100, "Invalid login"},
    {101, "Incorrect access type"},
    {102, "Too many users with this login ID"},
    {103, "Login refused by SMS Center"},
    {104, "Invalid window size"},
    {105, "Windowing disabled"},
    {106, "Virtual SMS Center-based barring"},
    {107, "Invalid subaddr"},
    {108, "Alias account, login refused"},
    {300, "Incorrect destination address"},
    {301, "Incorrect number of destination addresses"},
    {302, "Syntax error in user data parameter"},
    {303, "Incorrect bin/head/normal user data parameter combination"},
    {304, "Incorrect dcs parameter usage"},
    {305, "Incorrect validity period parameters usage"},
    {306, "Incorrect originator address usage"},
    {307, "Incorrect PID parameter usage"},
    {308, "Incorrect first delivery parameter usage"},
    {309, "Incorrect reply path usage"},
    {310, "Incorrect status report request parameter usage"},
    {311, "Incorrect cancel enabled parameter usage"},
    {312, "Incorrect priority parameter usage"},
    {313, "Incorrect tariff class parameter usage"},
    {314, "Incorrect service description parameter usage"},
    {315, "Incorrect transport type parameter usage"},
    {316, "Incorrect message type parameter usage"},
    {318, "Incorrect MMS parameter usage"},
    {319, "Incorrect operation timer parameter usage"},
    {320, "Incorrect dialogue ID parameter usage"},
    {321, "Incorrect alpha originator address usage"},
    {322, "Invalid data for alpha numeric originator"},
    {400, "Incorrect address parameter usage"},
    {401, "Incorrect scts parameter usage"},
};

}  // namespace

// A code without a row is sent as its own ASCII character, so the table must list each code whose
// character is not the same in ASCII. The underscore (0x11) has a row as well and goes out as
// "_--", so that a bare '_' in encoded text always begins a combination. Codes and texts are both
// unique, which lets the codec take the first match in either direction and get the same code
// back.
const SpecialCombination kSpecialCombinations[] = {
    {0x00, "Oa"}, {0x01, "L-"}, {0x03, "Y-"}, {0x04, "e`"}, {0x05, "e'"}, {0x06, "u`"}, {0x07, "i`"},
    {0x08, "o`"}, {0x09, "C,"}, {0x0B, "O/"}, {0x0C, "o/"}, {0x0E, "A*"}, {0x0F, "a*"}, {0x10, "gd"},
    {0x11, "--"}, {0x12, "gf"}, {0x13, "gg"}, {0x14, "gl"}, {0x15, "go"}, {0x16, "gp"}, {0x17, "gi"},
    {0x18, "gs"}, {0x19, "gt"}, {0x1A, "gx"}, {0x1B, "XX"}, {0x1C, "AE"}, {0x1D, "ae"}, {0x1E, "ss"},
    {0x1F, "E'"}, {0x22, "qq"}, {0x24, "ox"}, {0x40, "!!"}, {0x5B, "A\""}, {0x5C, "O\""}, {0x5D, "N~"},
    {0x5E, "U\""}, {0x5F, "so"}, {0x60, "??"}, {0x7B, "a\""}, {0x7C, "o\""}, {0x7D, "n~"}, {0x7E, "u\""},
    {0x7F, "a`"},
};
// Counted here because other files see the array without its size; a new row is included by
// itself.
const size_t kSpecialCombinationCount = std::size(kSpecialCombinations);

// Responses have rows of their own, such as 53 for a submit and 70 for a deliver message, so a
// response passes the same lookup as a request.
const OperationDef* FindOperation(int code) {
  // The loop variable must stay a reference: its address is returned, and that of a copy would
  // dangle.
  for (const OperationDef& op : kOperations)
    if (op.code == code) return &op;
  return nullptr;
}

const ParameterDef* FindParameter(int code) {
  for (const ParameterDef& p : kParameters)
    if (p.code == code) return &p;
  return nullptr;
}

// There is no row for 0, so success also gives null and the caller has to deal with it first.
const char* ErrorText(int code) {
  for (const ErrorDef& e : kErrors)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace zorbel
