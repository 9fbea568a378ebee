// pap_request: the PAP submission reader (see pap_request.h).
#include "gateway/wap/pap_request.h"

#include <cstdio>
#include <cstdlib>

#include "core/ip_patterns.h"
#include "core/util/strutil.h"
#include "core/util/xml_tags.h"

namespace gw {

using namespace core;

namespace {

// A longer boundary is cut, not refused. It still matches, because a delimiter is found by its
// beginning and the rest of its line is skipped.
constexpr size_t kMaxBoundary = 150;

size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0) {
  if (word.empty() || text.size() < word.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, word.size()), word)) return i;
  }
  return std::string_view::npos;
}

// A header value: optional quotes, ending at a blank, control character,
// ';' or a quote; at most max characters.
std::string HeaderValue(std::string_view text, size_t at, size_t max) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  // The opening quote is skipped because the loop below ends at a quote; without this a quoted
  // value would read as empty.
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  std::string out;
  while (at < text.size() && out.size() < max) {
    char c = text[at];
    if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"' || c == '\'') break;
    out += c;
    ++at;
  }
  return out;
}

// The value of "name" within one header line (the line's own parameters).
std::string LineParameter(std::string_view line, std::string_view name, size_t max) {
  // The name is passed with its '=', so the value starts directly after the match: charset="utf-8"
  // gives utf-8.
  size_t at = FindNoCase(line, name);
  return at == std::string_view::npos ? "" : HeaderValue(line, at + name.size(), max);
}

// The view leaves out the '\n' but keeps a '\r' before it; HeaderValue ends at that as a control
// character. at must not be past the end of text, which the loop in FindHeaderLine ensures.
std::string_view LineAt(std::string_view text, size_t at) {
  size_t end = text.find('\n', at);
  return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

// The header line named name (at a line start) in block, or empty.
bool FindHeaderLine(std::string_view block, std::string_view name, std::string_view& line) {
  size_t at = 0;
  while (at < block.size()) {
    std::string_view l = LineAt(block, at);
    // The name includes its colon, so a header whose name is merely longer does not match. When no
    // line matches, line keeps its earlier value, so callers read it only after a true result.
    if (l.size() >= name.size() && EqualNoCase(l.substr(0, name.size()), name)) {
      line = l.substr(name.size());
      return true;
    }
    at += l.size() + 1;
  }
  return false;
}

// Reduces an address value to the bare number or IP address: "WAPPUSH=+1234/TYPE=PLMN@host" loses
// the prefix, then everything from '@', then everything from "/TYPE=", leaving "+1234". The result
// can be empty, and the caller drops it then.
std::string Recipient(std::string value) {
  if (value.size() >= 8 && EqualNoCase(std::string_view(value).substr(0, 8), "wappush=")) value.erase(0, 8);
  size_t at = value.find('@');
  if (at != std::string::npos) value.resize(at);
  at = FindNoCase(value, "/TYPE=");
  if (at != std::string::npos) value.resize(at);
  return value;
}

}  // namespace

PAPRequest ParsePAPRequest(std::string_view request) {
  PAPRequest r;
  // Returns a copy of r as filled so far, so a refused request can still carry a push-id; callers
  // must look at ok first.
  auto fail = [&r](const char* reason) {
    r.ok = false;
    r.reason = reason;
    return r;
  };
  size_t headEnd = request.find("\r\n\r\n");
  // Without a blank line the whole request counts as header and the body starts at its end, so the
  // boundary search below finds nothing and the request is refused.
  size_t bodyAt = headEnd == std::string_view::npos ? request.size() : headEnd + 4;
  std::string_view head = request.substr(0, headEnd == std::string_view::npos ? request.size() : headEnd);
  std::string_view typeLine;
  if (!StartsWithNoCase(std::string(request.substr(0, 5)).c_str(), "POST ") ||
      !FindHeaderLine(head, "Content-Type:", typeLine)) {
    return fail("Unsupported or invalid Push Access Protocol (PAP) request - missing content type");
  }
  size_t t = 0;
  while (t < typeLine.size() && (typeLine[t] == ' ' || typeLine[t] == '\t')) ++t;
  if (!StartsWithNoCase(std::string(typeLine.substr(t, 10)).c_str(), "multipart/")) {
    return fail("Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart");
  }
  // The search covers the whole request, not just typeLine, so a boundary parameter on a
  // continuation line is found too.
  size_t b = FindNoCase(request, "boundary=");
  if (b == std::string_view::npos) return fail("Multipart MIME boundary invalid or missing");
  std::string boundary = HeaderValue(request, b + 9, kMaxBoundary);
  if (boundary.empty()) return fail("Multipart MIME boundary invalid or missing");
  boundary = "--" + boundary;
  // Starting at the later of the two positions skips the header block, and also the parameter
  // itself if it was found in the body.
  size_t first = request.find(boundary, std::max(bodyAt, b + 9));
  if (first == std::string_view::npos) return fail("Invalid MIME boundary");
  size_t part1 = request.find('\n', first + boundary.size());
  if (part1 == std::string_view::npos) return fail("Invalid MIME boundary");
  ++part1;
  size_t second = request.find(boundary, part1);
  if (second == std::string_view::npos) return fail("Closing MIME boundary not found");
  size_t part2 = request.find('\n', second + boundary.size());
  if (part2 == std::string_view::npos || part2 + 1 >= request.size()) return fail("Push MIME content part not found");
  ++part2;
  size_t third = request.find(boundary, part2);
  if (third == std::string_view::npos) return fail("Closing MIME boundary for push content part not found");

  // The three delimiters enclose two parts: the control document ends at the second, the push
  // content at the third. The views point into request, so only values copied into r outlive it.
  std::string_view control = request.substr(part1, second - part1);
  size_t pos = 0;
  for (std::string tag = GetNextXMLTag(control, pos); !tag.empty(); tag = GetNextXMLTag(control, pos)) {
    const bool push = tag == "push-message", address = tag == "address";
    if (push || address) {
      std::string name, value;
      // One pass over the attributes: a long list costs its length, not its square.
      for (size_t i = XMLAttributesStart(control, pos); ReadXMLAttribute(control, i, name, value);) {
        if (push && name == "push-id") {
          // The first push-id that is not empty is kept; later push-message tags do not replace
          // it.
          if (r.pushId.empty()) r.pushId = value.substr(0, 500);
          break;
        }
        if (address && name == "address-value") {
          std::string recipient = Recipient(value.substr(0, 1024));
          // Repeated addresses are kept, in document order.
          if (!recipient.empty()) r.recipients.push_back(recipient);
          break;
        }
      }
    }
    ++pos;
  }
  if (r.recipients.empty()) return fail("No valid push recipients");

  std::string_view part = request.substr(part2, third - part2);
  size_t blockEnd = part.find("\r\n\r\n");
  size_t contentAt = blockEnd == std::string_view::npos ? std::string_view::npos : blockEnd + 4;
  if (blockEnd == std::string_view::npos) {
    // Bare line feeds are accepted only when the part has no CR LF blank line. With neither, the
    // whole part is read as headers and the content is empty, which is refused at the end.
    blockEnd = part.find("\n\n");
    contentAt = blockEnd == std::string_view::npos ? part.size() : blockEnd + 2;
  }
  std::string_view block = part.substr(0, std::min(blockEnd, part.size()));
  std::string_view line;
  if (FindHeaderLine(block, "Content-Type:", line)) {
    r.contentType = HeaderValue(line, 0, 499);
    r.charset = LineParameter(line, "charset=", 99);
    r.sec = LineParameter(line, "SEC=", 99);
    r.mac = LineParameter(line, "MAC=", 99);
  }
  if (FindHeaderLine(block, "X-Wap-Application-ID:", line)) r.applicationId = HeaderValue(line, 0, 99);
  if (FindHeaderLine(block, "X-Wap-Initiator-URI:", line)) r.initiatorURI = HeaderValue(line, 0, 249);
  if (FindHeaderLine(block, "Push-flag:", line)) {
    // Only the low eight bits are kept, so 257 gives 1, and a value without leading digits gives
    // 0. That differs from -1, which stays when the header is absent.
    r.pushFlag = static_cast<int>(std::strtoul(HeaderValue(line, 0, 10).c_str(), nullptr, 10) & 0xFF);
  }
  std::string_view content = part.substr(std::min(contentAt, part.size()));
  if (FindHeaderLine(block, "Content-length:", line)) {
    size_t length = std::strtoul(HeaderValue(line, 0, 20).c_str(), nullptr, 10);
    // The length can only shorten the content: a larger value leaves everything up to the
    // delimiter, line break included. A value without digits reads as 0 and empties the content.
    if (length < content.size()) content = content.substr(0, length);
  } else {
    // In MIME the line break before a delimiter belongs to the delimiter, so exactly one is
    // removed, '\n' first because it hides the '\r'. Content ending in its own line break keeps
    // that one.
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  }
  if (content.empty() || r.contentType.empty()) return fail("Invalid push content");
  r.content = std::string(content);
  r.ok = true;
  return r;
}

bool IsPushAddress(const std::string& recipient) {
  if (recipient.empty()) return false;
  // Fifteen characters is the longest dotted IPv4 form (four groups of three digits and three
  // dots), and fits text with its closing zero. A text that is no valid address goes on to the
  // number test, where a dot refuses it.
  if (recipient.size() <= 15 && recipient.find_first_not_of("0123456789.") == std::string::npos) {
    char text[16];
    std::snprintf(text, sizeof text, "%s", recipient.c_str());
    if (IsValidIPAddress(text)) return true;
  }
  size_t digits = recipient.size() - (recipient[0] == '+' ? 1 : 0);
  if (digits == 0 || digits > kMaxPushNumberDigits) return false;
  // The search starts after an optional '+': for "+123" digits is 3 and the start is 1. A '+'
  // further on is refused like any other character.
  return recipient.find_first_not_of("0123456789", recipient.size() - digits) == std::string::npos;
}

}  // namespace gw
