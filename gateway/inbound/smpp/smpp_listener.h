// smpp_listener: the SMPP server's two listeners (plain on [KORVEL]
// SMPPPort, TLS on SMPPPortSSL), one thread per accepted client, and what
// main starts, logs and closes of them.
//
// Contract:
//  - StartSMPPServer (main, once, after Plomet is bound and set up):
//    registers SMPPServerReceiveMessageCallback and, when the engine offers
//    it, SMPPServerActivityCallback; starts ThreadListenForSMPPConnections,
//    and ThreadListenForSSLSMPPConnections when TLS is available and the
//    web server's certificate exists (else the debug line "SSL SMPP server
//    not started: no server certificate"). Nothing when Plomet is not
//    bound.
//  - Both listeners run the shared listener frame (core/
//    server_frame.h); their session threads are one BoundedThreads.
//  - A listener reads its port key (0, empty, not a number or above 65535:
//    no listener, tried again every 5 s), binds GetListenIPAddress() with
//    a backlog of 100 and keeps its socket in RunState.SMPPSocket /
//    SSLSMPPSocket (-1 while closed). Listening sets status byte 3; a port
//    it cannot have sets byte 4 and raises the once-a-day error event
//    (SMPPSOCKET.ERR / SSLSMPPSOCKET.ERR), tried again every 5 s. After
//    every 15 s wait or accept it re-reads the key and moves to a changed
//    port ("Closing SMPP port %u, opening SMPP port %u").
//  - Unbound connections take no thread: an accepted client waits in its
//    listener's room (server_frame.h) until its first PDU is all in (plain;
//    its length is in its first four octets) or its first bytes arrive
//    (TLS). Each listener keeps at most [KORVEL]
//    SMPPServerMaxUnboundConnections (default 500) waiting: one more closes
//    the oldest ("Closing connection from %s: too many connections without
//    a bind"). A client that has not bound within [KORVEL]
//    SMPPServerBindTimeout seconds (default 10) of its accept is closed,
//    waiting ("Closing connection from %s: no bind in time") or on its
//    thread (the bind wait ends then). Both keys are read at each accept.
//  - A ready client's bind is checked (TLS handshake first) on one of its
//    listener's login threads (server_frame.h LoginWorkers): at most 16,
//    each taking one client after another, so a flood of binds reuses a
//    few threads; more ready clients wait in the room, within their bind
//    time, for one to be free. A refused bind never gets a thread of its
//    own. A failed handshake is logged and closed, the listener
//    unaffected.
//  - An admitted bind goes on to a session thread of its own. Session
//    threads, plain and TLS together, are bounded by [KORVEL]
//    SMPPServerMaxConnections (default 1000, read when the server starts):
//    past it the bind is refused ("SMPP login refused for %s from %s: all
//    SMPP connection threads busy").
//  - SMPPServerActivityCallback(sock, closing): closing marks the socket's
//    activity entry closing, else refreshes it; unknown sockets are
//    ignored. Any thread.
//  - LogSMPPListenerPorts writes "SMPP server started on port number %u" /
//    "SSL SMPP server started on port number %u" for the open sockets and
//    returns "  Using SMPP port %u." / "  Using SMPP SSL port %u.".
//  - CloseSMPPListeners (main, after ShutdownFlag) shuts both listening
//    sockets and every client socket, which ends the listeners' waits and
//    every session's (bind wait, handshake, yield); each thread then closes
//    its own socket.
#pragma once
#include <string>

namespace gw {

void StartSMPPServer();
void ThreadListenForSMPPConnections();
void ThreadListenForSSLSMPPConnections();
void SMPPServerActivityCallback(int sock, int closing);
std::string LogSMPPListenerPorts();
void CloseSMPPListeners();

}  // namespace gw
