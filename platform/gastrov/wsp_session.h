// wsp_session: Gastrov's WSP calls on the caller's socket (gastrov.h has
// the entry points): a connection-mode WSP session over WTP on UDP, or,
// for a gateway address beginning "http:", plain HTTP through that
// address as a proxy on TCP.
//
// Contract:
//  - The caller owns the socket (UDP or TCP as the address says, bound to
//    any local address) and a 100-octet session buffer (of any alignment)
//    that these calls keep their state in; WSPConnect fills it, WSPRequest and
//    WSPDisconnect read it. One thread uses one session at a time.
//  - Gateway address: host or host:port (UDP, port 9201 by default);
//    "http://host[:port]" (TCP, port 80 by default).
//  - WSPConnectOn gives 1 when the session stands, 0 when the address does
//    not resolve, the socket cannot reach it, or no ConnectReply came.
//  - WSPRequestOn sends the HTTP-style request (request line, header
//    lines, empty line, body) and gives 1 with the reply as HTTP-style
//    text (status line, header lines, empty line, body) in a block made
//    with NewHeapBlock (freed with GWfree, NUL after the text), or 0 and
//    no reply when none came within the limits: 120 seconds in all, a
//    retransmission every 3 seconds and at most 4 in a row without an
//    answer, 2 MB and 256 segments. A request goes in segments of 1400
//    octets, ten to a group; one that needs more than 256 segments (its
//    WSP PDU over 358400 octets) is not sent.
//  - Transaction ids start at a number from the kernel's random source
//    for each session and count up: an off-path sender cannot guess them.
#pragma once

int WSPConnectOn(int sock, const char* wapGateway, const char* headers, void* session);
int WSPRequestOn(int sock, void* session, const void* request, unsigned length, char** reply,
                 unsigned* replyLength);
int WSPDisconnectOn(int sock, void* session);
