// smpp_status: the SMPP 3.4 command statuses, declared once as data: the
// name, value and text of each. The engine answers with these names and
// gives their texts (StatusText); the gateway includes this header to tell
// statuses apart without linking the engine.
//
// Contract: constant data and constexpr look-ups; any thread may use them.
// FindSmppStatus returns null for a value the protocol does not define.
#pragma once
#include <cstdint>

namespace plomet {

// X(name, value, text), in value order.
#define PLOMET_SMPP_STATUSES(X)                                                              \
  X(ESME_ROK, 0x00, "No error")                                                              \
  X(ESME_RINVMSGLEN, 0x01, "Message length is invalid")                                      \
  X(ESME_RINVCMDLEN, 0x02, "Command length is invalid")                                      \
  X(ESME_RINVCMDID, 0x03, "Invalid command ID")                                              \
  X(ESME_RINVBNDSTS, 0x04, "Incorrect bind status for given command")                        \
  X(ESME_RALYBND, 0x05, "ESME already in bound state")                                       \
  X(ESME_RINVPRTFLG, 0x06, "Invalid priority flag")                                          \
  X(ESME_RINVREGDLVFLG, 0x07, "Invalid registered delivery flag")                            \
  X(ESME_RSYSERR, 0x08, "System error")                                                      \
  X(ESME_RINVSRCADR, 0x0A, "Invalid source address")                                         \
  X(ESME_RINVDSTADR, 0x0B, "Invalid destination address")                                    \
  X(ESME_RINVMSGID, 0x0C, "Message ID is invalid")                                           \
  X(ESME_RBINDFAIL, 0x0D, "Bind failed")                                                     \
  X(ESME_RINVPASWD, 0x0E, "Invalid password")                                                \
  X(ESME_RINVSYSID, 0x0F, "Invalid system ID")                                               \
  X(ESME_RCANCELFAIL, 0x11, "Cancel SM failed")                                              \
  X(ESME_RREPLACEFAIL, 0x13, "Replace SM failed")                                            \
  X(ESME_RMSGQFUL, 0x14, "Message queue full")                                               \
  X(ESME_RINVSERTYP, 0x15, "Invalid service type")                                           \
  X(ESME_RINVNUMDESTS, 0x33, "Invalid number of destinations")                               \
  X(ESME_RINVDLNAME, 0x34, "Invalid distribution list name")                                 \
  X(ESME_RINVDESTFLAG, 0x40, "Destination flag is invalid")                                  \
  X(ESME_RINVSUBREP, 0x42, "Invalid submit with replace request")                            \
  X(ESME_RINVESMCLASS, 0x43, "Invalid esm_class field data")                                 \
  X(ESME_RCNTSUBDL, 0x44, "Cannot submit to distribution list")                              \
  X(ESME_RSUBMITFAIL, 0x45, "Submit failed")                                                 \
  X(ESME_RINVSRCTON, 0x48, "Invalid source address TON")                                     \
  X(ESME_RINVSRCNPI, 0x49, "Invalid source address NPI")                                     \
  X(ESME_RINVDSTTON, 0x50, "Invalid destination address TON")                                \
  X(ESME_RINVDSTNPI, 0x51, "Invalid destination address NPI")                                \
  X(ESME_RINVSYSTYP, 0x53, "Invalid system_type field")                                      \
  X(ESME_RINVREPFLAG, 0x54, "Invalid replace_if_present flag")                               \
  X(ESME_RINVNUMMSGS, 0x55, "Invalid number of messages")                                    \
  X(ESME_RTHROTTLED, 0x58, "Throttling error (ESME has exceeded allowed message limits)")    \
  X(ESME_RINVSCHED, 0x61, "Invalid scheduled delivery time")                                 \
  X(ESME_RINVEXPIRY, 0x62, "Invalid message validity period")                                \
  X(ESME_RINVDFTMSGID, 0x63, "Predefined message invalid or not found")                      \
  X(ESME_RX_T_APPN, 0x64, "ESME receiver temporary application error")                       \
  X(ESME_RX_P_APPN, 0x65, "ESME receiver permanent application error")                       \
  X(ESME_RX_R_APPN, 0x66, "ESME receiver reject message error")                              \
  X(ESME_RQUERYFAIL, 0x67, "query_sm request failed")                                        \
  X(ESME_RINVOPTPARSTREAM, 0xC0, "Error in the optional part of the PDU body")               \
  X(ESME_ROPTPARNOTALLWD, 0xC1, "Optional parameter not allowed")                            \
  X(ESME_RINVPARLEN, 0xC2, "Invalid parameter length")                                       \
  X(ESME_RMISSINGOPTPARAM, 0xC3, "Expected optional parameter missing")                      \
  X(ESME_RINVOPTPARAMVAL, 0xC4, "Invalid optional parameter value")                          \
  X(ESME_RDELIVERYFAILURE, 0xFE, "Delivery failure")                                         \
  X(ESME_RUNKNOWNERR, 0xFF, "Unknown error")

// Turns a row into an enumerator and drops its text: the row of ESME_RBINDFAIL becomes
// "ESME_RBINDFAIL = 0x0D,". It is undefined after use so that it does not reach the files
// including this header.
#define PLOMET_STATUS_NAME(name, value, text) name = value,
// The fixed 32-bit type matches the command_status field of an SMPP header. Being unscoped, the
// names convert to uint32_t without a cast, so they can be returned and compared as plain
// statuses.
enum : uint32_t { PLOMET_SMPP_STATUSES(PLOMET_STATUS_NAME) };
#undef PLOMET_STATUS_NAME

// One row of the look-up table. The ESME_ name is not kept, so at run time a status can be shown
// only by its number and text.
struct SmppStatus {
  uint32_t value;
  // Points to a string literal, which lives as long as the program and is never freed.
  const char* text;
};

// Expands the same list a second time, now dropping the name, so the enumerators and the table
// cannot drift apart.
#define PLOMET_STATUS_ROW(name, value, text) {value, text},
// The size follows from the list. As an inline variable it is one object shared by all files that
// include the header, and as a constant it is ready before any code runs.
inline constexpr SmppStatus kSmppStatuses[] = {PLOMET_SMPP_STATUSES(PLOMET_STATUS_ROW)};
#undef PLOMET_STATUS_ROW

// Searches row by row because the values have gaps and cannot serve as an index: 0x09 is not
// defined, so ESME_RINVSRCADR with value 0x0A stands at index 9. If two rows had the same value,
// the first would be found.
constexpr const SmppStatus* FindSmppStatus(uint32_t value) {
  // Iterates by reference, since the address returned must be that of the table row and not of a
  // copy that ends with the loop.
  for (const SmppStatus& s : kSmppStatuses)
    if (s.value == value) return &s;
  // Reached for undefined values such as 0x09 or 0x10. StatusText takes this null as the sign to
  // try the engine's own codes.
  return nullptr;
}

}  // namespace plomet
