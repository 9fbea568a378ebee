// web_dispatch: see web_dispatch.h.
#include "mmsc/web/web_dispatch.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/mms_fields.h"
#include "platform/base/sysclock.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
namespace {

constexpr const char* kTag = "ThreadProcessConnection";
constexpr const char* kMMSContentType = "application/vnd.wap.mms-message";

// The path rows of both dispatch tables, in order; postToo: also a row of
// the table of POSTs with another content type.
struct PathRow {
  const char* prefix;
  WebRoute route;
  bool closes;
  bool postToo;
};

// No prefix here begins another, so at most one row fits a path and the order does not decide the
// route. The '?' in "/PROVISION?" is part of the match: without a query that path falls through to
// the default route.
constexpr PathRow kPathRows[] = {
    {"/ADMIN", WebRoute::kAdmin, true, true},         {"/PASSWORD", WebRoute::kPassword, true, true},
    {"/SIGNUP", WebRoute::kSignup, true, true},       {"/USER", WebRoute::kUser, true, true},
    {"/PROVISION?", WebRoute::kProvision, true, false}, {"/mm7", WebRoute::kMM7, false, true},
};

bool Visible(char c) { return static_cast<unsigned char>(c) > 0x20; }

// The size is checked first because a view has no NUL at its end, and strncasecmp could otherwise
// read past it.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The request target (second word of the request line).
std::string_view RequestTargetView(const char* request, size_t length) {
  size_t i = 0;
  while (i < length && Visible(request[i])) ++i;
  while (i < length && request[i] == ' ') ++i;
  size_t start = i;
  while (i < length && Visible(request[i])) ++i;
  // The view points into the request itself, even when it is empty. MaskedRequestHead relies on
  // this to work out the target's offset in the line.
  return std::string_view(request + start, i - start);
}

// The target without the scheme and host of an absolute form.
std::string_view PathOf(std::string_view target) {
  size_t skip = StartsNoCase(target, "http://") ? 7 : StartsNoCase(target, "https://") ? 8 : 0;
  if (!skip) return target;
  // The search starts behind the scheme, so the slashes of "//" are not taken for the path. An
  // absolute target without a path gives an empty view, which matches no row.
  size_t slash = target.find('/', skip);
  return slash == std::string_view::npos ? std::string_view() : target.substr(slash);
}

bool HoldsMessageType(const char* request, size_t length, size_t headerEnd) {
  // No empty line, or nothing after it, means there is no body to search.
  if (headerEnd == 0 || headerEnd >= length) return false;
  const auto* body = reinterpret_cast<const uint8_t*>(request + headerEnd);
  return core::FindMMSHeaderField(body, length - headerEnd, core::kMMSFieldMessageType, 16).has_value();
}

void SendNotFound(const WebRequest& req) {
  // The zero Content-Length lets a client on a kept connection see where the reply ends.
  std::string reply = std::string(core::HTTPVersionText(req.http11)) + " 404 Not Found\r\n" +
                      core::ConnectionHeaderLine(req.keepAlive) + "Content-Length: 0\r\n\r\n";
  core::SendData(req.socket, req.session, reply.data(), reply.size());
}

void SendUnknownRequestPage(const WebRequest& req) {
  SystemTime now;
  GetLocalSystemTime(now);
  char date[64];
  core::FormatRFC1123DateFromLocal(now, date);
  // The page carries no length, so its end is the closing of the connection. DecideWebRoute marks
  // kUnknownPost as closing for that reason to hold.
  std::string page = std::string("HTTP/1.0 500 Internal Error\r\nContent-Type: text/html\r\nConnection: close\r\n") +
                     "Date: " + date + "\r\nExpires: " + date + "\r\n\r\n" +
                     "<HTML><HEAD><TITLE>\r\nUnknown Request\r\n</TITLE></HEAD><BODY><H1>\r\n"
                     "Unknown request:  content type is unknown\r\n</H1></BODY></HTML>\r\n";
  core::SendData(req.socket, req.session, page.data(), page.size());
}

// A "/name=secret" target segment (after an optional mm1/, mm7/ or eaif/) with
// its secret as "****"; then the query's secret parameters.
std::string MaskTarget(std::string_view target) {
  std::string out(target);
  size_t pathStart = out.size() - PathOf(target).size();
  size_t p = pathStart;
  if (p < out.size() && out[p] == '/') ++p;
  std::string_view rest = std::string_view(out).substr(p);
  if (StartsNoCase(rest, "mm1/") || StartsNoCase(rest, "mm7/")) p += 4;
  else if (StartsNoCase(rest, "eaif/")) p += 5;
  size_t segEnd = out.find_first_of("/?", p);
  if (segEnd == std::string::npos) segEnd = out.size();
  size_t eq = out.find('=', p);
  if (eq != std::string::npos && eq < segEnd) {
    size_t end = out.find_first_of("/=?", eq + 1);
    if (end == std::string::npos) end = out.size();
    out.replace(eq + 1, end - eq - 1, "****");
  }
  return core::MaskURLPasswords(out);
}

}  // namespace

std::string_view RequestPathOf(const char* request, size_t length) {
  return PathOf(RequestTargetView(request, strnlen(request, length)));
}

WebRouteDecision DecideWebRoute(const char* request, size_t length) {
  WebRouteDecision d;
  length = strnlen(request, length);
  d.post = length >= 5 && strncasecmp(request, "POST ", 5) == 0;
  std::string_view path = PathOf(RequestTargetView(request, length));
  bool withType = false;
  bool mmsPost = false;
  size_t headerEnd = core::GetHeaderEndOffset(request);
  // Content-Type is looked up for POSTs only; a GET that carries one still uses the full table.
  if (d.post && headerEnd) {
    char type[256];
    withType = core::GetHeaderValue(request, "Content-Type:", type, sizeof type) != 0;
    // Comparing only the type's own length lets parameters follow it.
    mmsPost = withType && strncasecmp(type, kMMSContentType, std::strlen(kMMSContentType)) == 0;
  }
  // An MMS post without a message type is not refused here: withType is set, so it goes on to the
  // second table.
  if (mmsPost && HoldsMessageType(request, length, headerEnd)) {
    d.route = WebRoute::kMMSPdu;
    return d;
  }
  // A POST without Content-Type is routed like a GET. With one, rows without postToo are skipped,
  // so a typed POST to "/PROVISION?x=1" ends as kUnknownPost and closes the connection.
  bool secondTable = withType;
  for (const PathRow& row : kPathRows) {
    if (secondTable && !row.postToo) continue;
    if (StartsNoCase(path, row.prefix)) {
      d.route = row.route;
      d.closesConnection = row.closes;
      return d;
    }
  }
  d.route = secondTable ? WebRoute::kUnknownPost : WebRoute::kRetrieval;
  d.closesConnection = secondTable;
  return d;
}

void ServeWebRequest(core::HTTPExchange& ex, const char* peer) {
  const char* text = ex.request.data;
  size_t length = ex.request.length;
  // The test spares the work of building the masked copy when no log wants it.
  if (core::DebugLogWanted()) core::WriteDebugLog(kTag, MaskedRequestHead(text, length).c_str());
  WebRouteDecision d = DecideWebRoute(text, length);
  WebRequest req;
  req.socket = ex.socket;
  req.session = ex.session;
  req.text = ex.request.data;
  req.length = length;
  size_t headerEnd = core::GetHeaderEndOffset(text);
  // Without an empty line the whole text counts as header, which leaves the handler an empty body.
  req.headerLength = headerEnd ? headerEnd : length;
  req.peer = peer;
  req.http11 = ex.http11;
  // Set before the handler runs, so the handler sees the route's choice and can still change it;
  // the value it leaves is handed back to the loop at the end.
  req.keepAlive = ex.keepAlive && !d.closesConnection;
  if (d.route == WebRoute::kUnknownPost) {
    SendUnknownRequestPage(req);
  } else if (WebHandler handler = WebHandlerFor(d.route)) {
    handler(req);
  } else {
    SendNotFound(req);
  }
  ex.keepAlive = req.keepAlive;
}

void SendForbiddenPage(int sock, SSLSession session, const char* peer) {
  std::string page = std::string("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n") +
                     "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\n" +
                     "ERROR:  Connection not allowed from " + peer + ".\r\n</BODY></HTML>\r\n";
  core::SendData(sock, session, page.data(), page.size());
}

std::string MaskedRequestHead(const char* request, size_t length) {
  length = strnlen(request, length);
  size_t headerEnd = core::GetHeaderEndOffset(request);
  size_t headEnd = headerEnd ? headerEnd : length;
  std::string out;
  size_t lineEnd = 0;
  for (size_t pos = 0; pos < headEnd; pos = lineEnd) {
    lineEnd = pos;
    while (lineEnd < headEnd && request[lineEnd] != '\n') ++lineEnd;
    // The newline stays with its line, so joining the pieces gives back the original layout. A
    // last line without one ends at headEnd.
    if (lineEnd < headEnd) ++lineEnd;
    std::string_view line(request + pos, lineEnd - pos);
    if (pos == 0) {
      std::string_view target = RequestTargetView(request, lineEnd);
      // In "GET /joe=pw HTTP/1.1" the target starts at 4 and is 7 long, so "GET " and " HTTP/1.1"
      // are copied around the masked "/joe=****".
      size_t at = static_cast<size_t>(target.data() - request);
      out.append(line.substr(0, at)).append(MaskTarget(target)).append(line.substr(at + target.size()));
    } else if (StartsNoCase(line, "Authorization:") || StartsNoCase(line, "Proxy-Authorization:")) {
      // Everything after the colon goes, the scheme name and the line's own ending included, so a
      // new line ending is added.
      out.append(line.substr(0, line.find(':') + 1)).append(" ****\r\n");
    } else {
      out.append(line);
    }
  }
  if (length > headEnd) out += "[" + std::to_string(length - headEnd) + " bytes of body]";
  // Control characters become dots, tabs included, while CR and LF stay to keep the lines apart.
  for (char& c : out)
    if (c != '\r' && c != '\n' && static_cast<unsigned char>(c) < 0x20) c = '.';
  return out;
}

}  // namespace mmsc
