// web_routes: the route table of the MMS service centre's web server. The
// request loop (mmsc/web) decides a route for each request and calls the
// handler installed for it; handlers of any room (the pages and MM1 in
// mmsc/web, the MM7 server in mmsc/vasp) are installed by main, so no room
// includes another to be reached.
//
// Contract:
//  - WebRequest is one request on its connection's thread: the socket and
//    TLS session (every reply goes through core::SendData / SendCommand on
//    them), the whole request text (NUL-terminated, may be read and
//    rewritten in place by the request readers, never freed by a handler),
//    its header block length and whole length, the peer's dotted address,
//    the HTTP/1.1 flag and the keep-alive flag. A handler may clear
//    keepAlive; the loop then ends the connection after the reply.
//  - InstallWebHandler(route, handler) replaces the route's handler (null
//    removes it); main installs before the listeners start, so a handler is
//    never changed while requests run (the slots are atomic all the same).
//  - WebHandlerFor(route): the installed handler or null.
#pragma once
#include <cstddef>

#include "platform/sarvek/sarvek.h"

namespace mmsc {

enum class WebRoute : int {
  kMMSPdu = 0,    // POST of an MMS PDU with a message type (MM1, EAIF)
  kAdmin,         // /ADMIN
  kPassword,      // /PASSWORD
  kSignup,        // /SIGNUP
  kUser,          // /USER
  kProvision,     // /PROVISION?
  kMM7,           // /mm7
  kRetrieval,     // every other path: message retrieval and data files
  kUnknownPost,   // a POST of a content type no handler takes (the loop's 500 page)
  kCount
};

struct WebRequest {
  int socket = -1;
  SSLSession session = nullptr;
  char* text = nullptr;
  size_t headerLength = 0;
  size_t length = 0;
  const char* peer = "";
  bool http11 = false;
  bool keepAlive = false;
};

using WebHandler = void (*)(WebRequest& request);

void InstallWebHandler(WebRoute route, WebHandler handler);
WebHandler WebHandlerFor(WebRoute route);

}  // namespace mmsc
