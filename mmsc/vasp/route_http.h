// route_http: the one HTTP request of an outbound route (3GPP MM7, the
// older MM7 dialects, the PHP post, MM1 direct posts, EAIF), with what
// differs between those users given as data (RouteHTTPVariant).
//
// Contract:
//  - SendRouteHTTPRequest posts request.body to the route's Server
//    (settings.host/port/path/tls, split once by the settings reader) on
//    the caller's connection (link): a kept connection is reused while
//    IsSocketAlive holds ("Re-using keep-alive connection"), else a new
//    one is made (bound to [MMSC] IPAddress, connected, TLS when the
//    Server is https, checking the certificate and host name unless the
//    route's VerifyServerCertificate is off). The head is the request
//    line, the authorization line (digest users: BuildHTTPAuthorizationHeader;
//    the others Basic), Host, the caller's fields, "Connection: close"
//    when the variant asks for it and the connection is not kept, the
//    route's ExtraHeader (\r and \n unescaped, CR LF added) and an empty
//    line. The debug log shows the head with the authorization value as
//    "****", and the body.
//  - The reply is read with HttpResponseWait: HttpTimeout seconds at most
//    for each piece, twice that for the whole reply, within the HTTP
//    client's size cap. The result says what the caller's
//    failure counters do: Success (both to 0; the reply is held), a
//    Temporary failure (connection count to 0, temporary count plus 1:
//    time-out, unknown status) or a Connection failure (connection count
//    plus 1: socket, connect, TLS, a refused login), with the error text.
//    A variant with class4Answer hands a 4xx reply back as Success too.
//  - A digest user that gets 401/407 with a "Digest" challenge stores it
//    (SaveDigestChallenge) and sends the same request once more on a new
//    connection; a second refusal, or a challenge that cannot be stored,
//    clears the stored challenge and is a connection failure.
//  - link is the thread's RouteConnection: its peer host and port, last
//    use tick and request count are kept up to date.
//  - Afterwards the connection stays in link only for a kept-alive
//    variant with UseKeepAlive on, a reply that does not ask for closing
//    (JudgeRouteHTTPReply) and a socket still alive; otherwise link is
//    closed and emptied.
//  - Peer texts (the status line) lose their control characters before
//    they reach an error text. Runs on the route's sender thread; link
//    belongs to it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

// The row of one user of SendRouteHTTPRequest.
struct RouteHTTPVariant {
  const char* prefix;             // of the socket, connect and TLS texts ("MM7 - ")
  bool keptAlive;                 // UseKeepAlive applies; else a new connection per request
  bool connectionClose;           // "Connection: close" when the connection is not kept
  bool digestLogin;               // BuildHTTPAuthorizationHeader and one digest resend; else Basic
  const char* unknownStatusText;  // followed by the status line
  const char* timeoutText;
  // A 4xx reply is handed back like a 2xx (count Success) for the caller
  // to judge: its peer refuses a message with a client error.
  bool class4Answer = false;
};

enum class RouteHTTPUser { MM7, OlderMM7, PHPPost, MM1, EAIF };
const RouteHTTPVariant& RouteHTTPVariantOf(RouteHTTPUser user);

// Frees the TLS session and closes the socket; the connection is left empty.
void CloseRouteHTTPLink(RouteConnection& link);

struct RouteHTTPRequest {
  std::string route;
  const VASPRouteSettings* settings = nullptr;
  std::string headFields;   // the user's own fields, each ending CR LF
  std::string extraHeader;  // [VASP] ExtraHeader as stored
  std::string_view body;
};

// The head's first lines: request line, authorization, Host (what a user
// that must keep its head within a size counts before its own fields).
std::string RouteHTTPHeadStart(const RouteHTTPVariant& variant, const RouteHTTPRequest& request);

enum class RouteHTTPCount { Success, Temporary, Connection };

struct RouteHTTPResult {
  RouteHTTPCount count = RouteHTTPCount::Connection;
  std::string errorText;     // set unless Success
  std::string reply;         // the whole reply (Success)
  size_t headerLength = 0;   // its header block with the empty line
  bool reused = false;       // the last request went over a reused kept-alive connection
  uint32_t requestsSent = 0; // 1, or 2 after a digest resend
  bool ok() const { return count == RouteHTTPCount::Success; }
  std::string_view Body() const { return std::string_view(reply).substr(std::min(headerLength, reply.size())); }
};

RouteHTTPResult SendRouteHTTPRequest(const RouteHTTPVariant& variant, RouteConnection& link,
                                     const RouteHTTPRequest& request);

// What a send step does with the exchange's counts: notes whether it went
// over a reused connection; a Connection failure ends the batch as
// RouteConnectionFailure; otherwise the connection count becomes 0, and a
// Temporary failure ends it as RouteTemporaryFailure. True when the batch
// was ended; after a Success the temporary count is 0 and false returned.
bool EndFailedRouteHTTPExchange(RouteThreadState& thread, RouteBatch& batch, const RouteHTTPResult& sent);

// The pure reading of a reply (no socket): what SendRouteHTTPRequest does
// with it.
//  - statusLine: the first line, cut at 500 characters and at its first
//    control character.
//  - The status is read after the first blank of the status line and the
//    blanks after it: success when it begins '2', authFailure when it
//    begins "401" or "407".
//  - close: a reply beginning "HTTP/1.0" (any case) unless its Connection
//    header equals "Keep-Alive", any other when it equals "close" (both
//    without case).
//  - challenge: the WWW-Authenticate value, else Proxy-Authenticate
//    (proxy set); digest when it begins "Digest" (any case).
struct RouteHTTPReplyRules {
  std::string statusLine;
  bool success = false;
  bool clientError = false;  // the status begins '4'
  bool authFailure = false;
  bool close = false;
  std::string challenge;
  bool proxy = false;
  bool digest = false;
};
RouteHTTPReplyRules JudgeRouteHTTPReply(std::string_view reply);

// The head's text for the debug log: the value of an Authorization or
// Proxy-Authorization line as "****".
std::string MaskRouteHTTPHead(std::string_view head);

}  // namespace mmsc
