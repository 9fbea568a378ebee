// mm7_server: ProcessMM7Request, the MM7 entry of the MMS centre: service
// providers and peer centres post SubmitReq and DeliverReq (SOAP with the
// message attached as multipart/related), DeliveryReportReq and
// ReadReplyReq (text/xml), the 5.3.0 lower-case and MultiMedia dialects
// and the PAP push form to /mm7 on the centre's web ports.
//
// Contract:
//  - ProcessMM7Request(request) is the web route table's handler of /mm7
//    (installed by main): it answers the request on its connection and
//    returns; the socket stays open (request.keepAlive says whether the
//    loop goes on). Runs on the web connection thread; any number at once.
//  - Order: TLS when [MMSC] MM7SSLRequired is a yes value (else 403 "SSL/TLS
//    is required for MM7 connections"); credentials from "Authorization:
//    Basic", else from the path /mm7/<account>=<password> (accepted as
//    peers rely on it; the debug log masks it); the login
//    (mmsc/core/vasp_login.h: 401 "Auth Required", 403 for a client
//    address the account does not allow); then the request.
//  - A message goes to DeliverMMSMessage as "VASP:<account>" only when
//    every step allowed it (recipients, size limit, routing, quota,
//    pre-authorisation); the answer is sent after the message is stored.
//    Any refusal is answered in the request's dialect with the error text
//    (mm7_response.h) and nothing is delivered.
//  - A report's MessageID is mapped to the local id through Tobrin's
//    message-id store, else the MM7 tracking index; an id found in
//    neither is used only when it has the local form, else refused.
//  - Recipients lose any "/TYPE=" suffix before routing (mm7_xml.h,
//    MM7RecipientAddress); PAP addresses lose a "WAPPUSH=" prefix too.
//  - Debug lines under "ProcessMM7Request" (recipients under "mm7 Recip")
//    only when the debug log is wanted; no password is ever written.
#pragma once
#include "mmsc/core/web_routes.h"

namespace mmsc {

void ProcessMM7Request(WebRequest& request);

}  // namespace mmsc
