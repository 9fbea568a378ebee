// wtp_initiator: the initiator side of WTP transactions on a connected UDP
// socket: class 2 (Invoke, segmented when long, then the Result,
// re-assembled from its segments, acknowledged) and class 0 (one Invoke,
// no answer).
//
// Contract:
//  - RunWTPTransaction sends the Invoke with the given TID (bit 15 clear)
//    and waits for the Result whose TID is that TID with bit 15 set;
//    datagrams with other TIDs or that do not parse are passed over. Data
//    longer than segmentSize goes as an Invoke and Segmented Invokes in
//    groups of groupSize packets, the next group once the responder has
//    acknowledged the last (an Ack naming its last PSN); packets it asks
//    for with a Nack go again. Data needing more than maxSegments packets
//    is Refused without sending anything. The packets in flight are sent
//    again (RID set) every retryMs until an answer comes,
//    at most maxRetransmits times (after the responder's hold-on Ack it
//    waits for the result up to totalMs); a segmented Result is re-assembled,
//    each group acknowledged with its last PSN, gaps asked for again with
//    a Nack (at most maxRetransmits times in a row without progress).
//  - Outcomes: Done (data: the whole result), NoReply (nothing within the
//    retransmissions or totalMs in all; when the responder had answered,
//    it is sent an Abort), Aborted (the responder aborted),
//    Refused (the result broke the limits or the protocol: more than
//    maxBytes, a PSN at or past maxSegments or past the last packet, a
//    segment repeated with other data, a second last packet; an Abort is
//    sent to the responder then).
//  - TID verification asked by the responder (an Ack with Tve) is
//    answered with Tok.
//  - Blocks the calling thread up to totalMs, or until the socket is shut
//    down both ways (another thread may do that to end the wait: NoReply);
//    touches only sock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

struct WTPLimits {
  int retryMs = 3000;
  int maxRetransmits = 4;
  int totalMs = 120000;
  size_t maxBytes = 2 * 1024 * 1024;
  unsigned maxSegments = 256;  // both ways: a PSN is one octet
  size_t segmentSize = 1400;   // an Invoke packet's data: within one Ethernet frame
  size_t groupSize = 10;       // Invoke packets sent before waiting for an Ack
};

enum class WTPOutcome { Done, NoReply, Aborted, Refused };

struct WTPResult {
  WTPOutcome outcome = WTPOutcome::NoReply;
  std::vector<uint8_t> data;
};

WTPResult RunWTPTransaction(int sock, uint16_t tid, bool tidNew, const std::vector<uint8_t>& invokeData,
                            const WTPLimits& limits);
bool SendWTPClass0(int sock, uint16_t tid, const std::vector<uint8_t>& invokeData);

}  // namespace core
