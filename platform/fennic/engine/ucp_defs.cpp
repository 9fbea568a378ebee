// ucp_defs: UCP/EMI protocol facts (see ucp_defs.h).
#include "platform/fennic/engine/ucp_defs.h"

#include <iterator>

namespace fennic {
namespace {

// Holds the protocol tables that drive frame checking and the lookups over them. DecodeFrame asks
// FindOperation for an OT, compares the field count exactly and then tests each value against the
// entry at the same position. Rows must therefore stay in the order of the enums in ucp_defs.h,
// which other code uses to index the decoded fields. All data is constant, so the pointers
// returned stay valid for the life of the program.
constexpr FieldDef k5xFields[F_5X_COUNT] = {
    {"AdC", FieldKind::Address, 16},  {"OAdC", FieldKind::Address, 22}, {"AC", FieldKind::Digits, 16},
    {"NRq", FieldKind::Digits, 1},    {"NAdC", FieldKind::Digits, 16},  {"NT", FieldKind::Digits, 1},
    {"NPID", FieldKind::Digits, 4},   {"LRq", FieldKind::Digits, 1},    {"LRAd", FieldKind::Digits, 16},
    {"LPID", FieldKind::Digits, 4},   {"DD", FieldKind::Digits, 1},     {"DDT", FieldKind::Digits, 10},
    {"VP", FieldKind::Digits, 10},    {"RPID", FieldKind::Digits, 4},   {"SCTS", FieldKind::Digits, 12},
    {"Dst", FieldKind::Digits, 1},    {"Rsn", FieldKind::Digits, 3},    {"DSCTS", FieldKind::Digits, 12},
    {"MT", FieldKind::Digits, 1},     {"NB", FieldKind::Digits, 4},     {"Msg", FieldKind::Any, 640},
    {"MMS", FieldKind::Digits, 1},    {"PR", FieldKind::Any, 1},        {"DCs", FieldKind::Digits, 1},
    {"MCLs", FieldKind::Digits, 1},   {"RPI", FieldKind::Digits, 1},    {"CPg", FieldKind::Any, 1},
    {"RPLy", FieldKind::Any, 1},      {"OTOA", FieldKind::Digits, 4},   {"HPLMN", FieldKind::Digits, 16},
    {"XSer", FieldKind::Hex, 400},    {"RES4", FieldKind::Any, 64},     {"RES5", FieldKind::Any, 64},
};

// PWD and NPWD are limited in hex characters, so 128 means 64 octets. The size comes from the
// enum: a row too many does not compile, but a missing one does, leaving a last entry with a null
// name and a maximum of 0 that accepts only an empty value.
constexpr FieldDef k60Fields[F_60_COUNT] = {
    {"OAdC", FieldKind::Any, 16},  {"OTON", FieldKind::Digits, 1}, {"ONPI", FieldKind::Digits, 1},
    {"STYP", FieldKind::Digits, 1}, {"PWD", FieldKind::Hex, 128},   {"NPWD", FieldKind::Hex, 128},
    {"VERS", FieldKind::Digits, 4}, {"LAdC", FieldKind::Any, 16},   {"LTON", FieldKind::Digits, 1},
    {"LNPI", FieldKind::Digits, 1}, {"OPID", FieldKind::Digits, 2}, {"RES1", FieldKind::Any, 64},
};

// Both fields must be present in the frame even when their values are empty, because the count is
// compared exactly.
constexpr FieldDef k31Fields[F_31_COUNT] = {
    {"AdC", FieldKind::Any, 16},
    {"PID", FieldKind::Digits, 4},
};

// Serves operations and results alike: OT_SUBMIT must be listed for the results of our own submits
// to decode. Listing an OT does not make it handled; without a case in HandleOperation, the peer's
// operation is still answered with EC_NOT_SUPPORTED.
constexpr OperationDef kOperations[] = {
    {OT_ALERT, "Alert", k31Fields, F_31_COUNT},
    {OT_SUBMIT, "Submit short message", k5xFields, F_5X_COUNT},
    {OT_DELIVER, "Delivery short message", k5xFields, F_5X_COUNT},
    {OT_NOTIFY, "Delivery notification", k5xFields, F_5X_COUNT},
    {OT_SESSION, "Session management", k60Fields, F_60_COUNT},
};

struct ErrorDef {
  int code;
  const char* text;
};

// The numbering has gaps: 28 and 29, for instance, have no entry, so ErrorText gives null for
// them.
constexpr ErrorDef kErrors[] = {
    {1, "Checksum error"},
    {2, "Syntax error"},
    {3, "Operation not supported by system"},
    {4, "Operation not allowed"},
    {5, "Call barring active"},
    {6, "AdC invalid"},
    {7, "Authentication failure"},
    {8, "Legitimisation code for all calls, failure"},
    {9, "GA not valid"},
    {10, "Repetition not allowed"},
    {11, "Legitimisation code for repetition, failure"},
    {12, "Priority call not allowed"},
    {13, "Legitimisation code for priority call, failure"},
    {14, "Urgent message not allowed"},
    {15, "Legitimisation code for urgent message, failure"},
    {16, "Reverse charging not allowed"},
    {17, "Legitimisation code for reverse charging, failure"},
    {18, "Deferred delivery not allowed"},
    {19, "New AC not valid"},
    {20, "New legitimisation code not valid"},
    {21, "Standard text not valid"},
    {22, "Time period not valid"},
    {23, "Message type not supported by system"},
    {24, "Message too long"},
    {25, "Requested standard text not valid"},
    {26, "Message type not valid for the pager type"},
    {27, "Message not found in SMSC"},
    {30, "Subscriber hang-up"},
    {31, "Fax group not supported"},
    {32, "Fax message type not supported"},
    {33, "Address already in list"},
    {34, "Address not in list"},
    {35, "List full, cannot add address to list"},
    {36, "RPID already in use"},
    {37, "Delivery in progress"},
    {38, "Message forwarded"},
};

}  // namespace

// The second field is of kind Any because the same place holds the MVP of an ACK or the code of a
// NACK; Transact deals with a code that is not a number.
const FieldDef kResultFields[F_RESULT_COUNT] = {
    {"ACK", FieldKind::Any, 4},
    {"MVP/EC", FieldKind::Any, 10},
    {"SM", FieldKind::Any, 640},
};

// A null result is what DecodeFrame turns into EC_NOT_SUPPORTED.
const OperationDef* FindOperation(int ot) {
  for (const OperationDef& op : kOperations)
    if (op.ot == ot) return &op;
  return nullptr;
}

// Callers must allow for null; Refuse, for example, sends an empty SM instead.
const char* ErrorText(int code) {
  for (const ErrorDef& e : kErrors)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace fennic
