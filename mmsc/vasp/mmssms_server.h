// mmssms_server: the small web server of an SMS route, where recipients
// whose phones cannot take MMS open their message's web view with the
// four-digit code their text message gave them. HTTP/1.0, one request per
// connection, no TLS; it serves the code entry page (LOGIN.HTM, LOGIN.WML
// in WML mode), the message page a code names, its content files (adapted
// to the handset with ConvertImages) and plain files of the MMSSMS data
// folder (GetMMSSMSDataDirectory).
//
// Contract:
//  - RunMMSSMSRoute(route) is the SMS route thread's work: reads [MMSSMS]
//    ServerPort of the route's VASP.INI (0, missing or no port: returns at
//    once), binds it on GetListenIPAddress (debug lines under
//    "ThreadProcessVASPQ": "Error opening socket", "Error %lu from socket
//    bind/listen"; returns), starts ThreadListenForConnectionsMMSSMS on it,
//    then every kMMSSMSRouteCheckMs reads Protocol and ServerPort again
//    and returns once Protocol is no longer "SMS" (any case) or the port
//    changed, or at shutdown; the listener is stopped and has ended (the
//    port is free again) before it returns.
//  - The listener runs on the shared listener frame (server_frame.h); each
//    accepted socket gets a connection thread, at most
//    kMaxMMSSMSConnectionThreads at once over all SMS routes: past that
//    the listener leaves new connections in the socket's backlog.
//  - ServeMMSSMSRequest(sock, request, peer): answers one complete request
//    (see mmssms_request.h for the rules) on sock; never closes it. Wrong
//    codes are counted and held (mmssms_code_limit.h). Debug lines under
//    "ThreadProcessConnectionMMSSMS"; a retrieved message page writes
//    the "MMSRETRIEVE" line of the MMSC log and its retrieval record.
//  - ThreadProcessConnectionMMSSMS(sock): reads one request (ProcessRead,
//    180 s of silence ends it), serves it, closes the socket gracefully.
//  - Any thread may call; the listener state of one route belongs to its
//    route thread.
#pragma once
#include <cstdint>
#include <string>

namespace mmsc {

inline constexpr unsigned kMaxMMSSMSConnectionThreads = 100;
inline constexpr unsigned kMMSSMSRouteCheckMs = 31000;

void RunMMSSMSRoute(const std::string& route);
void ThreadProcessConnectionMMSSMS(int sock);
void ServeMMSSMSRequest(int sock, char* request, const std::string& peer);

// Tests: how often RunMMSSMSRoute reads the route's settings again.
void SetMMSSMSRouteCheckMsForTests(unsigned ms);

}  // namespace mmsc
