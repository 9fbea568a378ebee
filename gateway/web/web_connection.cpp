// web_connection: one connection of the gateway's web server (see
// web_connection.h).
#include "gateway/web/web_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_message.h"
#include "core/http_serve.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "core/request_params.h"
#include "core/user_state.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "gateway/settings/settings.h"
#include "gateway/web/web_auth.h"
#include "gateway/web/web_routes.h"
#include "gateway/web/web_threads.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessConnection";

// The second line break closes the whole header block, so this must be the last header line a
// caller appends.
std::string ContentLengthLine(size_t n) {
  char buf[48];
  snprintf(buf, sizeof buf, "Content-Length: %u\r\n\r\n", static_cast<unsigned>(n));
  return buf;
}

// The 403 page of a refused connection; text is our own (never request text).
void SendConnectionRefused(WebRequestContext& ctx, const std::string& errorLine) {
  std::string body =
      "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\n" + errorLine + "</BODY></HTML>\r\n";
  std::string header = std::string(ctx.VersionText()) + " 403 Forbidden\r\n" + ctx.ConnectionHeader() +
                       "Content-Type: text/html\r\n" + ContentLengthLine(body.size());
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

// host must come without a port, since the TLS port is added here unless it is 443: host "gw",
// port 8443 and path "/ADMIN" give gw:8443/ADMIN.
void SendHttpsRedirect(WebRequestContext& ctx, const char* host, unsigned sslPort, const char* path) {
  std::string reply = std::string(ctx.VersionText()) + " 302 Redirect\r\n" + ctx.ConnectionHeader() +
                      "Content-length: 0\r\nLocation: https://" + host;
  if (sslPort != 443) reply += ":" + std::to_string(sslPort);
  reply += path;
  reply += "\r\n\r\n";
  SendWebReply(ctx, reply, "");
  ctx.handled = 1;
}

// The HTTPS redirects of a plain connection.
void ApplyHttpsRedirects(WebRequestContext& ctx) {
  // A request already on TLS must not be redirected again, or the client would loop.
  if (!SarvekTLSReady() || ctx.session) return;
  unsigned sslPort = CurrentWebPortSSL.load();
  if (sslPort == 0) return;
  char host[101];
  GetHostHeader(ctx.request.data, host, sizeof host);
  // Cuts a port off the Host value. Without a colon strcspn gives the full length, and the write
  // lands on the terminator already there.
  host[strcspn(host, ":")] = '\0';
  // Checked before the SSLRedirect setting, so these paths move to TLS whenever an SSL port is
  // open. Without a Host value there is nothing to redirect to, and the setting below decides.
  if (StartsWithNoCase(ctx.target, "/ADMIN") && host[0]) {
    SendHttpsRedirect(ctx, host, sslPort, "/ADMIN");
    return;
  }
  if (!CurrentSettings()->SSLRedirect) return;
  if (host[0]) {
    SendHttpsRedirect(ctx, host, sslPort, "/");
  } else {
    SendConnectionRefused(ctx, "ERROR:  SSL must be used to access this server\r\n");
  }
}

// Stages run in a fixed order, and a request handled earlier skips the rest. Finding no route
// leaves the flag clear, so the next stage gets its turn.
void RunStage(WebStage stage, WebRequestContext& ctx) {
  if (ctx.handled) return;
  if (const WebRoute* route = FindWebRoute(stage, ctx)) RunWebRoute(*route, ctx);
}

bool IsSecretParameterName(const std::string& rawName) {
  // Decoded first, so that an escaped spelling such as "Pass%77ord" is recognised as "Password"
  // too.
  std::string name = UrlDecode(rawName);
  if (FindStringNoCase(name.c_str(), "password") || FindStringNoCase(name.c_str(), "secret")) return true;
  if (name.size() >= 3 && EqualNoCase(std::string_view(name).substr(name.size() - 3), "-pw")) return true;
  return EqualNoCase(name, "OTAPIN");
}

bool IsParameterBoundary(char c) { return c == '?' || c == '&' || c == '/' || c == '\\'; }

// Resets the per-request fields and reads version, keep-alive and target.
void BeginRequest(WebRequestContext& ctx) {
  // The context outlives the request on a keep-alive connection. Without this reset the user,
  // options and handled flag of the previous request would apply to the next one.
  ctx.handled = 0;
  ctx.http11 = 0;
  ctx.post = 0;
  ctx.browser = 0;
  ctx.forcedSender[0] = '\0';
  ctx.userName[0] = '\0';
  ctx.password[0] = '\0';
  ctx.webOptions = 0;
  ctx.adminFlag = 0;
  ctx.inboxFlag = 0;
  ctx.userState = nullptr;
  ctx.continueURL[0] = '\0';
  ctx.requestLog.clear();
  StringListClear(ctx.submitted, kKeptStringListBytes);
  ctx.http11 = IsHTTP11RequestLine(ctx.request.data) ? 1 : 0;
  ctx.keepAlive = RequestKeepsAlive(ctx.request.data, CurrentSettings()->EnableKeepAlive) ? 1 : 0;
  RequestTarget(ctx.request.data, ctx.target, sizeof ctx.target);
}

// Names the request's client for the fetches made on its behalf
// (RequestClientAddress) while the request is served on this thread.
struct RequestClientScope {
  explicit RequestClientScope(const char* address) {
    std::snprintf(RequestClientAddress, sizeof RequestClientAddress, "%s", address);
  }
  // As a destructor it also runs on the early return in ServeRequest, so the address does not
  // linger for the thread's next work.
  ~RequestClientScope() { RequestClientAddress[0] = '\0'; }
};

// Serves the current request.
void ServeRequest(WebRequestContext& ctx) {
  RequestClientScope client(ctx.clientAddress);
  // The handlers look up some thirty parameters; the request is scanned
  // for its parameter boundaries once.
  RequestParamScope params(ctx.request.data);
  // Has to precede every reply: VersionText and ConnectionHeader read the flags it sets, and the
  // redirects read the target.
  BeginRequest(ctx);
  const char* request = ctx.request.data;
  // Runs ahead of the allow list, so a plain request may be answered with a redirect before its
  // address is checked.
  ApplyHttpsRedirects(ctx);

  char agent[101];
  GetUserAgentHeader(request, agent, sizeof agent);
  // SendWebErrorPage picks its status by this flag, so it is set before the stages run.
  ctx.browser = FindStringNoCase(agent, "Mozilla") ? 1 : 0;

  if (!ctx.handled && !IsIPAddressAllowed(ctx.clientAddress)) {
    WriteDebugLogF(kTag, "Connection not allowed from %s...\n", ctx.clientAddress);
    SendConnectionRefused(ctx, std::string("ERROR:  Connection not allowed from ") + ctx.clientAddress + ".\r\n");
  }
  RunStage(WebStage::kBeforeLogin, ctx);
  // The outcome is not looked at; the steps below go by ctx.handled alone.
  if (!ctx.handled) AuthenticateWebRequest(ctx);
  RunStage(WebStage::kAfterLogin, ctx);
  // An anonymous request gets a state, the shared "**system**" one, only with SeparateUserQueues
  // on; otherwise userState stays null, and handlers must expect that.
  if (!ctx.handled && (ctx.userName[0] || CurrentSettings()->SeparateUserQueues)) {
    // Records are never freed, so the send API may keep the pointer. The
    // login found the user's record already when it had one.
    if (!ctx.userState) {
      UserState* state = AcquireUserState(ctx.userName[0] ? ctx.userName : "**system**");
      ReleaseUserState(state);
      ctx.userState = state;
    }
  }
  if (ctx.handled) return;

  // API stage.
  ctx.requestLog.clear();
  // Set only here, so routes of the two earlier stages see post as 0 even for a POST.
  ctx.post = strncmp(request, "POST ", 5) == 0 ? 1 : 0;
  if (DebugLogWanted()) WriteDebugLogF(kTag, "Processing request %s", MaskRequestTarget(ctx.target).c_str());
  RunStage(WebStage::kApi, ctx);
  if (!ctx.requestLog.empty()) WriteDebugLog(kTag, ctx.requestLog.c_str());
  StringListClear(ctx.submitted, kKeptStringListBytes);
}

}  // namespace

void SendWebReply(WebRequestContext& ctx, const std::string& headerBlock, const std::string& body) {
  // One write: a body sent after its header would wait for the client's
  // delayed acknowledgement of the header segment.
  std::string reply;
  reply.reserve(headerBlock.size() + body.size());
  reply += headerBlock;
  reply += body;
  SendData(ctx.socket, ctx.session, reply.data(), reply.size());
}

void SendWebErrorPage(WebRequestContext& ctx, const char* status, const std::string& body) {
  // kNoCacheLines has no line break at its end, so one is added here before the closing
  // Content-Length line.
  std::string header = std::string(ctx.VersionText()) + " " + (ctx.browser ? "200 OK" : status) + "\r\n" +
                       ctx.ConnectionHeader() + "Content-Type: text/html\r\n" + kNoCacheLines + "\r\n" +
                       ContentLengthLine(body.size());
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

void SendWebNotFound(WebRequestContext& ctx) {
  // The explicit zero length tells a keep-alive client that the reply is complete.
  SendWebReply(ctx, std::string(ctx.VersionText()) + " 404 Not Found\r\n" + ctx.ConnectionHeader() +
                        "Content-Length: 0\r\n\r\n",
               "");
  ctx.handled = 1;
}

// Copies the target byte by byte, and at each name start looks ahead for "name=".
// "/?User=a&Password=x/y&Text=b" becomes "/?User=a&Password=****&Text=b".
std::string MaskRequestTarget(const char* target) {
  std::string t = target ? target : "";
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    bool atBoundary = i == 0 || IsParameterBoundary(t[i - 1]);
    if (atBoundary) {
      size_t eq = i;
      while (eq < t.size() && t[eq] != '=' && !IsParameterBoundary(t[eq])) ++eq;
      if (eq < t.size() && t[eq] == '=' && eq > i && IsSecretParameterName(t.substr(i, eq - i))) {
        // Only "?" and "&" end a value. A slash does not, although it may start a name, so "x/y"
        // is masked whole.
        size_t end = t.find_first_of("?&", eq + 1);
        if (end == std::string::npos) end = t.size();
        out.append(t, i, eq + 1 - i);
        out += "****";
        // Resumes on the separator itself, which is copied next and marks the following name as a
        // start.
        i = end;
        continue;
      }
    }
    out += t[i++];
  }
  return out;
}

void AppendHeaderLine(char* block, const char* line, size_t blockSize) {
  if (!block || blockSize == 0) return;
  size_t n = strnlen(block, blockSize - 1);
  // An unfinished last line is ended first, or the new header would run into it. The new line gets
  // no ending of its own here.
  if (n > 0 && block[n - 1] != '\r' && block[n - 1] != '\n') {
    AppendStringBounded(block, "\r\n", blockSize);
  }
  AppendStringBounded(block, line, blockSize);
}

// Returns 0 when the block already has a header of that name, 1 after appending. A line without a
// colon is appended unchecked.
int AddHeaderLineIfMissing(char* block, const char* line, size_t blockSize) {
  std::string name(line, strnlen(line, 500));
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    // The colon stays in the compared name, so "Content:" does not match "Content-Type:". Only
    // line starts are compared, without regard to case.
    name.resize(colon + 1);
    for (const char* p = block; *p;) {
      if (strncasecmp(p, name.c_str(), name.size()) == 0) return 0;
      const char* nl = strchr(p, '\n');
      if (!nl) break;
      p = nl + 1;
    }
  }
  AppendHeaderLine(block, line, blockSize);
  return 1;
}

void ServeWebRequest(WebRequestContext& ctx) {
  ServeRequest(ctx);
  // Freed only after ServeRequest has returned, because its parameter scope works on this data
  // until then.
  ctx.request.FreeData();
}

std::unique_ptr<WebConnection> OpenWebConnection(int sock, SSLSession session) {
  auto c = std::make_unique<WebConnection>();
  WebRequestContext& ctx = c->ctx;
  ctx.socket = sock;
  ctx.session = session;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  unsigned port = 0;
  // If this fails or the peer is not IPv4, clientAddress stays empty and the port is logged as 0.
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    inet_ntop(AF_INET, &peer.sin_addr, ctx.clientAddress, sizeof ctx.clientAddress);
    port = ntohs(peer.sin_port);
  }
  WriteDebugLogF(kTag, "Processing connection from %s:%u...", ctx.clientAddress, port);
  // Lets the serving loops, which test the flag first, read the first request; BeginRequest then
  // sets it anew for each one.
  ctx.keepAlive = 1;
  c->waitSince = MonotonicMs();
  return c;
}

int ReleaseWebConnection(std::unique_ptr<WebConnection> c) {
  WebRequestContext& ctx = c->ctx;
  if (ctx.session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(ctx.session);
  ctx.session = nullptr;
  // Copied out before the reset, which destroys the context holding it. The socket stays open so
  // that each caller can choose how to close it.
  int sock = ctx.socket;
  c.reset();
  WriteDebugLog(kTag, "Request processing complete");
  return sock;
}

// Blocks in ProcessRead between requests, so the calling thread belongs to this connection until
// the client ends it, keep-alive is cleared or shutdown begins.
void ProcessWebConnection(int sock, SSLSession session) {
  std::unique_ptr<WebConnection> c = OpenWebConnection(sock, session);
  WebRequestContext& ctx = c->ctx;
  while (ctx.keepAlive && !ShutdownFlag && ProcessRead(sock, session, ctx.request)) ServeWebRequest(ctx);
  // The connection is destroyed inside this call, so ctx must not be used after it.
  CloseSocketGracefully(ReleaseWebConnection(std::move(c)));
}

}  // namespace gw
