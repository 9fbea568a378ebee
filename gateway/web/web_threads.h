// web_threads: what main and the HTTP client see of the web server's
// listeners (the listeners themselves live in gateway/web).
//
// Contract:
//  - ThreadListenForConnections / ThreadListenForSSLConnections are thread
//    procedures: main runs them with StartWorkerThread under the names
//    kWebListenerThreadName / kSSLWebListenerThreadName. They keep their
//    listening sockets in RunState.WebSocket / RunState.SSLWebSocket (-1
//    while closed) and set status bytes 1 (listening) and 2 (a port could
//    not be had).
//  - CurrentWebPort / CurrentWebPortSSL: the ports as last read by the
//    listeners (0 for the HTTPS port = none).
//  - LogWebListenerPorts writes the start-up debug lines of the open
//    listening sockets and returns the "  Using web port %u." and
//    "  Using web SSL port %u." suffixes of the service-started text.
//  - WaitForWebListener (main, right after starting the plain listener):
//    waits for the listener's first attempt at its port; true when it
//    listens, false when the port could not be had or nothing was heard
//    within timeoutMs. WebListenerError then tells why.
//  - An invalid WebPort (not a number, or outside 1-65535) is logged under
//    the listener's tag and the default 8800 is used.
//  - CloseWebListeners (main, after setting ShutdownFlag) wakes both
//    listeners so they close their sockets and end, and wakes every pooled
//    connection thread that waits for work.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace gw {

inline constexpr const char* kWebListenerThreadName = "ThreadListenForConnections";
inline constexpr const char* kSSLWebListenerThreadName = "ThreadLsitenForSSLConnections";

void ThreadListenForConnections();
void ThreadListenForSSLConnections();

extern std::atomic<uint16_t> CurrentWebPort;
extern std::atomic<uint16_t> CurrentWebPortSSL;

std::string LogWebListenerPorts();
bool WaitForWebListener(unsigned timeoutMs = 10000);
// The system's error (errno) of the plain listener's last failed bind or
// listen; 0 when none failed.
int WebListenerError();
void CloseWebListeners();

}  // namespace gw
