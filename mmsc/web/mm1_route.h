// mm1_route: the MMS PDU route of the centre's web server (MM1 from phones,
// EAIF from service providers, the gateway's local-system posts): the
// version an answer takes, the dispatch by message type, the option checks
// of submissions and forwards, and the answers to every other type.
//
// Contract:
//  - ProcessMMSPduRequest(req): the handler of WebRoute::kMMSPdu. The body
//    (after req.headerLength) holds an X-Mms-Message-Type field (the
//    dispatch decided so). m-send-req and m-forward-req are submitted
//    (mm1_submit.h; a forward is rebuilt first, mm1_reports.h);
//    m-notifyresp-ind and m-acknowledge-ind get the empty "200 OK"; read
//    reports and EAIF delivery reports are delivered and answered with the
//    empty "200 OK"; MMBox requests get their confirmation with
//    "Mbox transactions not supported"; every other type an m-send-conf
//    with Error-unsupported-message (0x88). Keep-alive stays as the
//    request set it. Never reads outside the request.
//  - PduTypeRow: one line per message type: what the route does with it
//    and its debug line (the table in the .cpp).
//  - Runs on the connection's thread; any number of connections at once.
#pragma once
#include "mmsc/core/web_routes.h"

namespace mmsc {

void ProcessMMSPduRequest(WebRequest& req);

}  // namespace mmsc
