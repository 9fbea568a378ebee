// web_handlers_pending: stand-ins for the handlers whose pages are not
// built yet. Each answers an empty "404 Not Found". A module that brings a
// real handler removes its stand-in from this file.
#include <strings.h>

#include <cstdio>
#include <string>

#include "gateway/web/web_handlers.h"

namespace gw {

namespace {

void SendEmpty404(int sock, SSLSession session, bool http11, bool keepAlive) {
  std::string reply = std::string(http11 ? "HTTP/1.1" : "HTTP/1.0") + " 404 Not Found\r\n" +
                      (keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n") +
                      "Content-Length: 0\r\n\r\n";
  SendData(sock, session, reply.data(), reply.size());
}

bool IsHTTP11(const char* request) {
  const char* p = request;
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  while (*p && static_cast<unsigned char>(*p) > 0x20) ++p;
  while (*p == ' ') ++p;
  return strncasecmp(p, "HTTP/1.1", 8) == 0;
}

}  // namespace

void ProcessAdminRequest(int sock, SSLSession session, char* request, size_t, size_t) {
  SendEmpty404(sock, session, IsHTTP11(request), false);
}

void ProcessProvisionRequest(int sock, SSLSession session, char* request, size_t, size_t) {
  SendEmpty404(sock, session, IsHTTP11(request), false);
}

void ProcessInboxRequest(const char*, int sock, SSLSession session, char* request, size_t, size_t) {
  SendEmpty404(sock, session, IsHTTP11(request), false);
}

void ProcessPHPRequest(int sock, SSLSession session, char*, size_t, size_t, int http11, int keepAlive) {
  SendEmpty404(sock, session, http11, keepAlive);
}

void ParsePushRequest(WebRequestContext& ctx) { SendWebNotFound(ctx); }

}  // namespace gw
