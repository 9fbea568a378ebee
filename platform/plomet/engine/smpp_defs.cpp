// smpp_defs: protocol tables (see smpp_defs.h).
#include "platform/plomet/engine/smpp_defs.h"

#include <iterator>
#include <strings.h>

#include "platform/plomet/plomet.h"

namespace plomet {
namespace {

// The engine's own codes (plomet.h), beside the SMPP statuses.
const SmppStatus kEngineCodes[] = {
    {PLOMET_ERR_TIMEOUT, "No response from the SMPP peer within the time limit"},
    {PLOMET_ERR_LINK, "SMPP connection lost or closed"},
    {PLOMET_ERR_NOT_BOUND, "SMPP connection is not bound"},
    {PLOMET_ERR_GIVEN_UP, "Submission abandoned while the connection closed"},
    {PLOMET_ERR_BAD_MESSAGE, "Message cannot be encoded for SMPP"},
    {PLOMET_ERR_CONNECT, "Unable to connect to the SMPP server"},
    {PLOMET_ERR_PROTOCOL, "SMPP peer answered with an unexpected PDU"},
};

using T = FieldType;

// Shared by the three bind requests. Rows stand in the order of the fields in the body, so they
// must not be rearranged. A CStr maximum counts the NUL: 16 allows a system_id of 15 characters,
// and 9 a password of 8. Int8 rows hold 0 there because their size is fixed.
const FieldDef kBind[] = {
    {F_SYSTEM_ID, T::CStr, 16, ESME_RINVSYSID},
    {F_PASSWORD, T::CStr, 9, ESME_RINVPASWD},
    {F_SYSTEM_TYPE, T::CStr, 13, ESME_RINVSYSTYP},
    {F_INTERFACE_VERSION, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ADDRESS_RANGE, T::CStr, 41, ESME_RINVCMDLEN},
};
// Shared by the three bind responses. The server's interface version is not a row here; it travels
// as the optional parameter sc_interface_version, which is why their layouts allow TLVs.
const FieldDef kBindResp[] = {
    {F_SYSTEM_ID, T::CStr, 16, ESME_RINVSYSID},
};
// Uses the same limits and statuses for system_id and password as kBind, so a change to one table
// probably concerns the other.
const FieldDef kOutbind[] = {
    {F_SYSTEM_ID, T::CStr, 16, ESME_RINVSYSID},
    {F_PASSWORD, T::CStr, 9, ESME_RINVPASWD},
};
// submit_sm and deliver_sm share one body.
const FieldDef kSm[] = {
    {F_SERVICE_TYPE, T::CStr, 6, ESME_RINVSERTYP},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 21, ESME_RINVSRCADR},
    {F_DEST_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DEST_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DESTINATION_ADDR, T::CStr, 21, ESME_RINVDSTADR},
    {F_ESM_CLASS, T::Int8, 0, ESME_RINVCMDLEN},
    {F_PROTOCOL_ID, T::Int8, 0, ESME_RINVCMDLEN},
    {F_PRIORITY_FLAG, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SCHEDULE_DELIVERY_TIME, T::TimeStr, 17, ESME_RINVSCHED},
    {F_VALIDITY_PERIOD, T::TimeStr, 17, ESME_RINVEXPIRY},
    {F_REGISTERED_DELIVERY, T::Int8, 0, ESME_RINVCMDLEN},
    {F_REPLACE_IF_PRESENT_FLAG, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DATA_CODING, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_DEFAULT_MSG_ID, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_LENGTH, T::SmLength, 254, ESME_RINVMSGLEN},
    {F_SHORT_MESSAGE, T::ShortMsg, 254, ESME_RINVMSGLEN},
};
// Serves submit_sm_resp, deliver_sm_resp and data_sm_resp. The id may have 64 characters plus the
// NUL. Of the three, only data_sm_resp is laid out with optional parameters.
const FieldDef kMessageIdResp[] = {
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
};
// The same rows as kSm, except that one DestList row stands in place of the three destination
// address rows, giving 16 rows instead of 18. Changes to the common rows have to be made in both
// tables.
const FieldDef kSubmitMulti[] = {
    {F_SERVICE_TYPE, T::CStr, 6, ESME_RINVSERTYP},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 21, ESME_RINVSRCADR},
    {F_DEST_LIST, T::DestList, 254, ESME_RINVNUMDESTS},
    {F_ESM_CLASS, T::Int8, 0, ESME_RINVCMDLEN},
    {F_PROTOCOL_ID, T::Int8, 0, ESME_RINVCMDLEN},
    {F_PRIORITY_FLAG, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SCHEDULE_DELIVERY_TIME, T::TimeStr, 17, ESME_RINVSCHED},
    {F_VALIDITY_PERIOD, T::TimeStr, 17, ESME_RINVEXPIRY},
    {F_REGISTERED_DELIVERY, T::Int8, 0, ESME_RINVCMDLEN},
    {F_REPLACE_IF_PRESENT_FLAG, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DATA_CODING, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_DEFAULT_MSG_ID, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_LENGTH, T::SmLength, 254, ESME_RINVMSGLEN},
    {F_SHORT_MESSAGE, T::ShortMsg, 254, ESME_RINVMSGLEN},
};
// The id comes first and the list of failed destinations after it; the list carries its own count,
// so no separate length row is needed.
const FieldDef kSubmitMultiResp[] = {
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
    {F_UNSUCCESS, T::Unsuccess, 254, ESME_RINVCMDLEN},
};
// Has no sm_length or short_message, so the text travels in the message_payload parameter.
// Addresses may have 64 characters here, against 20 in kSm.
const FieldDef kDataSm[] = {
    {F_SERVICE_TYPE, T::CStr, 6, ESME_RINVSERTYP},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 65, ESME_RINVSRCADR},
    {F_DEST_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DEST_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DESTINATION_ADDR, T::CStr, 65, ESME_RINVDSTADR},
    {F_ESM_CLASS, T::Int8, 0, ESME_RINVCMDLEN},
    {F_REGISTERED_DELIVERY, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DATA_CODING, T::Int8, 0, ESME_RINVCMDLEN},
};
// The message is named by its id together with the source address it was submitted with; there is
// no destination.
const FieldDef kQuerySm[] = {
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 21, ESME_RINVSRCADR},
};
// The maximum of 17 fits a TimeStr exactly: 16 characters and the NUL. An empty final_date is well
// formed too.
const FieldDef kQuerySmResp[] = {
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
    {F_FINAL_DATE, T::TimeStr, 17, ESME_RINVCMDLEN},
    {F_MESSAGE_STATE, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ERROR_CODE, T::Int8, 0, ESME_RINVCMDLEN},
};
// Unlike kQuerySm this carries a service type and both addresses beside the message id.
const FieldDef kCancelSm[] = {
    {F_SERVICE_TYPE, T::CStr, 6, ESME_RINVSERTYP},
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 21, ESME_RINVSRCADR},
    {F_DEST_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DEST_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_DESTINATION_ADDR, T::CStr, 21, ESME_RINVDSTADR},
};
// No destination or data_coding is carried. The SmLength row must stay directly before the
// ShortMsg row, which takes its octet count from it; the same holds in kSm and kSubmitMulti.
const FieldDef kReplaceSm[] = {
    {F_MESSAGE_ID, T::CStr, 65, ESME_RINVMSGID},
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 21, ESME_RINVSRCADR},
    {F_SCHEDULE_DELIVERY_TIME, T::TimeStr, 17, ESME_RINVSCHED},
    {F_VALIDITY_PERIOD, T::TimeStr, 17, ESME_RINVEXPIRY},
    {F_REGISTERED_DELIVERY, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_DEFAULT_MSG_ID, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SM_LENGTH, T::SmLength, 254, ESME_RINVMSGLEN},
    {F_SHORT_MESSAGE, T::ShortMsg, 254, ESME_RINVMSGLEN},
};
// Two addresses of up to 64 characters each, the source and the ESME. ServerHandleRequest drops
// this PDU without an answer.
const FieldDef kAlert[] = {
    {F_SOURCE_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_SOURCE_ADDR, T::CStr, 65, ESME_RINVSRCADR},
    {F_ESME_ADDR_TON, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ESME_ADDR_NPI, T::Int8, 0, ESME_RINVCMDLEN},
    {F_ESME_ADDR, T::CStr, 65, ESME_RINVCMDLEN},
};

// Counts the rows itself, so kBind gives 7 and a row added to a table needs no other change. The
// argument must be the array, since std::size does not accept a plain pointer.
#define LAYOUT(id, name, fields, tlvs) {id, name, fields, std::size(fields), tlvs}
// For PDUs that are a header alone. The field pointer is null, so a reader must go by the count of
// 0 before touching it.
#define EMPTY(id, name) {id, name, nullptr, 0, false}

// One row per command id, requests and responses apart, though several rows may share a field
// table. The last column tells whether optional parameters may follow the body. Ids do not repeat,
// so the order of the rows does not affect FindLayout.
const PduLayout kLayouts[] = {
    EMPTY(CMD_GENERIC_NACK, "generic_nack"),
    LAYOUT(CMD_BIND_RECEIVER, "bind_receiver", kBind, false),
    LAYOUT(CMD_BIND_RECEIVER_RESP, "bind_receiver_resp", kBindResp, true),
    LAYOUT(CMD_BIND_TRANSMITTER, "bind_transmitter", kBind, false),
    LAYOUT(CMD_BIND_TRANSMITTER_RESP, "bind_transmitter_resp", kBindResp, true),
    LAYOUT(CMD_BIND_TRANSCEIVER, "bind_transceiver", kBind, false),
    LAYOUT(CMD_BIND_TRANSCEIVER_RESP, "bind_transceiver_resp", kBindResp, true),
    LAYOUT(CMD_OUTBIND, "outbind", kOutbind, false),
    EMPTY(CMD_UNBIND, "unbind"),
    EMPTY(CMD_UNBIND_RESP, "unbind_resp"),
    EMPTY(CMD_ENQUIRE_LINK, "enquire_link"),
    EMPTY(CMD_ENQUIRE_LINK_RESP, "enquire_link_resp"),
    LAYOUT(CMD_SUBMIT_SM, "submit_sm", kSm, true),
    LAYOUT(CMD_SUBMIT_SM_RESP, "submit_sm_resp", kMessageIdResp, false),
    LAYOUT(CMD_DELIVER_SM, "deliver_sm", kSm, true),
    LAYOUT(CMD_DELIVER_SM_RESP, "deliver_sm_resp", kMessageIdResp, false),
    LAYOUT(CMD_SUBMIT_MULTI, "submit_multi", kSubmitMulti, true),
    LAYOUT(CMD_SUBMIT_MULTI_RESP, "submit_multi_resp", kSubmitMultiResp, false),
    LAYOUT(CMD_DATA_SM, "data_sm", kDataSm, true),
    LAYOUT(CMD_DATA_SM_RESP, "data_sm_resp", kMessageIdResp, true),
    LAYOUT(CMD_QUERY_SM, "query_sm", kQuerySm, false),
    LAYOUT(CMD_QUERY_SM_RESP, "query_sm_resp", kQuerySmResp, false),
    LAYOUT(CMD_CANCEL_SM, "cancel_sm", kCancelSm, false),
    EMPTY(CMD_CANCEL_SM_RESP, "cancel_sm_resp"),
    LAYOUT(CMD_REPLACE_SM, "replace_sm", kReplaceSm, false),
    EMPTY(CMD_REPLACE_SM_RESP, "replace_sm_resp"),
    LAYOUT(CMD_ALERT_NOTIFICATION, "alert_notification", kAlert, true),
};

using V = TlvType;
// The two numbers are the least and greatest value length in octets. Equal numbers fix the length,
// while source_telematics_id takes 1 or 2. A CStr length includes the NUL, so receipted_message_id
// holds up to 64 characters. With 0 and 0, alert_on_message_delivery has no value and says
// everything by being present.
const TlvDef kTlvs[] = {
    {0x0005, "dest_addr_subunit", V::Int, 1, 1},
    {0x0006, "dest_network_type", V::Int, 1, 1},
    {0x0007, "dest_bearer_type", V::Int, 1, 1},
    {0x0008, "dest_telematics_id", V::Int, 2, 2},
    {0x000D, "source_addr_subunit", V::Int, 1, 1},
    {0x000E, "source_network_type", V::Int, 1, 1},
    {0x000F, "source_bearer_type", V::Int, 1, 1},
    {0x0010, "source_telematics_id", V::Int, 1, 2},
    {0x0017, "qos_time_to_live", V::Int, 4, 4},
    {0x0019, "payload_type", V::Int, 1, 1},
    {0x001D, "additional_status_info_text", V::CStr, 1, 256},
    {0x001E, "receipted_message_id", V::CStr, 1, 65},
    {0x0030, "ms_msg_wait_facilities", V::Int, 1, 1},
    {0x0201, "privacy_indicator", V::Int, 1, 1},
    {0x0202, "source_subaddress", V::Octets, 2, 23},
    {0x0203, "dest_subaddress", V::Octets, 2, 23},
    {0x0204, "user_message_reference", V::Int, 2, 2},
    {0x0205, "user_response_code", V::Int, 1, 1},
    {0x020A, "source_port", V::Int, 2, 2},
    {0x020B, "destination_port", V::Int, 2, 2},
    {0x020C, "sar_msg_ref_num", V::Int, 2, 2},
    {0x020D, "language_indicator", V::Int, 1, 1},
    {0x020E, "sar_total_segments", V::Int, 1, 1},
    {0x020F, "sar_segment_seqnum", V::Int, 1, 1},
    {0x0210, "sc_interface_version", V::Int, 1, 1},
    {0x0302, "callback_num_pres_ind", V::Int, 1, 1},
    {0x0303, "callback_num_atag", V::Octets, 0, 65},
    {0x0304, "number_of_messages", V::Int, 1, 1},
    {0x0381, "callback_num", V::Octets, 4, 19},
    {0x0420, "dpf_result", V::Int, 1, 1},
    {0x0421, "set_dpf", V::Int, 1, 1},
    {0x0422, "ms_availability_status", V::Int, 1, 1},
    {0x0423, "network_error_code", V::Octets, 3, 3},
    {0x0424, "message_payload", V::Octets, 0, 65535},
    {0x0425, "delivery_failure_reason", V::Int, 1, 1},
    {0x0426, "more_messages_to_send", V::Int, 1, 1},
    {0x0427, "message_state", V::Int, 1, 1},
    {0x0501, "ussd_service_op", V::Octets, 1, 1},
    {0x1201, "display_time", V::Int, 1, 1},
    {0x1203, "sms_signal", V::Int, 2, 2},
    {0x1204, "ms_validity", V::Int, 1, 1},
    {0x130C, "alert_on_message_delivery", V::Octets, 0, 0},
    {0x1380, "its_reply_type", V::Int, 1, 1},
    {0x1383, "its_session_info", V::Octets, 2, 2},
};

}  // namespace

// Searches the SMPP statuses first and the engine's codes second, so an SMPP text would win if a
// value stood in both. The text is a literal that the caller must not free.
const char* StatusText(uint32_t status) {
  if (const SmppStatus* s = FindSmppStatus(status)) return s->text;
  for (const auto& e : kEngineCodes)
    if (e.value == status) return e.text;
  return nullptr;
}

// The response bit is part of the match: 0x80000004 finds submit_sm_resp, never submit_sm. An id
// in no row, such as 0x0000000A, gives null, which callers must test. The pointer leads into the
// constant table and stays valid.
const PduLayout* FindLayout(uint32_t commandId) {
  for (const auto& l : kLayouts)
    if (l.commandId == commandId) return &l;
  return nullptr;
}

// An exact match on the tag; one outside the table, such as 0x1400, gives null, so its type and
// length limits are unknown to the engine.
const TlvDef* FindTlv(uint16_t tag) {
  for (const auto& t : kTlvs)
    if (t.tag == tag) return &t;
  return nullptr;
}

// Case does not matter but the spelling does: "Source_Port" finds 0x020A, while "source port"
// gives null. The name itself must not be null, as strcasecmp reads it.
const TlvDef* FindTlvByName(const char* name) {
  for (const auto& t : kTlvs)
    if (strcasecmp(t.name, name) == 0) return &t;
  return nullptr;
}

}  // namespace plomet
