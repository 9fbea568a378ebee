// http_client: the gateway's one HTTP client (GET over HTTP or HTTPS,
// through a proxy, following redirects, reusing kept-alive connections),
// the reader of one HTTP response, and socket liveness tests.
//
// Contract:
//  - RetrieveURL returns 1 when a response came that the caller should use:
//    a 2xx response, or, with acceptErrors, any response with a status
//    digit. *response then holds the whole response (status line, headers,
//    body; NUL-terminated, GWfree by the caller), *headerLength the header
//    block with its empty line, *bodyLength the rest, contentType (100
//    bytes, may be null) the Content-Type value. Otherwise 0 with nothing
//    to free and, when errorText is given, one of: "DNS Lookup failed for
//    %s", "HTTP Connection failed for %s", "Proxy Server rejected SSL/TLS
//    connection attempt", "SSL/TLS Error - %s", "HTTP Response Error Code
//    %u" (or "unknown"), "HTTP timeout error or invalid server response".
//  - Only http:// and https:// (any case); a URL without "://" is http.
//    Every request names the running program's banner (ProgramBanner) as
//    its User-Agent.
//    https needs TLS (Sarvek bound and initialised, SarvekTLSReady): without it
//    the URL fails with "SSL/TLS Error - TLS is not available" and is never
//    fetched in the clear. Sessions verify the peer's certificate and host
//    name (the loopback alias "orvosmslocal", our own server, is not
//    verified).
//  - "user:password@" before the host is sent as Basic authorisation. The
//    debug log never shows a password: the URL's password and the values of
//    query parameters named like passwords are written as "****", the
//    Authorization value too.
//  - A proxy "host:port" (port 80 when absent) is used except for hosts
//    beginning "127.0.0."; https goes through it with CONNECT.
//  - Redirects (3xx with Location, relative ones resolved against the
//    current URL) are followed to a depth of 9; the 10th fails. Credentials
//    go along only to the same host.
//  - A keep-alive slot remembers the connection of a response that allows
//    it (HTTP/1.1, Connection not "close") together with the scheme, host,
//    port and proxy it leads to; it is reused only for the same target. A
//    kept connection found closed, or that gives no answer, is replaced by
//    a new one once per call, within what is left of the call's time
//    limit (none when less than a second is left).
//  - HttpResponseWait reads one response (chunk framing removed, 1xx
//    interim responses dropped, at most 16 of them) and returns its length,
//    or 0 with nothing allocated. Responses larger than MaxHTTPRequestSize
//    fail.
//  - Every wait polls ShutdownFlag at least every 10 seconds.
//  - The debug lines of a failed lookup, connect, unknown response and
//    missing response are the running program's (HttpClientDebugTexts, set
//    by its main before any thread runs; the gateway's by default); the
//    errorText handed back is always the gateway's.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/sarvek/sarvek.h"

namespace core {

struct HttpClientDebugTexts {
  const char* lookupFailed = "DNS Lookup failed for %s";       // host
  const char* connectFailed = "HTTP Connection failed for %s";  // host
  const char* unknownResponse = nullptr;  // null: "HTTP Response Error Code %u"
  const char* noResponse = "HTTP timeout error or invalid server response";
};
void SetHttpClientDebugTexts(const HttpClientDebugTexts& texts);

// ---- Outgoing connections (RetrieveURL, the HTTP SMSC senders, SMPP links)

// TLS can be used: Sarvek bound and initialised, SarvekTLSReady.
bool TLSAvailable();
// Connects sock to addr within timeoutSeconds (at least 1), ending early
// on shutdown when watchShutdown is set; the socket is left in blocking
// mode.
bool ConnectWithin(int sock, const sockaddr_in& addr, int timeoutSeconds, bool watchShutdown = true);
// Asks the HTTP proxy connected on sock for a tunnel to host:port
// (CONNECT), waiting 30 seconds for its answer; true on a 2xx answer. The
// request and a refusal are debug-logged under tag.
bool OpenProxyTunnel(int sock, const char* tag, const std::string& host, unsigned port);
// A TLS client session on a connected socket, checking the peer's
// certificate against host when verify is set. Null on failure, with the
// reason in info ("TLS is not available" when TLS cannot be used).
SSLSession StartClientTLS(int sock, const char* host, bool verify, char (&info)[kSslTextSize]);
// Frees the TLS session and closes the socket; both are left empty.
void CloseConnection(int& sock, SSLSession& session);

// A caller's kept-alive connection; sock < 0 when empty.
struct KeepAliveSlot {
  int sock = -1;
  SSLSession session = nullptr;
  std::string target;  // what the connection leads to (see the contract)
};
// Frees the TLS session, closes the socket and empties the slot.
void CloseKeepAliveSlot(KeepAliveSlot& slot);

struct FetchPolicy;
// policy (may be null): the URL was chosen by someone outside; its host
// and every redirect's are resolved, judged and connected to as
// fetch_policy.h says, and a refusal fails with its text.
int RetrieveURL(const char* url, const char* proxy, char** response, char* contentType, size_t* headerLength,
                size_t* bodyLength, int depth, int acceptErrors, KeepAliveSlot* slot, int timeoutSeconds,
                std::string* errorText, const FetchPolicy* policy = nullptr);

// timeoutSeconds bounds each wait for more of the answer; totalSeconds
// (0: no bound) the whole answer.
size_t HttpResponseWait(int sock, SSLSession session, char** response, int head, int timeoutSeconds,
                        int totalSeconds = 0);

// 1 readable, -1 select error, 0 shutdown, 2 the time ran out.
int WaitForSocketReadable(int sock, SSLSession session, int seconds);

// Scheme, host and port of a URL: the text cut at the first '/' after
// "://".
std::string GetURLHostPart(const char* url);
// The URL as the debug log may show it (passwords as "****").
std::string MaskURLPasswords(const std::string& url);

// The local PHP page handler (installed by the web server module): takes a
// whole request text and the address of the client it is made for, answers
// 1 with a whole response in *response (GWmalloc block, NUL-terminated)
// and its length. While it is not installed, local PHP URLs are fetched
// over the network.
using LocalPHPRequestHandlerFn = int (*)(const char* request, const char* clientAddress, char** response,
                                         size_t* length);
extern std::atomic<LocalPHPRequestHandlerFn> LocalPHPRequestHandler;

// The client address of the web request the calling thread serves (empty
// outside one). The web frame sets it for each request, so a URL fetched on
// a client's behalf reaches the local PHP pages as that client, not as
// 127.0.0.1.
extern thread_local char RequestClientAddress[16];

}  // namespace core
