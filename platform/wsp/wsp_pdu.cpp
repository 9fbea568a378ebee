// wsp_pdu: the requests a client sends (see wsp_pdu.h).
#include <strings.h>

#include <cstdlib>
#include <string>

#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"
#include "platform/wsp/wsp_pdu.h"

namespace core {
namespace {

// A method's name, its PDU type octet and the layout BuildWSPMethod uses: with hasBody the PDU
// carries a headers length, a content type and a body.
struct MethodCode {
  const char* name;
  uint8_t code;
  bool hasBody;
};
constexpr MethodCode kMethods[] = {
    {"GET", 0x40, false},    {"OPTIONS", 0x41, false}, {"HEAD", 0x42, false},
    {"DELETE", 0x43, false}, {"TRACE", 0x44, false},   {"POST", 0x60, true},
    {"PUT", 0x61, true},
};

// Headers the gateway writes itself for the request it makes.
constexpr const char* kDroppedHeaders[] = {"Host", "Content-Length", "Connection", "Keep-Alive",
                                           "Proxy-Connection", "Transfer-Encoding"};

// Put before text that starts at 0x80 or above, which a reader would otherwise take for a
// one-octet value, as SkipWSPValue does.
constexpr uint8_t kTextQuote = 0x7F;
constexpr uint8_t kClientSduCapability = 0x80;
constexpr uint8_t kServerSduCapability = 0x81;
constexpr uint8_t kWSPVersion = 0x10;

// Five octets are enough because a 32-bit value has at most five groups of seven bits.
void PutUintvar(uint32_t v, std::vector<uint8_t>& out) {
  uint8_t b[5];
  size_t n = 0;
  EncodeWSPUintvar(v, b, n);
  out.insert(out.end(), b, b + n);
}

void PutText(std::string_view text, std::vector<uint8_t>& out) {
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(kTextQuote);
  // An embedded NUL is dropped, since it would end the text early and make the reader take the
  // rest as the next field.
  for (char c : text)
    if (c != '\0') out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

// Refuses empty names, controls, space, non-ASCII octets and separators. An accepted name
// therefore starts between 0x21 and 0x7E and is recognised as text on the wire.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// Also strips a trailing CR, which lets ForEachHeaderLine split at LF alone and handle both CRLF
// and LF lines.
std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// Calls f(name, value) for each "Name: value" line of text.
template <typename F>
void ForEachHeaderLine(std::string_view text, F f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Splits at the first colon only, so "Host: a:80" gives the value "a:80". A line without a
    // colon is skipped.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    f(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
}

void PutHeader(std::string_view name, std::string_view value, std::vector<uint8_t>& out) {
  // Checked before anything is written, so name and value are left out together and the pairs stay
  // in step.
  if (!IsToken(name)) return;
  PutText(name, out);
  PutText(value, out);
}

// A content type: the well-known code of the media type when it has one,
// else its text; parameters in the general form as untyped texts.
void PutContentType(std::string_view value, std::vector<uint8_t>& out) {
  size_t semi = value.find(';');
  std::string media(Trim(value.substr(0, semi)));
  unsigned code = WSPContentTypeToCode(media.c_str());
  std::vector<uint8_t> form;
  // The 255 of an unknown type fails this test and the type goes out as text.
  if (code < 0x80) {
    form.push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    PutText(media, form);
  }
  // Without parameters no length is written: "text/plain" is the single octet 83.
  if (semi == std::string_view::npos) {
    out.insert(out.end(), form.begin(), form.end());
    return;
  }
  std::string_view rest = value.substr(semi + 1);
  while (!rest.empty()) {
    size_t next = rest.find(';');
    std::string_view param = Trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t eq = param.find('=');
    std::string_view name = Trim(param.substr(0, eq));
    // Also passes over the empty pieces left by a doubled or trailing semicolon.
    if (!IsToken(name)) continue;
    std::string_view v = eq == std::string_view::npos ? std::string_view() : Trim(param.substr(eq + 1));
    PutText(name, form);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      // Only the opening quote is sent; the NUL from PutText ends the value, so the closing one is
      // dropped.
      form.push_back('"');
      PutText(v.substr(1, v.size() - 2), form);
    } else if (v.empty()) {
      form.push_back(0);
    } else {
      PutText(v, form);
    }
  }
  // Lengths up to 30 fit in one octet, as 31 announces a uintvar. "text/plain; charset=utf-8" has
  // a form of 1 + 8 + 6 = 15 octets and begins 0F 83.
  if (form.size() <= 30) {
    out.push_back(static_cast<uint8_t>(form.size()));
  } else {
    out.push_back(0x1F);
    PutUintvar(static_cast<uint32_t>(form.size()), out);
  }
  out.insert(out.end(), form.begin(), form.end());
}

// The length in front counts the id octet and the value, hence the separate body. Id 0x80 with
// 1400 gives 03 80 8A 78.
void PutCapability(uint8_t id, uint32_t value, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body = {id};
  PutUintvar(value, body);
  PutUintvar(static_cast<uint32_t>(body.size()), out);
  out.insert(out.end(), body.begin(), body.end());
}

// Compares lengths first: it rules out mere prefixes and keeps strncasecmp inside the view, which
// has no NUL of its own.
bool Is(std::string_view name, const char* wanted) {
  return name.size() == std::char_traits<char>::length(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
}

bool Dropped(std::string_view name) {
  for (const char* d : kDroppedHeaders)
    if (Is(name, d)) return true;
  return false;
}

}  // namespace

std::optional<HTTPRequestText> ParseHTTPRequestText(const uint8_t* p, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(p), size);
  size_t headEnd = text.find("\r\n\r\n");
  size_t bodyAt = headEnd == std::string_view::npos ? std::string_view::npos : headEnd + 4;
  if (headEnd == std::string_view::npos) {
    headEnd = text.find("\n\n");
    bodyAt = headEnd == std::string_view::npos ? headEnd : headEnd + 2;
  }
  if (headEnd == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, headEnd);
  size_t nl = head.find('\n');
  std::string_view line = Trim(head.substr(0, nl));
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  size_t sp2 = line.find(' ', sp1 + 1);
  HTTPRequestText r;
  r.method = std::string(line.substr(0, sp1));
  // Without a second space the rest of the line is the URI, so a request line lacking the version
  // is accepted. In "GET /a HTTP/1.1" the spaces at 3 and 6 give a count of 2, "/a".
  r.uri = std::string(Trim(line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1)));
  if (r.uri.empty()) return std::nullopt;
  // The largest value stands for no Content-Length, so the later comparison then leaves the body
  // whole. A value strtoul cannot read becomes 0 and empties the body.
  size_t contentLength = std::string_view::npos;
  if (nl != std::string_view::npos) {
    ForEachHeaderLine(head.substr(nl + 1), [&](std::string_view name, std::string_view value) {
      if (Is(name, "Content-Type")) {
        r.contentType = std::string(value);
      } else if (Is(name, "Content-Length")) {
        contentLength = std::strtoul(std::string(value).c_str(), nullptr, 10);
      } else if (!Dropped(name)) {
        r.headers.emplace_back(std::string(name), std::string(value));
      }
    });
  }
  std::string_view body = text.substr(bodyAt);
  if (contentLength < body.size()) body = body.substr(0, contentLength);
  r.body.assign(body.begin(), body.end());
  return r;
}

std::vector<uint8_t> EncodeWSPTextHeaders(std::string_view lines) {
  std::vector<uint8_t> out;
  ForEachHeaderLine(lines, [&](std::string_view name, std::string_view value) { PutHeader(name, value, out); });
  return out;
}

// Capabilities and headers are encoded first because both lengths precede both blocks in the PDU.
// The one size is offered for each direction.
std::vector<uint8_t> BuildWSPConnect(std::string_view headerLines, uint32_t clientSduSize) {
  std::vector<uint8_t> caps;
  PutCapability(kClientSduCapability, clientSduSize, caps);
  PutCapability(kServerSduCapability, clientSduSize, caps);
  std::vector<uint8_t> headers = EncodeWSPTextHeaders(headerLines);
  std::vector<uint8_t> out = {kWSPConnectPdu, kWSPVersion};
  PutUintvar(static_cast<uint32_t>(caps.size()), out);
  PutUintvar(static_cast<uint32_t>(headers.size()), out);
  out.insert(out.end(), caps.begin(), caps.end());
  out.insert(out.end(), headers.begin(), headers.end());
  return out;
}

// Method names match in any case. Get "/a" without headers becomes 40 02 2F 61; no headers length
// is written there, so the headers run to the end of the PDU, and a body or content type in the
// request is not sent.
std::optional<std::vector<uint8_t>> BuildWSPMethod(const HTTPRequestText& request) {
  const MethodCode* method = nullptr;
  for (const MethodCode& m : kMethods)
    if (strcasecmp(m.name, request.method.c_str()) == 0) method = &m;
  if (!method) return std::nullopt;
  std::vector<uint8_t> headers;
  for (const auto& [name, value] : request.headers) PutHeader(name, value, headers);
  std::vector<uint8_t> out = {method->code};
  PutUintvar(static_cast<uint32_t>(request.uri.size()), out);
  if (!method->hasBody) {
    out.insert(out.end(), request.uri.begin(), request.uri.end());
    out.insert(out.end(), headers.begin(), headers.end());
    return out;
  }
  std::vector<uint8_t> type;
  PutContentType(request.contentType.empty() ? "application/octet-stream" : request.contentType, type);
  // The content type counts towards the headers length and must stand before the other headers.
  // The reader finds where the body starts from this sum.
  PutUintvar(static_cast<uint32_t>(type.size() + headers.size()), out);
  out.insert(out.end(), request.uri.begin(), request.uri.end());
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), headers.begin(), headers.end());
  out.insert(out.end(), request.body.begin(), request.body.end());
  return out;
}

// sessionId is the number DecodeWSPConnectReply gave for the session; 300 gives 05 82 2C.
std::vector<uint8_t> BuildWSPDisconnect(uint32_t sessionId) {
  std::vector<uint8_t> out = {kWSPDisconnectPdu};
  PutUintvar(sessionId, out);
  return out;
}

}  // namespace core
