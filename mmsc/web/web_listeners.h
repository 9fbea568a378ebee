// web_listeners: the MMS service centre's three web listeners and the
// threads of their connections, on the shared listener frame
// (core/server_frame.h) and request loop (http_serve.h).
//
// Contract:
//  - ThreadListenForConnections: [MMSC] WebPort (empty, 0 or anything that
//    is no port 1-65535 gives 8080; a bad value is debug-logged once),
//    re-read after every wait of at most 15 s. Listening: status byte 1 =
//    1, byte 2 = 0, CurrentWebPort = the port. A port that cannot be had:
//    byte 1 = 0, byte 2 = 1, "<banner> service unable to allocate web port
//    %u." to the event log (once a day, marker MMSCSOCKET.ERR) and, on the
//    first failure of the run, to the debug log with the dynamic listener
//    started; tried again every 5 s.
//  - ThreadListenForSSLConnections: [MMSC] WebPortSSL (empty or 0: none,
//    re-read every 5 s); a port that cannot be had sets byte 2 and raises
//    the same event (marker MMSCSSLSOCKET.ERR). Every connection's TLS
//    hand-shake runs on its own connection thread, bounded by the TLS
//    library's hand-shake time-out (30 s); a failed one closes the socket
//    and ends the thread.
//  - ThreadListenForConnectionsDynamic: a port of the system's choosing on
//    the same address, written to [MMSC] WebPortDynamic of MMSC.INI (a
//    failed write is debug-logged and leaves the key unpublished);
//    CurrentWebPort names it while the web port does not listen. It ends
//    at once when no socket can be made.
//  - Connection threads of all three count against [MMSC] MaxWebThreads
//    (default 500, read at every accept): at the cap no listener accepts,
//    so new connections wait in the sockets' backlog.
//  - InternalProcessConnection(sock, session): on the calling thread: the
//    MMSCIPRestrict check (403 page, nothing read), then requests until the
//    loop ends (EnableKeepAlive, HTTP/1.1, "Connection: close"; 180 s idle
//    limit of ProcessRead), then the socket is closed gracefully.
//  - ShutWebListeners (main, after ShutdownFlag): ends the listeners' waits
//    and the connections' reads; each thread closes its own socket.
#pragma once
#include <cstdint>

#include "platform/sarvek/sarvek.h"

namespace mmsc {

void ThreadListenForConnections();
void ThreadListenForSSLConnections();
void ThreadListenForConnectionsDynamic();
void InternalProcessConnection(int sock, SSLSession session);
void ShutWebListeners();

// A port key of [MMSC] as the listeners read it: empty or 0 gives
// fallback, and so does a value that is no port 1-65535 (with the debug
// line "Invalid <key> "<value>" in MMSC.INI, using <fallback>" once per
// value).
uint16_t ReadWebPortKey(const char* key, uint16_t fallback);

// Connection threads running or starting now (tests, benchmarks).
unsigned WebConnectionThreadCount();

}  // namespace mmsc
