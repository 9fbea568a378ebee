// mmssms_server: the small web server of an SMS route, where recipients
// whose phones cannot take MMS open their message's web view with the
// four-digit code their text message gave them. HTTP/1.0, one request per
// connection, no TLS; it serves the code entry page (LOGIN.HTM, LOGIN.WML
// in WML mode), the message page a code names, its content files (adapted
// to the handset with ConvertImages) and plain files of the MMSSMS data
// folder (GetMMSSMSDataDirectory).
//
// Contract:
//  - ServeSMSRoute(thread) is the SMS route kind's serve step: the route
//    thread has bound thread.listenSocket on thread.listenPort; a listener
//    thread of its own ("ThreadListenForConnectionsMMSSMS") serves it
//    until listenPort moves (the route thread sets 0 to end it; noticed
//    within kMMSSMSListenerWaitMs), the socket fails or shutdown, then
//    closes it and sets listenSocket to -1 as its last touch of the
//    thread's state. True when the listener runs; false when it cannot be
//    started (the socket is then left to the route thread, untouched).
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
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>

namespace mmsc {

inline constexpr unsigned kMaxMMSSMSConnectionThreads = 100;
inline constexpr int kMMSSMSListenerWaitMs = 1000;

struct RouteThreadState;

bool ServeSMSRoute(RouteThreadState& thread);
void ThreadProcessConnectionMMSSMS(int sock);
void ServeMMSSMSRequest(int sock, char* request, const std::string& peer);

}  // namespace mmsc
