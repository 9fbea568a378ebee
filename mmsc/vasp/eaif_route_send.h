// eaif_route_send: the send step of an EAIF route (the route-kind table's
// EAIF row): one batch of a queued message, or one delivery report, posted
// as a binary MMS PDU, ending in one outcome of route_thread.h.
//
// Contract:
//  - SendEAIFBatch reads the route's per-request keys now, builds the
//    request (eaif_route.h), posts it on the thread's kept connection
//    (SendRouteHTTPRequest, the EAIF row: Basic authorization, 4xx handed
//    back) and ends in: RejectRouteRecipients("Invalid Message Format",
//    "FAILED") for a message without Content-Type; a connection failure
//    for socket, connect and TLS failures; a temporary failure for
//    time-outs and statuses other than 2xx and 4xx;
//    RejectRouteRecipients("Message Rejected by MMSC", error text) for a
//    4xx or a 2xx a message cannot be accepted on (a refused delivery
//    report is dropped with a FAILED line instead); CompleteRouteRecipients
//    (with the peer's id when it gave one) otherwise. Delivery reports are
//    logged and accounted with the kind "MMSOUT" like messages.
//  - The head, the PDU and the reply go to the debug log as hex dumps.
//  - Runs on the route's sender thread only. The thread hands it only
//    messages and, with [MMSC] RouteEAIFDeliveryReport on, m-delivery-ind.
#pragma once
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

void SendEAIFBatch(RouteThreadState& thread, RouteBatch& batch);

}  // namespace mmsc
