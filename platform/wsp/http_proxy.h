// http_proxy: one HTTP request through a proxy on the caller's TCP socket,
// the transport of Gastrov's WSP calls when the gateway address begins
// "http:".
//
// Contract:
//  - ConnectWithin connects sock to address, waiting at most ms; true when
//    connected (the socket is blocking again afterwards).
//  - ProxyExchange sends the request as it stands and reads one reply:
//    interim 1xx answers passed over, the body by Content-Length, chunked
//    (given back with a Content-Length in place of Transfer-Encoding) or up
//    to the end of the connection. When the proxy has closed the connection
//    since the last reply, a new one to proxy takes the socket's number
//    (the caller's socket stays the one to close). Nothing when sending
//    fails, the reply is malformed, the head passes 64 KB or the body
//    maxBytes, or totalMs runs out.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>

namespace core {

bool ConnectWithin(int sock, const sockaddr_in& address, int ms);
std::optional<std::string> ProxyExchange(int sock, const sockaddr_in& proxy, const char* request, size_t length,
                                         int totalMs, size_t maxBytes);

}  // namespace core
