// mm4_route_send: the send step of an MM4 route (the route-kind table's
// MM4 row): one batch out as one mail over SMTP on the thread's kept
// connection, ending in one outcome of route_thread.h.
//
// Contract:
//  - SendMM4Batch reads the route's per-request keys now, builds the mail
//    (mm4_route.h) and sends it: on a kept connection that is still alive
//    ("Re-using keep-alive connection"), else on a new one (bound to
//    [MMSC] IPAddress): the greeting (300 s), "EHLO" (HELO when EHLO is
//    refused), STARTTLS when the server offers it (the certificate and host
//    name checked unless the route's VerifyServerCertificate is off) and
//    EHLO again; with a UserName, AUTH LOGIN inside TLS only. Every other
//    reply waits 120 s at most. Commands and replies go to the debug log;
//    the two AUTH LOGIN lines only as "****".
//  - The mail text is dot-stuffed before DATA. A reply whose code begins
//    '2', '3' or '0' is accepted; one beginning '5' at MAIL FROM, RCPT TO,
//    DATA or after the text refuses the mail.
//  - Outcomes: a report of a route with DisableDeliveryReport, or one the
//    peer refuses, is dropped with a "FAILED" log line; a message without
//    Content-Type is rejected ("Invalid Message Format"); one that cannot
//    be converted is a connection failure; socket, connect, TLS failures
//    and a login the route would have to send outside TLS are connection
//    failures; other failed replies and silence are temporary failures;
//    a refused message is rejected with the server's reply as status text;
//    else the batch is complete.
//  - After a mail the kept connection hears RSET (UseKeepAlive on) or
//    QUIT; a failed attempt or reply there closes it.
//    EndMM4IdleConnection says QUIT on an idle kept connection (10 s for
//    its reply); the thread closes it afterwards.
//  - Runs on the route's sender thread only.
#pragma once
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

void SendMM4Batch(RouteThreadState& thread, RouteBatch& batch);
void EndMM4IdleConnection(RouteThreadState& thread);

}  // namespace mmsc
