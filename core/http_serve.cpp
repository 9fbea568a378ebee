// http_serve: see http_serve.h.
#include "core/http_serve.h"

#include <strings.h>

#include <cstring>

#include "core/http_message.h"
#include "core/process_frame.h"
#include "platform/sarvek/bind.h"

namespace core {
namespace {

// Past the method and the blanks after it.
const char* SkipMethod(const char* request) {
  const char* p = request;
  while (static_cast<unsigned char>(*p) > 0x20) ++p;
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

// Each skip loop stops at any byte of 0x20 or below, the closing NUL included, so a request line
// with no third word leaves p on a CR or NUL and the answer is false.
bool IsHTTP11RequestLine(const char* request) {
  const char* p = SkipMethod(request);
  while (static_cast<unsigned char>(*p) > 0x20) ++p;
  while (*p == ' ') ++p;
  return strncasecmp(p, "HTTP/1.1", 8) == 0;
}

bool RequestKeepsAlive(const char* request, bool enabled) {
  if (!enabled || !IsHTTP11RequestLine(request)) return false;
  char connection[1025];
  // A missing header leaves an empty value, which does not begin "close", so HTTP/1.1 connections
  // persist by default.
  GetHeaderValue(request, "Connection:", connection, sizeof connection);
  // A value that begins "close" (any case) ends the connection.
  return strncasecmp(connection, "close", 5) != 0;
}

void RequestTarget(const char* request, char* target, size_t size) {
  if (!size) return;
  const char* p = SkipMethod(request);
  size_t n = 0;
  while (n + 1 < size && static_cast<unsigned char>(p[n]) > 0x20) ++n;
  std::memcpy(target, p, n);
  target[n] = '\0';
}

int SendHTTPReply(const HTTPExchange& ex, const char* status, const char* contentType, const std::string& extraHeaders,
                  const std::string& body) {
  std::string reply = std::string(HTTPVersionText(ex.http11)) + " " + status + "\r\n" + ConnectionHeaderLine(ex.keepAlive);
  if (contentType && *contentType) reply += std::string("Content-Type: ") + contentType + "\r\n";
  reply += extraHeaders;
  // This line is appended straight after extraHeaders, so a last extra header without its CR LF
  // would run into it.
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return SendData(ex.socket, ex.session, reply.data(), reply.size());
}

void ServeHTTPConnection(int sock, SSLSession session, const std::function<bool()>& keepAliveEnabled,
                         const std::function<void(HTTPExchange&)>& serve) {
  HTTPExchange ex;
  ex.socket = sock;
  ex.session = session;
  ex.keepAlive = true;
  while (ex.keepAlive && !ShutdownFlag && ProcessRead(sock, session, ex.request)) {
    ex.http11 = IsHTTP11RequestLine(ex.request.data);
    // Decided before serve runs, because SendHTTPReply writes the Connection line from this flag.
    // A serve that clears keepAlive must do so before replying, or the client is told the
    // connection stays open.
    ex.keepAlive = RequestKeepsAlive(ex.request.data, keepAliveEnabled());
    RequestTarget(ex.request.data, ex.target, sizeof ex.target);
    serve(ex);
  }
  // The session is freed while its socket is still open.
  if (session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(session);
  CloseSocketGracefully(sock);
}

}  // namespace core
