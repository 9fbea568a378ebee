// route_http: one HTTP request of an outbound route on its connection.
#include "mmsc/vasp/route_http.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/inet_connect.h"
#include "core/util/base64.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/vasp_digest.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr size_t kStatusLineMax = 500;

// SendRouteHTTPRequest branches only on these flags, never on which user is calling. Rows are
// picked by position, so their order must follow the enumerators of RouteHTTPUser: MM7 is row 0,
// EAIF row 4. Only the EAIF row gives the trailing value, class4Answer; the others keep its
// default of false.
constexpr RouteHTTPVariant kVariants[] = {
    // 3GPP MM7
    {"MM7 - ", true, false, true, "MM7 - got unknown response - HTTP status - ", "MM7 - timeout waiting for response"},
    // EricssonMM7, AnnyWay, LogicaCMG
    {"MM7 - ", false, true, false, "MM7 - got unknown response - HTTP Status: ", "MM7 - timeout waiting for response"},
    // PHPMultipartPost
    {"MM7 - ", false, true, false, "MM7 - PHP Post - got unknown response - HTTP Status: ",
     "MM7 - timeout waiting for response"},
    // MM1 direct post
    {"MM1 - ", false, false, false, "MM1 - got unknown response - HTTP Status: ",
     "MM1 - timeout waiting for response"},
    // EAIF
    {"EAIF - ", true, true, false, "EAIF - got unknown response ", "EAIF - timeout waiting for response from server",
     true},
};

// The length test comes first, so a text shorter than the prefix is simply no match; an empty
// challenge or status therefore never matches.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// host[:port] as the Server names it (the scheme dropped, the path cut).
std::string ServerHostPart(const VASPRouteSettings& s) {
  std::string_view server = s.Server;
  if (StartsNoCase(server, "https://"))
    server.remove_prefix(8);
  else if (StartsNoCase(server, "http://"))
    server.remove_prefix(7);
  size_t cut = server.find('/');
  if (cut == std::string_view::npos) cut = server.find('\\');
  return core::WithoutControlChars(server.substr(0, cut));
}

// A header's value in a reply's complete header block, at most 2047 bytes.
std::string ReplyHeader(const std::string& head, const char* name) {
  char value[2048];
  core::GetHeaderValue(head.c_str(), name, value, sizeof value);
  return value;
}

// Connects link anew; an error text and false when that fails.
bool OpenLink(const RouteHTTPVariant& v, RouteConnection& link, const VASPRouteSettings& s, std::string& error) {
  std::string prefix = v.prefix;
  link.sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link.sock < 0) {
    error = prefix + "general socket error";
    return false;
  }
  // Must come before the connect, since the local address of a connected socket can no longer be
  // chosen.
  BindSocketToLocalAddress(link.sock, 0);
  std::string hostPart = ServerHostPart(s);
  if (core::InetServerConnect(link.sock, s.host, s.port) != 0) {
    error = prefix + "unable to connect to server " + hostPart;
    CloseRouteHTTPLink(link);
    return false;
  }
  if (s.tls) {
    // Zeroed so that the info[0] tests below can tell whether the TLS start left any text.
    char info[kSslTextSize] = {};
    link.session = core::StartClientTLS(link.sock, s.host, s.VerifyServerCertificate != 0, info);
    if (!link.session) {
      if (info[0]) core::WriteDebugLog(kTag, info);
      error = prefix + "unable to negotiate SSL/TLS connection with server " + hostPart;
      CloseRouteHTTPLink(link);
      return false;
    }
    core::WriteDebugLog(kTag, "SSL OK");
    if (info[0]) core::WriteDebugLog(kTag, info);
  }
  // The peer is noted only once connect and TLS have both succeeded; every failure path after the
  // socket exists empties link instead.
  link.host = s.host;
  link.port = s.port;
  return true;
}

// Adds no length field of its own, so Content-Length for the body has to come in with the caller's
// fields.
std::string BuildHead(const RouteHTTPVariant& v, const RouteHTTPRequest& r, bool keep) {
  std::string head = RouteHTTPHeadStart(v, r);
  head += r.headFields;
  // HTTP/1.1 connections persist by default, so a peer that should close after one reply has to be
  // told.
  if (v.connectionClose && !keep) head += "Connection: close\r\n";
  if (!r.extraHeader.empty()) {
    // UnescapeCRLF edits its text in place, hence the writable, null-terminated copy of the stored
    // setting.
    std::vector<char> extra(r.extraHeader.begin(), r.extraHeader.end());
    extra.push_back('\0');
    core::UnescapeCRLF(extra.data());
    head += extra.data();
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace

std::string RouteHTTPHeadStart(const RouteHTTPVariant& v, const RouteHTTPRequest& r) {
  const VASPRouteSettings& s = *r.settings;
  // The slash is supplied here: a path of "mm7" gives "POST /mm7 HTTP/1.1".
  std::string head = "POST /" + std::string(s.path) + " HTTP/1.1\r\n";
  // A route with an empty UserName sends no authorization line at all, whichever login the variant
  // uses.
  if (s.UserName[0]) {
    if (v.digestLogin)
      head += BuildHTTPAuthorizationHeader(r.route, s.UserName, s.Password, s.path);
    else
      head += "Authorization: Basic " + core::Base64EncodeString((std::string(s.UserName) + ":" + s.Password).c_str()) +
              "\r\n";
  }
  head += "Host: " + ServerHostPart(s) + "\r\n";
  return head;
}

const RouteHTTPVariant& RouteHTTPVariantOf(RouteHTTPUser user) { return kVariants[static_cast<size_t>(user)]; }

void CloseRouteHTTPLink(RouteConnection& link) {
  core::CloseConnection(link.sock, link.session);
  // Resetting the whole record also clears the peer, tick and request count, so the next
  // connection starts counting afresh.
  link = RouteConnection{};
}

std::string MaskRouteHTTPHead(std::string_view head) {
  std::string out;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    // end lies one past the newline, so each line keeps its own ending and pos always advances; a
    // last line without a newline runs to the end of the head.
    end = end == std::string_view::npos ? head.size() : end + 1;
    std::string_view line = head.substr(pos, end - pos);
    if (StartsNoCase(line, "Authorization:") || StartsNoCase(line, "Proxy-Authorization:"))
      out.append(line.substr(0, line.find(':') + 1)).append(" ****\r\n");
    else
      out.append(line);
    pos = end;
  }
  return out;
}

RouteHTTPReplyRules JudgeRouteHTTPReply(std::string_view reply) {
  RouteHTTPReplyRules r;
  size_t lineEnd = 0;
  // The carriage return of a normal reply ends the loop. The cast matters where char is signed:
  // bytes from 0x80 up would be negative there and cut the line short.
  while (lineEnd < reply.size() && lineEnd < kStatusLineMax && static_cast<unsigned char>(reply[lineEnd]) >= 0x20 &&
         reply[lineEnd] != 0x7F)
    ++lineEnd;
  r.statusLine.assign(reply.substr(0, lineEnd));
  std::string_view status = r.statusLine;
  size_t blank = status.find(' ');
  // "HTTP/1.1 200 OK" leaves "200 OK". A line without a blank leaves nothing, so success,
  // clientError and authFailure all stay false and the sender counts a temporary failure.
  status = blank == std::string_view::npos ? std::string_view() : status.substr(blank);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  r.success = !status.empty() && status.front() == '2';
  r.clientError = !status.empty() && status.front() == '4';
  r.authFailure = StartsNoCase(status, "401") || StartsNoCase(status, "407");

  // Header values are read from the complete header block only; a reply
  // without one has none.
  std::string head(reply.substr(0, reply.find('\0')));
  size_t headEnd = core::GetHeaderEndOffset(head.c_str());
  head.resize(headEnd);
  std::string connection = headEnd ? ReplyHeader(head, "Connection:") : "";
  // The default differs by version: without a Connection header an HTTP/1.0 reply means close,
  // while an HTTP/1.1 reply leaves the connection usable.
  if (StartsNoCase(reply, "HTTP/1.0"))
    r.close = strcasecmp(connection.c_str(), "Keep-Alive") != 0;
  else
    r.close = strcasecmp(connection.c_str(), "close") == 0;
  if (headEnd) {
    r.challenge = ReplyHeader(head, "WWW-Authenticate:");
    if (r.challenge.empty()) {
      r.challenge = ReplyHeader(head, "Proxy-Authenticate:");
      r.proxy = !r.challenge.empty();
    }
  }
  r.digest = StartsNoCase(r.challenge, "Digest");
  return r;
}

bool EndFailedRouteHTTPExchange(RouteThreadState& thread, RouteBatch& batch, const RouteHTTPResult& sent) {
  thread.reusedConnection = sent.reused;
  if (sent.count == RouteHTTPCount::Connection) {
    RouteConnectionFailure(thread, batch, sent.errorText);
    return true;
  }
  // Reaching this point means the peer was connected and did not refuse the login, so the run of
  // connection failures is over. A connection failure, by contrast, leaves the temporary count as
  // it was.
  thread.failures.connection = 0;
  if (sent.count == RouteHTTPCount::Temporary) {
    RouteTemporaryFailure(thread, batch, sent.errorText);
    return true;
  }
  thread.failures.temporary = 0;
  return false;
}

RouteHTTPResult SendRouteHTTPRequest(const RouteHTTPVariant& v, RouteConnection& link, const RouteHTTPRequest& r) {
  RouteHTTPResult result;
  const VASPRouteSettings& s = *r.settings;
  const bool keep = v.keptAlive && s.UseKeepAlive;
  bool digestRetried = false;
  // Runs at most twice: digestRetried lets only the first login refusal come back here, and every
  // other path returns.
  for (;;) {
    // Cleared on each pass, because a digest resend uses a new connection and the result describes
    // the last request.
    result.reused = false;
    if (link.sock >= 0 && keep && core::IsSocketAlive(link.sock)) {
      core::WriteDebugLog(kTag, "Re-using keep-alive connection");
      result.reused = true;
    } else if (link.sock >= 0) {
      if (keep) core::WriteDebugLog(kTag, "Error Re-using keep-alive connection");
      CloseRouteHTTPLink(link);
    }
    if (link.sock < 0 && !OpenLink(v, link, s, result.errorText)) {
      core::WriteDebugLog(kTag, result.errorText.c_str());
      result.count = RouteHTTPCount::Connection;
      return result;
    }

    // Built inside the loop so that a resend computes its authorization line from the challenge
    // just stored.
    std::string head = BuildHead(v, r, keep);
    if (core::DebugLogWanted()) {
      core::WriteDebugLog(kTag, MaskRouteHTTPHead(head).c_str());
      core::WriteDebugLog(kTag, std::string(r.body).c_str());
    }
    ++result.requestsSent;
    ++link.requestsServed;
    link.lastUseTick = TickCountMs();
    char* reply = nullptr;
    size_t length = 0;
    // The body goes out only if the head did. A failed send leaves length at 0 and is reported
    // like a time-out.
    if (core::SendData(link.sock, link.session, head.data(), head.size()) &&
        core::SendData(link.sock, link.session, r.body.data(), r.body.size())) {
      // HttpTimeout bounds each wait for more of the reply, twice it the
      // whole reply: a peer dripping bytes never holds the route.
      const int timeout = s.HttpTimeout > 0 ? s.HttpTimeout : 600;
      // An HttpTimeout of 30 gives 30 seconds per wait and 60 overall; zero or a negative value
      // gives 600 and 1200.
      length = HttpResponseWait(link.sock, link.session, &reply, 0, timeout, 2 * timeout);
    }
    if (length == 0) {
      if (reply) core::GWfree(reply);
      // Closing keeps a late reply from being read as the answer to the next request.
      CloseRouteHTTPLink(link);
      result.errorText = v.timeoutText;
      core::WriteDebugLog(kTag, result.errorText.c_str());
      result.count = RouteHTTPCount::Temporary;
      return result;
    }
    result.reply.assign(reply, length);
    core::GWfree(reply);
    RouteHTTPReplyRules rules = JudgeRouteHTTPReply(result.reply);
    result.headerLength = core::GetHeaderEndOffset(result.reply.c_str());
    // Without a complete header block the whole reply counts as header, so Body() is empty.
    if (result.headerLength == 0) result.headerLength = result.reply.size();
    const bool keepAfter = keep && !rules.close;

    if (rules.success || (v.class4Answer && rules.clientError)) {
      result.count = RouteHTTPCount::Success;
    } else if (rules.authFailure && v.digestLogin) {
      core::WriteDebugLog(kTag, "MM7 - got authorization failure");
      if (core::DebugLogWanted()) core::WriteDebugLog(kTag, core::WithoutControlChars(result.reply).c_str());
      // The tests run in this order so that a challenge is stored only for a first refusal of the
      // Digest kind.
      if (!digestRetried && rules.digest && SaveDigestChallenge(r.route, rules.proxy, rules.challenge)) {
        digestRetried = true;
        CloseRouteHTTPLink(link);
        result.reply.clear();
        continue;
      }
      // The empty challenge replaces the refused one, so later requests do not build on it.
      SaveDigestChallenge(r.route, false, "");
      result.errorText = "MM7 - got authorization failure";
      result.count = RouteHTTPCount::Connection;
    } else {
      result.errorText = std::string(v.unknownStatusText) + rules.statusLine;
      core::WriteDebugLog(kTag, result.errorText.c_str());
      if (core::DebugLogWanted()) core::WriteDebugLog(kTag, core::WithoutControlChars(result.reply).c_str());
      result.count = RouteHTTPCount::Temporary;
    }
    // Reached by failures too: a reply with an unknown status can still leave a kept connection
    // open for the next request.
    if (!(keepAfter && core::IsSocketAlive(link.sock))) CloseRouteHTTPLink(link);
    // The comma puts both resets under the condition, so a failed result carries no reply text and
    // no stale header length.
    if (result.count != RouteHTTPCount::Success) result.reply.clear(), result.headerLength = 0;
    return result;
  }
}

}  // namespace mmsc
