// http_serve: the HTTP request loop of the servers on the listener frame
// (server_frame.h): one connection read request by request with
// ProcessRead, the request line's version and the keep-alive decision, and
// the reply helpers. The gateway's web server takes the version and
// keep-alive rules from here; mmsc's web servers run the whole loop.
//
// Contract:
//  - IsHTTP11RequestLine: the third word of the request line (after the
//    method and the target, blanks between) begins "HTTP/1.1", ignoring
//    case.
//  - RequestKeepsAlive(request, enabled): true when keep-alive is enabled,
//    the request is HTTP/1.1 and its Connection header does not begin
//    "close" (any case).
//  - RequestTarget: the request line's second word (at most size-1 bytes).
//  - HTTPVersionText / ConnectionHeaderLine: "HTTP/1.1" or "HTTP/1.0";
//    "Connection: Keep-Alive\r\n" or "Connection: close\r\n".
//  - SendHTTPReply: status line in the request's version, the Connection
//    line, Content-Type (when given), extra header lines (each ending in
//    CR LF), Content-Length and the body, in one send; 1 when all went out.
//  - ServeHTTPConnection(sock, session, keepAliveEnabled, serve): on the
//    calling thread, reads a request, fills an HTTPExchange (version,
//    keep-alive, target; keepAliveEnabled is asked at every request, as
//    the setting may change) and calls serve, which answers it and may clear
//    keepAlive; repeats while keepAlive holds, no shutdown is set and a
//    request arrives. It then frees the TLS session (when given) and
//    closes the socket gracefully. serve must not close either.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "core/http_io.h"

namespace core {

bool IsHTTP11RequestLine(const char* request);
bool RequestKeepsAlive(const char* request, bool enabled);
void RequestTarget(const char* request, char* target, size_t size);

inline const char* HTTPVersionText(bool http11) { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }
inline const char* ConnectionHeaderLine(bool keepAlive) {
  return keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
}

struct HTTPExchange {
  int socket = -1;
  SSLSession session = nullptr;
  HTTPRequestBuffer request;
  bool http11 = false;
  bool keepAlive = false;
  char target[1024] = {0};
};

int SendHTTPReply(const HTTPExchange& ex, const char* status, const char* contentType, const std::string& extraHeaders,
                  const std::string& body);
void ServeHTTPConnection(int sock, SSLSession session, const std::function<bool()>& keepAliveEnabled,
                         const std::function<void(HTTPExchange&)>& serve);

}  // namespace core
