// web_connection: one connection of the gateway's web server, from its
// first request to its close, and the reply conventions every handler of
// the HTTP interface shares.
//
// Contract:
//  - ProcessWebConnection(socket, session) reads requests one after another
//    (ProcessRead), settles version and keep-alive, applies the HTTPS
//    redirects, the client allow list and the web login, and dispatches by
//    path: /ADMIN, /PROVISION, /PHP/ (PHPEnable), 401, /INBOX, /PAP and
//    /PPG, /DLists, /AddrBook, then the send API, which hands requests
//    without recipients to the web menu. It always ends the connection:
//    the TLS session freed, the socket closed gracefully.
//  - Replies begin with the request's own version ("HTTP/1.1" only for an
//    HTTP/1.1 request) and the connection header of the keep-alive flag.
//    The connection stays open after a reply only for HTTP/1.1 requests
//    without "Connection: close", with EnableKeepAlive on, and never after
//    /ADMIN, /PROVISION or /INBOX.
//  - The debug line "Processing request %s" never shows the value of a
//    parameter whose name holds "Password" or "SECRET", ends in "-PW", or
//    is OTAPIN (MaskRequestTarget).
//  - SendWebErrorPage: the error page form of the send API and the web
//    menu: status "200 OK" to browsers (User-agent holds "Mozilla"), else
//    the given status; text/html with the no-cache lines. The body is sent
//    as given: whoever puts request text into it escapes it first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/http_io.h"
#include "core/util/string_list.h"
#include "platform/sarvek/sarvek.h"

namespace core {
struct UserState;
}  // namespace core

namespace gw {

using namespace core;

struct WebRequestContext {
  // ---- the connection
  int socket = -1;
  SSLSession session = nullptr;
  char clientAddress[16] = {0};  // dotted IPv4 text of the peer
  HTTPRequestBuffer request;     // current request; its carry-over lives on

  // ---- the current request (reset for every request)
  int http11 = 0;
  int keepAlive = 0;
  int browser = 0;
  int handled = 0;
  int post = 0;
  char userName[251] = {0};  // empty when web login is off
  char password[251] = {0};
  char forcedSender[21] = {0};
  uint8_t webOptions = 0;
  char adminFlag = 0;
  uint8_t inboxFlag = 0;
  UserState* userState = nullptr;   // of the user, or "**system**", or none
  char target[1025] = {0};          // up to the first blank or control character
  std::string requestLog;           // written to the debug log when non-empty
  StringList* submitted = nullptr;  // one entry per queued message
  char continueURL[1025] = {0};

  WebRequestContext() = default;
  WebRequestContext(const WebRequestContext&) = delete;
  WebRequestContext& operator=(const WebRequestContext&) = delete;
  ~WebRequestContext() { StringListFree(submitted); }

  const char* VersionText() const { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }
  const char* ConnectionHeader() const { return keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n"; }
};

inline constexpr const char* kNoCacheLines = "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache";

// One connection between requests, as the listener, the connection
// watcher and the connection threads hand it on (one owner at a time).
struct WebConnection {
  WebRequestContext ctx;
  uint64_t waitSince = 0;    // the wait for the next request began (monotonic ms)
  uint64_t firstByteMs = 0;  // first byte of that request seen; 0 = none yet
  bool readsLong = false;    // its reader may wait for more bytes
  bool cutShort = false;     // the peer closed before its request was whole
  int receiveTimeoutMs = 0;  // SO_RCVTIMEO set on the socket; 0 none
};

// Serves a connection on the calling thread until it ends (TLS connections,
// and sockets handed to a connection thread from outside the watcher).
void ProcessWebConnection(int sock, SSLSession session);

// The pieces of ProcessWebConnection for connections that move between
// threads. OpenWebConnection takes the peer address and logs the
// connection. ServeWebRequest serves the request in ctx.request and frees
// its data.
// ReleaseWebConnection frees the TLS session and the buffers, logs the
// end and returns the socket, which the caller closes.
std::unique_ptr<WebConnection> OpenWebConnection(int sock, SSLSession session);
void ServeWebRequest(WebRequestContext& ctx);
int ReleaseWebConnection(std::unique_ptr<WebConnection> c);

// Sends header block and body on the context's socket or session.
void SendWebReply(WebRequestContext& ctx, const std::string& headerBlock, const std::string& body);
// Sets the handled flag.
void SendWebErrorPage(WebRequestContext& ctx, const char* status, const std::string& body);
// An empty "404 Not Found"; sets the handled flag.
void SendWebNotFound(WebRequestContext& ctx);

// The request target for the debug log, secret parameter values masked.
std::string MaskRequestTarget(const char* target);

// Header-block composition (block of blockSize bytes, NUL-terminated).
void AppendHeaderLine(char* block, const char* line, size_t blockSize);
int AddHeaderLineIfMissing(char* block, const char* line, size_t blockSize);

}  // namespace gw
