// http_client: RetrieveURL, HttpResponseWait and the liveness tests (see
// http_client.h).
#include "core/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/fetch_policy.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/process_frame.h"
#include "core/util/base64.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/version.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace core {

// While this is null, TryLocalPHP steps aside and local PHP pages are fetched over a socket like
// any other URL.
std::atomic<LocalPHPRequestHandlerFn> LocalPHPRequestHandler{nullptr};
thread_local char RequestClientAddress[16] = {0};

namespace {

constexpr const char* kTag = "RetrieveURL";

HttpClientDebugTexts g_debugTexts;  // written by main before any thread runs

void LogNoResponse() { WriteDebugLog(kTag, g_debugTexts.noResponse); }
constexpr const char* kWaitTag = "HttpResponseWait";
constexpr int kMaxRedirectDepth = 10;  // reaching it stops: nine are followed
// Proxy text beyond this many characters is cut off before host and port are split.
constexpr size_t kProxyTextMax = 57;
constexpr int kProxyAnswerSeconds = 30;
// The longest single poll while waiting for data, and so about the longest time before a shutdown
// is noticed there.
constexpr int kSelectStepMs = 10000;
// SetResponseOutputs writes up to this size, so a contentType buffer passed to RetrieveURL must
// hold at least 100 bytes.
constexpr size_t kContentTypeSize = 100;

constexpr int kConnectStepMs = 1000;

void SetError(std::string* errorText, const std::string& text) {
  if (errorText) *errorText = text;
}

// Parameter names whose values never reach the log.
bool IsSecretName(std::string_view name) {
  // "password" and "secret" count anywhere in the name, "-pw" at its end, "otapin" as the whole
  // name, all in any case: "Web-PW" is secret, "pwd" is not.
  const std::string lower = ToLowerText(std::string(name));
  return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos ||
         (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "-pw") == 0) || lower == "otapin";
}

// The parts of a URL that RetrieveURL needs.
struct URLParts {
  bool https = false;
  bool hasCredentials = false;
  std::string user, password;
  std::string hostText;  // host[:port] as written
  std::string host;
  unsigned port = 0;
  bool defaultPort = true;
  bool localAlias = false;  // "orvosmslocal"
  std::string path;         // after the first '/', may be empty
};

// Splits "scheme://[user[:password]@]host[:port][/path]"; false for a
// host that is empty or holds characters no host name has.
bool SplitURL(const std::string& url, bool https, URLParts& parts) {
  parts.https = https;
  // The URL must hold "://". RetrieveURL adds it when missing, and IsSameOrigin tests the scheme
  // first.
  std::string rest = url.substr(url.find("://") + 3);
  size_t cut = rest.find_first_of("/?");
  std::string hostPart = rest.substr(0, cut);
  if (cut != std::string::npos) parts.path = rest[cut] == '/' ? rest.substr(cut + 1) : rest.substr(cut);
  // The last '@' divides, so a password may hold one: "u:p@q@h" gives user "u", password "p@q" and
  // host "h".
  size_t at = hostPart.rfind('@');
  if (at != std::string::npos) {
    std::string cred = hostPart.substr(0, at);
    hostPart.erase(0, at + 1);
    size_t colon = cred.find(':');
    parts.user = cred.substr(0, colon);
    if (colon != std::string::npos) parts.password = cred.substr(colon + 1);
    parts.hasCredentials = true;
  }
  parts.hostText = hostPart;
  std::string name = hostPart.substr(0, hostPart.find(':'));
  parts.localAlias = EqualNoCase(name, "orvosmslocal");
  unsigned def = https ? 443 : 80;
  parts.port = def;
  ParseHostAndPort(hostPart.c_str(), parts.host, parts.port, https);
  // A port out of range falls back to the scheme's default, so parts.port is from 1 to 65535 from
  // here on. TryLocalPHP relies on it not being 0.
  if (parts.port == 0 || parts.port > 65535) parts.port = def;
  parts.defaultPort = parts.port == def;
  if (parts.host.empty()) return false;
  // The host goes into the Host and CONNECT lines as it stands, so a blank or line break in it
  // would alter the request.
  for (char c : parts.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// Bytes that may not stand in a request line are sent %-encoded.
std::string RequestPath(const std::string& path) {
  // "a b" becomes "a%20b", and a line break cannot end the request line early. A '%' is left
  // alone, so text that is already encoded is not encoded twice.
  std::string out;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The host name of a URL: after "://" and any credentials, up to '/' and ':'.
std::string URLHostName(const std::string& url) {
  size_t s = url.find("://");
  std::string rest = s == std::string::npos ? url : url.substr(s + 3);
  rest = rest.substr(0, rest.find_first_of("/?"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  return rest.substr(0, rest.find(':'));
}

// True for a URL beginning "http://" or "https://" (any case), telling
// which.
bool IsHttpScheme(const std::string& url, bool& https) {
  https = StartsWithNoCase(url.c_str(), "https://");
  return https || StartsWithNoCase(url.c_str(), "http://");
}

// Credentials follow a redirect only to the same scheme, host and port:
// never from https to http, nor to another service on the same host.
bool IsSameOrigin(const URLParts& from, const std::string& next) {
  bool https = false;
  URLParts to;
  return IsHttpScheme(next, https) && https == from.https && SplitURL(next, https, to) &&
         EqualNoCase(to.host, from.host) && to.port == from.port;
}

bool URLHasCredentials(const std::string& url) {
  size_t s = url.find("://");
  std::string rest = s == std::string::npos ? url : url.substr(s + 3);
  // The search stops at the first '/' or '?', so an '@' in the path is not read as credentials.
  return rest.substr(0, rest.find_first_of("/?")).find('@') != std::string::npos;
}

// Connects to host:port (a dotted address directly, a name after a
// lookup; pinned: that address, already resolved and checked), waiting at
// most timeoutSeconds. -1 on failure, with the error.
int OpenConnection(const std::string& host, unsigned port, int timeoutSeconds, std::string* errorText,
                   const sockaddr_in* pinned = nullptr) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (pinned) {
    // Replaces the whole address, port included. The host name then serves only the log and the
    // error text.
    addr = *pinned;
  } else if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    WriteDebugLogF(kTag, "Looking up %s", host.c_str());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      WriteDebugLogF(kTag, g_debugTexts.lookupFailed, host.c_str());
      SetError(errorText, "DNS Lookup failed for " + host);
      return -1;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // Close-on-exec keeps the socket out of programs this process starts.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    WriteDebugLogF(kTag, "Error %d creating socket", errno);
    SetError(errorText, "HTTP Connection failed for " + host);
    return -1;
  }
  if (!ConnectWithin(sock, addr, timeoutSeconds)) {
    ::close(sock);
    WriteDebugLogF(kTag, g_debugTexts.connectFailed, host.c_str());
    SetError(errorText, "HTTP Connection failed for " + host);
    return -1;
  }
  return sock;
}

// Fills the outputs of a response the caller takes.
void SetResponseOutputs(char* resp, size_t length, char* contentType, size_t* headerLength, size_t* bodyLength) {
  size_t h = GetHeaderBlockLength(resp);
  // Without this cap a header length beyond the data would make the unsigned body length wrap to a
  // huge number.
  if (h > length) h = length;
  *headerLength = h;
  *bodyLength = length - h;
  if (contentType) {
    GetHeaderValue(resp, "Content-Type:", contentType, kContentTypeSize);
    WriteDebugLogF(kTag, "Content-Type: %s", contentType);
  }
}

// The status digit: first character after the first blank of the status
// line, blanks skipped.
char StatusDigit(const char* resp) {
  // "HTTP/1.1 302 Found" gives '3'. A line without a status gives a character that is no digit,
  // which JudgeResponse treats as an unknown response.
  const char* p = resp;
  while (*p && *p != ' ' && *p != '\r' && *p != '\n') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return *p;
}

// The redirect target: the Location value up to the first character of
// 0x20 or below; a relative one is completed from the current URL.
std::string RedirectTarget(const char* resp, const URLParts& from) {
  // Sized by the whole response, so a long Location value always fits.
  std::vector<char> value(std::strlen(resp) + 1, '\0');
  GetHeaderValue(resp, "Location:", value.data(), value.size());
  std::string loc(SkipBlanks(value.data()));
  size_t end = 0;
  while (end < loc.size() && static_cast<unsigned char>(loc[end]) > 0x20) ++end;
  loc.resize(end);
  if (!loc.empty() && loc[0] == '/' && (loc.size() < 2 || loc[1] != '/'))
    loc = (from.https ? "https://" : "http://") + from.hostText + loc;
  return loc;
}

// The caller's result pointers in one bundle, so that each redirect step fills the same places as
// the first request.
struct Outputs {
  char** response;
  char* contentType;
  size_t* headerLength;
  size_t* bodyLength;
  const FetchPolicy* policy;  // followed redirects are judged by it too
};

// Judges a complete response: takes it, follows its redirect, or refuses
// it. Owns resp.
int JudgeResponse(char* resp, size_t length, const std::string& url, const URLParts& parts, const char* proxy,
                  const Outputs& out, int depth, int acceptErrors, int timeoutSeconds, std::string* errorText) {
  // Each path out of here either hands resp to the caller through out.response and returns 1, or
  // frees it.
  char digit = StatusDigit(resp);
  if (digit == '2') {
    WriteDebugLog(kTag, "got success response");
    SetResponseOutputs(resp, length, out.contentType, out.headerLength, out.bodyLength);
    *out.response = resp;
    return 1;
  }
  char probe[8];
  // The small probe only tells whether a Location exists. A 3xx answer without one, such as 304,
  // is judged below like an error status.
  if (digit == '3' && GetHeaderValue(resp, "Location:", probe, sizeof probe)) {
    WriteDebugLog(kTag, "got redirection response");
    WriteDebugLog(kTag, resp);
    std::string next = RedirectTarget(resp, parts);
    WriteDebugLogF(kTag, "Redirect to %s", MaskURLPasswords(next).c_str());
    // Credentials the redirect brings itself are kept. Otherwise the old ones are carried over,
    // but only after both the host and the origin tests.
    if (parts.hasCredentials && !URLHasCredentials(next)) {
      std::string oldHost = URLHostName(url);
      std::string newHost = URLHostName(next);
      if (!EqualNoCase(oldHost, newHost)) {
        WriteDebugLog("Old Host", oldHost.c_str());
        WriteDebugLog("New Host", newHost.c_str());
      } else if (!IsSameOrigin(parts, next)) {
        WriteDebugLog(kTag, "Authorization header not re-used: the redirect changes the scheme or port");
      } else {
        WriteDebugLog(kTag, "Re-using Authorization header on redirect request");
        std::string cred = parts.user + ":" + parts.password + "@";
        // Written into the URL, where SplitURL finds them again in the next round and BuildRequest
        // makes the header of them. The "://" is sure to be there, since IsSameOrigin accepted the
        // URL.
        next.insert(next.find("://") + 3, cred);
      }
    }
    // Counted from 0, the ninth redirect makes depth 9 and is followed; the tenth makes 10 and
    // ends the chain, which also stops a loop.
    if (++depth >= kMaxRedirectDepth) {
      int code = GetHTTPStatusCode(resp, resp + length);
      WriteDebugLogF(kTag, "Too many redirects, giving up at %d", depth);
      SetError(errorText, "HTTP Response Error Code " + std::to_string(code));
      GWfree(resp);
      return 0;
    }
    GWfree(resp);
    // A redirect gets a full timeoutSeconds of its own and no keep-alive slot. The policy goes
    // along, so the new host is resolved and judged like the first one.
    return RetrieveURL(next.c_str(), proxy, out.response, out.contentType, out.headerLength, out.bodyLength, depth,
                       acceptErrors, nullptr, timeoutSeconds, errorText, out.policy);
  }
  // With acceptErrors set, an error page counts as a result: the caller gets 1 and the body, and
  // must read the status from the response.
  if (digit >= '0' && digit <= '9' && acceptErrors) {
    WriteDebugLog(kTag, "got http error response");
    SetResponseOutputs(resp, length, out.contentType, out.headerLength, out.bodyLength);
    *out.response = resp;
    return 1;
  }
  int code = GetHTTPStatusCode(resp, resp + length);
  std::string text = "HTTP Response Error Code " + (code ? std::to_string(code) : std::string("unknown"));
  // The replacement text set by main goes to the log only; errorText carries the status code in
  // either case.
  WriteDebugLog(kTag, g_debugTexts.unknownResponse ? g_debugTexts.unknownResponse : text.c_str());
  WriteDebugLog(kTag, resp);
  SetError(errorText, text);
  GWfree(resp);
  return 0;
}

// A local URL served by the PHP handler without a socket; -1 when the
// short-cut does not apply.
int TryLocalPHP(const std::string& url, const URLParts& parts, const char* proxy, const Outputs& out, int depth,
                int acceptErrors, int timeoutSeconds, std::string* errorText) {
  // Loaded once, so the null test and the call below see the same handler even if it is changed
  // meanwhile.
  LocalPHPRequestHandlerFn handler = LocalPHPRequestHandler.load();
  if (!handler) return -1;
  if (!StartsWithNoCase(parts.host.c_str(), "127.0.0.") && !EqualNoCase(parts.host, "localhost")) return -1;
  if (!StartsWithNoCase(parts.path.c_str(), "PHP/") && !StartsWithNoCase(parts.path.c_str(), "PHP\\")) return -1;
  char value[32];
  SMSIniGetProfileString("KORVEL", "PHPEnable", "No", value, sizeof value);
  if (!IsTrueValue(value)) return -1;
  SMSIniGetProfileString("KORVEL", "WebPort", "", value, sizeof value);
  // An unset port reads as 0, which parts.port never is, so a missing WebPort or WebPortSSL
  // matches no URL.
  unsigned webPort = static_cast<unsigned>(std::atoi(value));
  SMSIniGetProfileString("KORVEL", "WebPortSSL", "", value, sizeof value);
  unsigned sslPort = static_cast<unsigned>(std::atoi(value));
  if (parts.port != webPort && parts.port != sslPort) return -1;
  std::string request = "GET /" + RequestPath(parts.path) + " HTTP/1.1\r\nHost: " + parts.host +
                        "\r\nAccept: */*\r\nUser-Agent: DudeZOV\r\nConnection: Close\r\n\r\n";
  char* resp = nullptr;
  size_t length = 0;
  // From here on a failure is final: 0 rather than -1, so the page is not asked for a second time
  // over a socket.
  if (!handler(request.c_str(), RequestClientAddress[0] ? RequestClientAddress : "127.0.0.1", &resp, &length) || !resp || !length) {
    if (resp) GWfree(resp);
    LogNoResponse();
    SetError(errorText, "HTTP timeout error or invalid server response");
    return 0;
  }
  WriteDebugLog(kTag, resp);
  // The handler's answer is judged like one from the network, redirects included, and
  // JudgeResponse takes over resp.
  return JudgeResponse(resp, length, url, parts, proxy, out, depth, acceptErrors, timeoutSeconds, errorText);
}

// The request text, and the same with secrets masked for the log.
void BuildRequest(const URLParts& parts, bool viaProxyPlain, bool keepAlive, std::string& request,
                  std::string& logged) {
  std::string hostPort = parts.host + (parts.defaultPort ? "" : ":" + std::to_string(parts.port));
  std::string target;
  // A proxy for plain HTTP needs the full URL in the request line. Inside a TLS tunnel, or without
  // a proxy, the path alone is sent.
  if (viaProxyPlain) target = "http://" + hostPort;
  std::string path = RequestPath(parts.path);
  std::string head = "GET " + target + "/";
  std::string tail = " HTTP/1.1\r\nUser-Agent: " + std::string(ProgramBanner()) + "\r\nAccept: */*\r\n";
  if (!keepAlive) tail += "Connection: close\r\n";
  std::string auth, authLogged;
  if (parts.hasCredentials) {
    auth = "Authorization: Basic " + Base64EncodeString((parts.user + ":" + parts.password).c_str()) + "\r\n";
    authLogged = "Authorization: Basic ****\r\n";
  }
  // Must stay the last piece: its second line break is the blank line that ends the request.
  std::string host = "Host: " + hostPort + "\r\n\r\n";
  request = head + path + tail + auth + host;
  // Built from the same pieces as the request, with the credentials and secret query values
  // starred. Anything secret added to the request needs its masked twin here.
  logged = head + MaskURLPasswords(path) + tail + authLogged + host;
}

// Opens the connection for one request: TCP, CONNECT through a proxy for
// TLS, the TLS session. False with the error on failure.
bool OpenRequestConnection(const URLParts& parts, bool tls, bool useProxy, const std::string& proxyHost,
                           unsigned proxyPort, int timeoutSeconds, int& sock, SSLSession& session,
                           std::string* errorText, const sockaddr_in* pinned) {
  sock = useProxy ? OpenConnection(proxyHost, proxyPort, timeoutSeconds, errorText)
                  : OpenConnection(parts.host, parts.port, timeoutSeconds, errorText, pinned);
  if (sock < 0) return false;
  if (!tls) return true;
  // The tunnel has to stand before the TLS handshake, which runs through it to the target host
  // rather than to the proxy.
  if (useProxy && !OpenProxyTunnel(sock, kTag, parts.host, parts.port)) {
    SetError(errorText, "Proxy Server rejected SSL/TLS connection attempt");
    CloseConnection(sock, session);
    return false;
  }
  // Our own server behind the loopback alias has no name to verify.
  char info[kSslTextSize] = "";
  session = StartClientTLS(sock, parts.host.c_str(), !parts.localAlias, info);
  if (!session) {
    WriteDebugLog(kTag, info);
    SetError(errorText, std::string("SSL/TLS Error - ") + info);
    // Also sets the caller's sock back to -1, so a failed attempt leaves nothing to close.
    CloseConnection(sock, session);
    return false;
  }
  if (info[0])
    WriteDebugLogF(kTag, "Using SSL - %s", info);
  else
    WriteDebugLog(kTag, "Using SSL");
  return true;
}

}  // namespace

void SetHttpClientDebugTexts(const HttpClientDebugTexts& texts) { g_debugTexts = texts; }

bool TLSAvailable() { return SarvekTLSReady() && Sarvek.sslInitSession != nullptr; }

bool ConnectWithin(int sock, const sockaddr_in& addr, int timeoutSeconds, bool watchShutdown) {
  // The old flags are kept so that the socket can be put back as it was. It is non-blocking only
  // while connecting, because a blocking connect could outlast timeoutSeconds.
  int flags = fcntl(sock, F_GETFL);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    // A timeout of 0 or less counts as one second.
    uint64_t end = MonotonicMs() + static_cast<uint64_t>(std::max(timeoutSeconds, 1)) * 1000;
    while (!watchShutdown || !ShutdownFlag.load()) {
      uint64_t now = MonotonicMs();
      if (now >= end) break;
      struct pollfd p = {sock, POLLOUT, 0};
      // Waits in steps of at most a second, so that with watchShutdown set a shutdown ends the
      // wait soon.
      int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, kConnectStepMs)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      // A socket turns writable when connecting fails as well; only SO_ERROR tells the two apart.
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
      connected = err == 0;
      break;
    }
  }
  fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  return connected;
}

// Asks the proxy for a raw connection to host:port. The answer is read with head set to 1, because
// after a good CONNECT reply the tunnel begins and no body follows to wait for.
bool OpenProxyTunnel(int sock, const char* tag, const std::string& host, unsigned port) {
  char line[600];
  std::snprintf(line, sizeof line, "CONNECT %s:%u HTTP/1.1\r\n\r\n", host.c_str(), port);
  WriteDebugLog(tag, line);
  char* answer = nullptr;
  size_t n = 0;
  if (SendData(sock, nullptr, line, std::strlen(line)))
    n = HttpResponseWait(sock, nullptr, &answer, 1, kProxyAnswerSeconds);
  int code = n ? GetHTTPStatusCode(answer, answer + n) : 0;
  // Interim 1xx answers were already dropped by HttpResponseWait, so a code below 300 here means
  // the tunnel is open.
  bool accepted = n && code > 0 && code < 300;
  if (!accepted) WriteDebugLog(tag, answer ? answer : "No answer from proxy server");
  if (answer) GWfree(answer);
  return accepted;
}

SSLSession StartClientTLS(int sock, const char* host, bool verify, char (&info)[kSslTextSize]) {
  // Emptied first, since callers print the text whenever it is not empty, after success as well as
  // failure.
  info[0] = '\0';
  if (!TLSAvailable()) {
    std::snprintf(info, sizeof info, "TLS is not available");
    return nullptr;
  }
  // Has to come before sslInitSession, which is given neither the host nor the wish to verify.
  if (Sarvek.sslSetClientOptions) Sarvek.sslSetClientOptions(host, verify ? 1 : 0);
  return Sarvek.sslInitSession(sock, info);
}

// The TLS session goes first because it works on the socket. Both variables are reset, so calling
// this again, or on a connection that was never opened, does nothing.
void CloseConnection(int& sock, SSLSession& session) {
  if (session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(session);
  session = nullptr;
  if (sock >= 0) ::close(sock);
  sock = -1;
}

void CloseKeepAliveSlot(KeepAliveSlot& slot) {
  CloseConnection(slot.sock, slot.session);
  slot.target.clear();
}

std::string GetURLHostPart(const char* url) {
  std::string text = url ? url : "";
  size_t s = text.find("://");
  size_t slash = text.find('/', s == std::string::npos ? 0 : s + 3);
  if (slash != std::string::npos) text.resize(slash);
  return text;
}

std::string MaskURLPasswords(const std::string& url) {
  std::string out = url;
  // user:password@ before the host
  size_t s = out.find("://");
  size_t hostStart = s == std::string::npos ? 0 : s + 3;
  size_t hostEnd = out.find_first_of("/?", hostStart);
  if (hostEnd == std::string::npos) hostEnd = out.size();
  size_t at = out.rfind('@', hostEnd);
  if (at != std::string::npos && at >= hostStart) {
    size_t colon = out.find(':', hostStart);
    // Credentials without a colon are only a user name and stay readable.
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "****");
  }
  // name=value pairs of the query whose names say they are secret
  size_t q = out.find('?');
  if (q == std::string::npos) return out;
  size_t pos = q + 1;
  while (pos <= out.size()) {
    size_t amp = out.find('&', pos);
    if (amp == std::string::npos) amp = out.size();
    size_t eq = out.find('=', pos);
    if (eq != std::string::npos && eq < amp && IsSecretName(std::string_view(out).substr(pos, eq - pos))) {
      out.replace(eq + 1, amp - eq - 1, "****");
      // The replacement moved the end of the value: '=' is at eq and the four stars end at eq + 4,
      // so the next '&' or the end of the text is at eq + 5.
      amp = eq + 5;
    }
    pos = amp + 1;
  }
  return out;
}

// Returns 1 when there is something to read, 2 when the time is up, 0 on shutdown and -1 on a poll
// error.
int WaitForSocketReadable(int sock, SSLSession session, int seconds) {
  // The TLS library may already hold decrypted bytes. The socket itself can then be silent, and
  // polling it would wait for data that has arrived.
  if (session && Sarvek.sslDataPending && Sarvek.sslDataPending(session) > 0) return 1;
  uint64_t end = MonotonicMs() + static_cast<uint64_t>(std::max(seconds, 0)) * 1000;
  for (;;) {
    uint64_t now = MonotonicMs();
    if (now >= end) return 2;
    struct pollfd p = {sock, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, kSelectStepMs)));
    // Also true when the peer has closed or the socket has failed; the read that follows finds out
    // which.
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    if (ShutdownFlag.load()) return 0;
  }
}

// Interim (1xx) responses dropped before the final one, at most.
constexpr int kMaxInterimResponses = 16;

// Collects one final response and returns its length, headers included. The caller frees *response
// with GWfree. On failure the result is 0 and *response stays null. timeoutSeconds limits the
// silence between two arrivals, totalSeconds above 0 the whole answer.
size_t HttpResponseWait(int sock, SSLSession session, char** response, int head, int timeoutSeconds,
                        int totalSeconds) {
  *response = nullptr;
  const bool tls = session != nullptr && Sarvek.sslRecv != nullptr;
  // Read once, so a change of the setting does not move the limit in the middle of a response.
  const size_t limit = MaxHTTPRequestSize.load();
  size_t capacity = 4096;
  char* buf = static_cast<char*>(GWmalloc(capacity));
  if (!buf) return 0;
  size_t n = 0;
  size_t h = 0;
  bool chunked = false;
  bool lengthMode = false;
  size_t contentLength = 0;
  bool done = false;
  int interim = 0;
  const uint64_t idleMs = static_cast<uint64_t>(std::max(timeoutSeconds, 1)) * 1000;
  uint64_t lastData = MonotonicMs();
  // A peer that drips its answer resets the idle wait at every byte: the
  // whole answer may be bounded too.
  const uint64_t started = lastData;
  const uint64_t totalMs = totalSeconds > 0 ? static_cast<uint64_t>(totalSeconds) * 1000 : 0;
  while (!ShutdownFlag.load() && MonotonicMs() - lastData < idleMs && (!totalMs || MonotonicMs() - started < totalMs)) {
    // The header functions read the buffer as text, so it is closed on every pass. The growth step
    // below always leaves a byte for this.
    buf[n] = '\0';
    h = GetHeaderEndOffset(buf);
    if (h) {
      chunked = IsChunkedMessage(buf);
      char value[32];
      // Chunked coding outranks a Content-Length header, as HTTP demands, so the length is not
      // even read then.
      lengthMode = !chunked && GetHeaderValue(buf, "Content-Length:", value, sizeof value);
      contentLength = lengthMode ? GetContentLength(buf) : 0;
      int status = GetHTTPStatusCode(buf, buf + h);
      int invalid = 0;
      if (chunked) {
        if (HttpChunkComplete(buf, n, &invalid)) {
          WriteDebugLog(kWaitTag, "Chunked response Ok");
          HttpChunkStrip(buf, &n, &invalid);
          done = true;
          break;
        }
      } else if (lengthMode && contentLength <= limit && n >= h + contentLength) {
        WriteDebugLog(kWaitTag, "Ok");
        // Bytes past the announced length do not belong to this response and are cut off.
        n = h + contentLength;
        done = true;
        break;
      }
      // These two statuses have no body even when a Content-Length is given, so waiting for one
      // would run into the timeout.
      if (status == 204 || status == 304) {
        WriteDebugLog(kWaitTag, "204 or 304 Response Ok");
        n = h;
        done = true;
        break;
      }
      if (status >= 100 && status <= 199) {
        // Each interim answer counts as fresh data: without a cap a server
        // sending them forever would hold the caller forever.
        if (++interim > kMaxInterimResponses) {
          WriteDebugLogF(kWaitTag, "More than %d interim responses refused", kMaxInterimResponses);
          break;
        }
        WriteDebugLog(kWaitTag, "100 Continue");
        // Moves what followed the interim answer to the front and parses again, since the final
        // response may have arrived in the same read.
        std::memmove(buf, buf + h, n - h);
        n -= h;
        continue;
      }
      // Tested after the interim statuses, so that a "100 Continue" is not taken for the final
      // header block.
      if (head) {
        WriteDebugLog(kWaitTag, "HEAD Ok");
        n = h;
        done = true;
        break;
      }
    }
    // An announced length over the limit is refused at once, before its body is received.
    if (n > limit || (lengthMode && (contentLength > limit || h + contentLength > limit))) {
      WriteDebugLogF(kWaitTag, "Response larger than %zu bytes refused", limit);
      break;
    }
    uint64_t waited = MonotonicMs() - lastData;
    uint64_t leftMs = idleMs - std::min(waited, idleMs);
    if (totalMs) leftMs = std::min(leftMs, totalMs - std::min(MonotonicMs() - started, totalMs));
    int seconds = static_cast<int>(leftMs / 1000);
    // At least one second, because WaitForSocketReadable returns without polling when given 0.
    int r = WaitForSocketReadable(sock, session, std::max(seconds, 1));
    if (r == 0) break;
    if (r < 0) {
      WriteDebugLog(kWaitTag, "error from select");
      break;
    }
    long waiting = BytesWaiting(sock);
    if (waiting < 0) {
      WriteDebugLog(kWaitTag, "error from ioctlsocket");
      break;
    }
    // No raw bytes on the socket need not mean the end with TLS: the session may hold decrypted
    // ones.
    if (waiting == 0 && tls) {
      waiting = Sarvek.sslDataPending(session);
      if (waiting > 0) WriteDebugLog(kWaitTag, "ioctlsocket indicates end of request, but SSLPendingData");
    }
    bool ended = waiting == 0;
    long got = 0;
    if (!ended) {
      size_t want = static_cast<size_t>(waiting);
      if (tls && want < 1024) want = 1024;
      // The extra byte is for the terminator. With capacity 4096, 4000 bytes held and 1000
      // waiting, the need is 5001 and the buffer grows to the larger of 6144 and 9096.
      if (n + want + 1 > capacity) {
        size_t grown = std::max(capacity * 3 / 2, n + want + 4096);
        // The result goes into its own variable, so that buf is still valid for the cleanup below
        // when the allocation fails.
        char* bigger = static_cast<char*>(GWrealloc(buf, grown));
        if (!bigger) {
          WriteDebugLogF(kWaitTag, "Unable to allocate %zu bytes", grown);
          break;
        }
        buf = bigger;
        capacity = grown;
      }
      got = ReceiveSome(sock, session, tls, buf + n, want);
      if (got < 0) {
        WriteDebugLogF(kWaitTag, "Error %d from recv", errno);
        break;
      }
      ended = got == 0;  // orderly close
    }
    // When the peer closes before a chunked or counted body is complete, done stays false and the
    // partial response is thrown away.
    if (ended) {
      WriteDebugLog(kWaitTag, "ioctlsocket indicates end of request");
      // A body without a length runs to the close of the connection.
      done = h != 0 && !chunked && !lengthMode;
      break;
    }
    n += static_cast<size_t>(got);
    lastData = MonotonicMs();
  }
  buf[n] = '\0';
  if (!done) {
    WriteDebugLogF(kWaitTag, "Expected %zu bytes, got %zu bytes", h + contentLength, n);
    if (n) WriteDebugLog(kWaitTag, buf);
    GWfree(buf);
    return 0;
  }
  *response = buf;
  return n;
}

// Returns 1 with a response the caller must free with GWfree, or 0. One call covers the whole way:
// split the URL, judge the host under a policy, try the local PHP handler, else connect or reuse a
// connection, send and wait. JudgeResponse then decides, and calls back in here for a redirect.
int RetrieveURL(const char* url, const char* proxy, char** response, char* contentType, size_t* headerLength,
                size_t* bodyLength, int depth, int acceptErrors, KeepAliveSlot* slot, int timeoutSeconds,
                std::string* errorText, const FetchPolicy* policy) {
  // 1. Outputs and proxy.
  *response = nullptr;
  // The outputs are cleared before the first early return, so a failed call leaves no old values
  // behind.
  if (contentType) contentType[0] = '\0';
  *headerLength = 0;
  *bodyLength = 0;
  if (errorText) errorText->clear();
  std::string proxyHost;
  unsigned proxyPort = 80;
  if (proxy && *proxy) {
    std::string p(proxy, strnlen(proxy, kProxyTextMax));
    size_t colon = p.find(':');
    proxyHost = p.substr(0, colon);
    if (colon != std::string::npos) proxyPort = static_cast<unsigned>(std::atoi(p.c_str() + colon + 1));
    // "proxy:abc" reads as 0, and a negative number wraps to a huge one; both end up as port 80.
    if (proxyPort == 0 || proxyPort > 65535) proxyPort = 80;
    TrimTrailingWhitespace(proxyHost);
  }
  // 2-3. Scheme.
  std::string u = url ? url : "";
  if (u.find("://") == std::string::npos) u = "http://" + u;
  TrimTrailingWhitespace(u);
  WriteDebugLogF(kTag, "Retrieving %s", MaskURLPasswords(u).c_str());
  bool https = false;
  if (!IsHttpScheme(u, https)) {
    WriteDebugLog(kTag, "Unsupported URL scheme");
    return 0;
  }
  if (https && !TLSAvailable()) {
    // Never sent in the clear instead.
    WriteDebugLog(kTag, "SSL/TLS Error - TLS is not available");
    SetError(errorText, "SSL/TLS Error - TLS is not available");
    return 0;
  }
  const bool tls = https;
  // 4-5. Parts.
  URLParts parts;
  if (!SplitURL(u, https, parts)) {
    std::string text = "DNS Lookup failed for " + parts.host;
    WriteDebugLog(kTag, text.c_str());
    SetError(errorText, text);
    return 0;
  }
  Outputs out{response, contentType, headerLength, bodyLength, policy};
  // 5a. Under a policy the host is resolved and judged once, here, and the
  // connection goes to that very address.
  FetchTarget pinned;
  if (policy) {
    // An IPv6 literal keeps its brackets; SplitURL's host stops at its first ':'.
    std::string name = parts.hostText[0] == '[' ? parts.hostText.substr(0, parts.hostText.find(']') + 1) : parts.host;
    pinned = ResolveFetchTarget(*policy, name, parts.port);
    if (!pinned.ok) {
      WriteDebugLog(kTag, pinned.error.c_str());
      // After a refusal by address this text starts with kFetchRefusedText, by which
      // IsFetchRefusal tells it from a failed lookup.
      SetError(errorText, pinned.error);
      return 0;
    }
  }
  // 6. Local PHP pages.
  int local = TryLocalPHP(u, parts, proxy, out, depth, acceptErrors, timeoutSeconds, errorText);
  // The host was already judged above, so under a policy the short-cut serves a loopback URL only
  // if the policy lets that host through.
  if (local >= 0) return local;
  // 7. No proxy for loopback hosts.
  bool useProxy = !proxyHost.empty() && !StartsWithNoCase(parts.host.c_str(), "127.0.0.");
  std::string target = std::string(tls ? "https://" : "http://") + parts.host + ":" + std::to_string(parts.port);
  if (useProxy) target += " via " + proxyHost + ":" + std::to_string(proxyPort);

  // 8. A kept connection to the same target.
  int sock = -1;
  SSLSession session = nullptr;
  bool fromSlot = false;
  if (slot && slot->sock >= 0) {
    // The slot holds a single connection, so one to another target is closed here even if it is
    // still alive.
    if (slot->target == target && IsSocketAlive(slot->sock)) {
      WriteDebugLog(kTag, "Using keep-alive socket");
      sock = slot->sock;
      session = slot->session;
      fromSlot = true;
      // Ownership passes to the local variables. Emptying the slot keeps the same socket from
      // being closed twice.
      slot->sock = -1;
      slot->session = nullptr;
      slot->target.clear();
    } else {
      CloseKeepAliveSlot(*slot);
      WriteDebugLog(kTag, "Keep-alive socket failed, opening new connection");
    }
  }

  std::string request, logged;
  // Without a slot the request carries "Connection: close", since nobody would use the connection
  // again.
  BuildRequest(parts, useProxy && !tls, slot != nullptr, request, logged);
  char* resp = nullptr;
  size_t length = 0;
  // A kept connection that fails is replaced within the same time limit:
  // a silent server never doubles the caller's wait.
  const uint64_t deadlineMs = MonotonicMs() + static_cast<uint64_t>(std::max(timeoutSeconds, 1)) * 1000;
  int waitSeconds = timeoutSeconds;
  for (;;) {
    // 9-10. Connection.
    if (sock < 0 &&
        !OpenRequestConnection(parts, tls, useProxy, proxyHost, proxyPort, waitSeconds, sock, session, errorText,
                               policy ? &pinned.address : nullptr))
      return 0;
    // 11. Request.
    WriteDebugLogF(kTag, "Retrieving %s", MaskURLPasswords(parts.path).c_str());
    WriteDebugLog(kTag, logged.c_str());
    if (SendData(sock, tls ? session : nullptr, request.data(), request.size()))
      length = HttpResponseWait(sock, tls ? session : nullptr, &resp, 0, waitSeconds);
    if (length) break;
    // 12. No answer.
    CloseConnection(sock, session);
    uint64_t now = MonotonicMs();
    // Only a kept connection is tried again, as the server may have dropped it while idle. With a
    // limit of 30 seconds and a failure after 12, the new one gets 18. The extra second in the
    // test keeps waitSeconds at 1 or more.
    if (fromSlot && deadlineMs > now + 1000) {
      // Cleared so that the second attempt is the last.
      fromSlot = false;
      waitSeconds = static_cast<int>((deadlineMs - now) / 1000);
      WriteDebugLog(kTag, "Keep-alive failed, opening new connection");
      continue;
    }
    LogNoResponse();
    SetError(errorText, "HTTP timeout error or invalid server response");
    return 0;
  }
  WriteDebugLog(kTag, resp);
  if (slot) {
    char connection[64];
    GetHeaderValue(resp, "Connection:", connection, sizeof connection);
    // HTTP/1.1 keeps connections open unless told otherwise; after an older version or
    // "Connection: close" the socket is not kept.
    if (strncasecmp(resp, "HTTP/1.1", 8) == 0 && !StartsWithNoCase(connection, "close")) {
      WriteDebugLog(kTag, "Saving keep-alive socket");
      slot->sock = sock;
      slot->session = session;
      slot->target = target;
      // The slot owns the connection now, and with these two reset the CloseConnection below
      // leaves it open.
      sock = -1;
      session = nullptr;
    }
  }
  // 14. What was not kept is closed.
  CloseConnection(sock, session);
  // Comes after the connection is stored or closed, so following a redirect does not hold this
  // socket open needlessly. resp belongs to JudgeResponse from here.
  return JudgeResponse(resp, length, u, parts, proxy, out, depth, acceptErrors, timeoutSeconds, errorText);
}

}  // namespace core
