// mm7_dialects_send: the send steps of the routes that speak an older MM7
// dialect (EricssonMM7, AnnyWay, LogicaCMG) or post to a web script
// (PHPMultipartPost): one batch of a queued message out as one request on
// a new connection ("Connection: close", Basic authorization), ending in
// one outcome of route_thread.h.
//
// Contract:
//  - Reports are not carried: DropRouteReport.
//  - A message without Content-Type: RejectRouteRecipients("Invalid
//    Message Format", "FAILED"); one that cannot be converted: a
//    connection failure ("MM7 - error decoding message").
//  - Socket, connect and TLS failures are connection failures, time-outs
//    and unknown statuses temporary failures (the PHP post counts a TLS
//    failure as temporary too).
//  - A 2xx reply is read by the dialect's rules (mm7_dialects.h):
//    accepted: CompleteRouteRecipients with the peer's id; 3003: MaxRecips=1
//    written to VASP.INI and a temporary failure; a retry code: a
//    temporary failure, for EricssonMM7 a connection failure (the route
//    rests); refused: RejectRouteRecipients with the peer's status text
//    (LogicaCMG without an id: "Failed", "FAILED"). The PHP post takes
//    any 2xx as delivered.
//  - The batch gets the subject, the delivery-report flag and the
//    request's byte count for the outcome's reports and log lines.
//  - Runs on the route's sender thread only.
#pragma once
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

void SendEricssonMM7Batch(RouteThreadState& thread, RouteBatch& batch);
void SendAnnyWayBatch(RouteThreadState& thread, RouteBatch& batch);
void SendLogicaCMGBatch(RouteThreadState& thread, RouteBatch& batch);
void SendPHPPostBatch(RouteThreadState& thread, RouteBatch& batch);

}  // namespace mmsc
