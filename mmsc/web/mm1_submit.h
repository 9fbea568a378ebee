// mm1_submit: the submission of an m-send-req (and of a rebuilt forward)
// posted on the MMS PDU route: the EAIF headers, the PDU header walk, the
// recipient checks, the size, quota, pre-authorisation and blocked-content
// rules, the message id and DeliverMMSMessage, and the answer.
//
// Contract:
//  - CollectPDURecipients(s, pdu, size): the header walk up to Content-Type
//    or the end: To and Cc (text or encoded string; split at ',' and ';',
//    trailing blanks removed) as "TO: " / "CC: " entries ("D-TO: " /
//    "D-CC: " once EAIF recipients were given), Bcc as "BCC: " (skipped
//    then); From in the value-length form with the address-present token
//    sets the sender (converted from its charset to UTF-8, or the bare
//    address of a plain text; at most 100 characters) for the local system
//    and service providers when no EAIF sender was given. Never reads past
//    size; at most kMMSRecipientsMax entries; each entry takes the room its
//    text needs.
//  - ValidateRecipients(s, settings): every entry but display-only ones is
//    tested on its address (after the prefix and blanks, at most 500
//    characters, cut at "/TYPE="): without '@' a phone number (or any text
//    with AllowAlphaRecip) no longer than PhoneNumberMaxLength (0: any);
//    with '@' no second '@'. Invalid entries are removed, the order kept.
//    Unless the local system submits, each entry loses everything from
//    "/TYPE=" on, so outside submitters cannot choose a route. Returns the
//    entries left.
//  - SubmitMMSMessage(s, req, pdu, size, tid): steps from the EAIF headers
//    on, for a request that is identified and has no status; answers on the
//    request's socket (EAIF lines for a service provider on the EAIF path,
//    else an m-send-conf, m-forward-conf for a forward).
//  - AnswerMMSRequest(s, req, tid, status, text): the m-send-conf (or
//    m-forward-conf) with that status and text.
//  - Runs on the connection's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/web_routes.h"
#include "mmsc/web/mm1_identify.h"

namespace mmsc {

inline constexpr size_t kMMSSenderMax = 100;

void CollectPDURecipients(MMSRequestState& s, const uint8_t* pdu, size_t size);
size_t ValidateRecipients(MMSRequestState& s, const MMSCSettings& settings);
void SubmitMMSMessage(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size,
                      const std::vector<uint8_t>& tid);
void AnswerMMSRequest(const MMSRequestState& s, const WebRequest& req, const std::vector<uint8_t>& tid,
                      uint8_t status, const std::string& text, const std::string& messageId = std::string());
// The answer of a request that is not identified or has a status set
// before submission (EAIF: 499 Rejected for a service provider).
void AnswerRefusedRequest(const MMSRequestState& s, const WebRequest& req, const std::vector<uint8_t>& tid);
// Whether answers go as EAIF status lines.
inline bool AnswersAsEAIF(const MMSRequestState& s) { return s.vasp && s.path == MMSPathKind::kEAIF; }
// The text of a Value-length field at p: the encoded string's text, or a
// plain text (to its NUL or end). Nothing for other forms.
bool ReadAddressText(const uint8_t* p, const uint8_t* end, std::string& text, unsigned* charset = nullptr);

}  // namespace mmsc
