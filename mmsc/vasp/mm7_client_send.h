// mm7_client_send: the send step of a 3GPP MM7 route (the route-kind
// table's MM7 row): one batch of a queued message or report out as one MM7
// request, ending in one outcome of route_thread.h.
//
// Contract:
//  - SendMM7Batch reads the route's per-request keys and [AdditionalSettings]
//    now, builds the request (mm7_client.h), sends it on the thread's kept
//    connection (SendRouteHTTPRequest, the 3GPP MM7 row) and ends in:
//    DropRouteReport for a report the route does not carry;
//    RejectRouteRecipients("Invalid Message Format", "FAILED") for a
//    message without Content-Type; a connection failure for a message
//    that cannot be converted, and for socket, connect, TLS and login
//    failures; a temporary failure for time-outs, unknown statuses, 3003
//    (after writing MaxRecips=1 into VASP.INI) and retry codes;
//    CompleteRouteRecipients on acceptance (with the peer's id when it
//    gave one); RejectRouteRecipients with the peer's StatusText and the
//    error text on a refusal.
//  - The batch gets the subject, application ids, delivery-report flag and
//    the request's byte count for the outcome's reports and log lines;
//    report log lines name the recipient before the sender.
//  - Runs on the route's sender thread only.
#pragma once
#include "mmsc/vasp/mm7_client.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

// The request inputs of a batch: the per-request keys and
// [AdditionalSettings] read now, the centre's switches, a fresh
// transaction id and boundary, the time now.
MM7RequestInput MM7RequestInputFor(const RouteThreadState& thread, const RouteBatch& batch);

void SendMM7Batch(RouteThreadState& thread, RouteBatch& batch);

}  // namespace mmsc
