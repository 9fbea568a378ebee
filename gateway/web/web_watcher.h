// web_watcher: one thread that keeps the plain web connections no thread
// needs to hold: those waiting for their next request and those closing
// after their last reply.
//
// Contract:
//  - StartWebWatcher starts the thread once (worker frame, name
//    "ThreadWatchWebConnections"); it ends at shutdown, closing whatever it
//    still holds. onReady runs on the watcher thread and takes ownership.
//  - WatchWebConnection: the connection waits until ProbeWebRequest says
//    its next request can be read without waiting (complete, larger than
//    the read-ahead window, or never a request: the reader answers 400),
//    then goes to onReady. A peer that closes (or shuts down its sending
//    side) before its request is whole is closed at once, without a thread
//    (debug line "Request cut short"). A connection that sends no byte for
//    180 s, or whose request has not arrived whole within
//    WebRequestTimeoutMs of its first byte, is closed (debug line "Request
//    time-out"): trickling bytes does not restart the limit.
//  - CloseWebSocketAfterPeer: the socket's sending side is shut down; it is
//    closed when the peer closes, or after 60 s.
//  - ArmReadDeadline / DisarmReadDeadline: a connection thread reading a
//    large request on its own asks for its reading side to be shut down at
//    atMs, which ends the read; ids are never 0.
//  - Without a running watcher (not started, or shut down) the hand-over
//    functions close what they are given.
//  - Any thread may call these functions.
#pragma once
#include <cstdint>
#include <memory>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

using WebReadyHandler = void (*)(std::unique_ptr<WebConnection>);

// Total time for one request's head and body, from its first byte
// ([KORVEL] WebRequestTimeout, seconds; default 60).
extern unsigned WebRequestTimeoutMs;

bool StartWebWatcher(WebReadyHandler onReady);
void WakeWebWatcher();

void WatchWebConnection(std::unique_ptr<WebConnection> c);
void CloseWebSocketAfterPeer(int sock);

uint64_t ArmReadDeadline(int sock, uint64_t atMs);
void DisarmReadDeadline(uint64_t id);

// True when the connection's next request can be read without waiting.
// Reads what has arrived (at most the window) into the carried-over bytes
// of ctx.request, where ProcessRead begins, and looks at them; notes the first
// byte of the request in c.firstByteMs, sets c.readsLong when the
// reader may still wait for bytes (a request larger than the peek window,
// or one refused for its size), and c.cutShort (answer true) when the peer
// closed with no whole request to answer.
// With waitMs > 0 the read waits up to waitMs for the first bytes (the
// socket's receive time-out is set for it, once per connection).
bool ProbeWebRequest(WebConnection& c, int waitMs = 0);

// Connections the watcher holds now (tests).
size_t WatchedWebConnections();

}  // namespace gw
