// mm1_reports: the PDUs a phone or service provider posts besides a
// submission: read reports, EAIF delivery reports and forward requests.
//
// Contract:
//  - HandleReadReport(s, req, pdu, size): an m-read-rec-ind: identified as
//    a submission is; the report's To is its only recipient (format-corrupt
//    without To, From, Message-ID or version); the Message-ID of a message
//    stored here with a recorded OriginalMessageID becomes that id; the
//    report (rebuilt in at most 2048 octets) is routed, pre-authorised
//    ("MMSReadReport") and handed to DeliverMMSMessage. Always answered
//    with the empty "200 OK".
//  - HandleEAIFDeliveryReport(s, req, pdu, size): an m-delivery-ind on the
//    EAIF path: service-provider rules only; the provider's Message-ID is
//    turned into the local id (Tobrin's remote ids, else the message-id
//    tracking index), whose recorded sender becomes the only recipient;
//    To, Date and X-Mms-Status are required. The PDU goes to
//    DeliverMMSMessage as it came. Always the empty "200 OK".
//  - RebuildForward(s, fwd, size, out): the m-send-req a forward request
//    becomes, from the message stored here that its Content-Location
//    names. Only this centre's own retrieval URLs count (host [MMSC]
//    HostName or IPAddress, long "yyyymmdd/hh/XXXXXXXX.MMS" or compact
//    form), and only when the forwarder (an MMSC user) is one of that
//    message's recipients; nothing is fetched from the network. Anything
//    else sets Error-permanent-message-not-found (0xE4). The new PDU: 0x8C
//    0x80, the forward's transaction id (or "nil"), 0x8D version, From
//    with the insert-address token, the forward's To/Cc/Bcc fields, the
//    stored message's Message-Class, Priority, Subject and earlier
//    Previously-Sent-By/-Date fields, then (below 100 of them) a new
//    Previously-Sent-By with the stored From and the forward's number
//    (earlier ones + 1) and a Previously-Sent-Date of now, then the stored
//    message from its Content-Type on. False with s.status set when it
//    cannot be built.
//  - StoredMessageIdOfURL(url): the local id a retrieval URL of this
//    centre names, or empty.
//  - Runs on the connection's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/web_routes.h"
#include "mmsc/web/mm1_identify.h"

namespace mmsc {

inline constexpr size_t kReportBufferSize = 2048;
inline constexpr unsigned kMaxPreviouslySentBy = 100;

void HandleReadReport(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size);
void HandleEAIFDeliveryReport(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size);
bool RebuildForward(MMSRequestState& s, const uint8_t* fwd, size_t size, std::vector<uint8_t>& out);
// The same from a stored message already read (the fuzz target's entry).
bool RebuildForwardFrom(MMSRequestState& s, const uint8_t* fwd, size_t size, const std::vector<uint8_t>& stored,
                        uint32_t now, std::vector<uint8_t>& out);
std::string StoredMessageIdOfURL(const std::string& url);

}  // namespace mmsc
