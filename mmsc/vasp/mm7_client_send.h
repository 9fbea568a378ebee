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
#include <optional>
#include <string>

#include "mmsc/vasp/mm7_client.h"
#include "mmsc/vasp/route_http.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

// The request inputs of a batch: the per-request keys and
// [AdditionalSettings] read now, the centre's switches, a fresh
// transaction id and boundary, the time now.
MM7RequestInput MM7RequestInputFor(const RouteThreadState& thread, const RouteBatch& batch);

// The steps the MM7 row shares with the older dialects:
//  - EndUnbuiltMM7Batch: a request that was not built ends the batch
//    (report dropped, message refused, decoding failure) and says so;
//    else the batch gets the request's byte count.
//  - PostMM7Batch: sends the request on the user's row; socket, connect,
//    TLS and login failures end in a connection failure (a TLS failure in
//    a temporary one when asked), time-outs and unknown statuses in a
//    temporary failure (nothing returned); a 2xx reply sets both counts
//    to 0 and is returned.
//  - EndMM7BatchByReply: the outcome of a read reply (a retry code rests
//    the route when asked, else the message waits).
bool EndUnbuiltMM7Batch(RouteThreadState& thread, RouteBatch& batch, const MM7Request& req);
std::optional<RouteHTTPResult> PostMM7Batch(RouteThreadState& thread, RouteBatch& batch, const MM7Request& req,
                                            RouteHTTPUser user, const std::string& extraHeader,
                                            bool tlsFailureIsTemporary = false);
void EndMM7BatchByReply(RouteThreadState& thread, RouteBatch& batch, const MM7ReplyOutcome& reply,
                        bool retryRestsRoute);

void SendMM7Batch(RouteThreadState& thread, RouteBatch& batch);

}  // namespace mmsc
