// wsp_reply: the replies a client reads (see wsp_pdu.h).
#include <ctime>
#include <string>

#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"
#include "platform/wsp/wsp_pdu.h"

namespace core {
namespace {

// The well-known header field names, indexed by code.
constexpr const char* kFieldNames[] = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges", "Age", "Allow",
    "Authorization", "Cache-Control", "Connection", "Content-Base", "Content-Encoding", "Content-Language",
    "Content-Length", "Content-Location", "Content-MD5", "Content-Range", "Content-Type", "Date", "ETag",
    "Expires", "From", "Host", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
    "If-Unmodified-Since", "Location", "Last-Modified", "Max-Forwards", "Pragma", "Proxy-Authenticate",
    "Proxy-Authorization", "Public", "Range", "Referer", "Retry-After", "Server", "Transfer-Encoding",
    "Upgrade", "User-Agent", "Vary", "Via", "Warning", "WWW-Authenticate", "Content-Disposition",
    "X-Wap-Application-Id", "X-Wap-Content-URI", "X-Wap-Initiator-URI", "Accept-Application",
    "Bearer-Indication", "Push-Flag", "Profile", "Profile-Diff", "Profile-Warning", "Expect", "TE", "Trailer",
    "Accept-Charset", "Accept-Encoding", "Cache-Control", "Content-Range", "X-Wap-Tod", "Content-ID",
    "Set-Cookie", "Cookie", "Encoding-Version", "Profile-Warning", "Content-Disposition", "X-WAP-Security",
    "Cache-Control",
};
// Codes at or past this count have no name: ReadField still reads their value, to stay in step,
// but adds no header.
constexpr size_t kFieldCount = sizeof kFieldNames / sizeof kFieldNames[0];

// Tells ReadField how to write out a binary value; under Text such a value is read past and
// dropped.
enum class ValueKind : uint8_t { Text, Integer, Date };

// Fields whose value is a number or a date (seconds since 1970).
struct FieldKind {
  uint8_t code;
  ValueKind kind;
};
// Codes are positions in kFieldNames, so 0x05 is Age and 0x12 is Date. KindOf takes a code not
// listed here as Text.
constexpr FieldKind kFieldKinds[] = {
    {0x05, ValueKind::Integer}, {0x0D, ValueKind::Integer}, {0x1E, ValueKind::Integer},
    {0x12, ValueKind::Date},    {0x14, ValueKind::Date},    {0x17, ValueKind::Date},
    {0x1B, ValueKind::Date},    {0x1D, ValueKind::Date},
};

// Typed content-type parameters whose value is a text (or, for charset
// and type, a number).
struct ParamName {
  uint8_t code;
  const char* name;
};
// Codes are held without their top bit. Some names have two codes: 0x05 and 0x17 both give name.
constexpr ParamName kParams[] = {
    {0x01, "charset"}, {0x05, "name"},     {0x06, "filename"}, {0x09, "type"},       {0x0A, "start"},
    {0x17, "name"},    {0x18, "filename"}, {0x19, "start"},    {0x1A, "start-info"},
};

struct StatusText {
  unsigned code;
  const char* reason;
};
// BuildHTTPReplyText falls back to the word Status for a number not listed here.
constexpr StatusText kReasons[] = {
    {200, "OK"},          {201, "Created"},      {202, "Accepted"},  {204, "No Content"},
    {301, "Moved Permanently"}, {302, "Found"},  {304, "Not Modified"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {403, "Forbidden"},   {404, "Not Found"}, {405, "Method Not Allowed"},
    {413, "Request Entity Too Large"}, {415, "Unsupported Media Type"}, {500, "Internal Server Error"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
};

using Cursor = const uint8_t*;

// A Text-string or Quoted-string at p up to its NUL; nothing without one.
std::optional<std::string> ReadText(Cursor& p, Cursor end) {
  // Works on a copy, so p moves, past the NUL, only when a whole text was found.
  Cursor q = p;
  // The leading quote octet marks the form and is not part of the text.
  if (q < end && (*q == 0x7F || *q == '"')) ++q;
  Cursor start = q;
  while (q < end && *q != 0) ++q;
  if (q >= end) return std::nullopt;
  std::string text(start, q);
  p = q + 1;
  return text;
}

// The octets of a value at p: its length form and where its content ends.
// A Value-length (0-30, or 31 and a uintvar) gives the content after it.
std::optional<std::pair<Cursor, Cursor>> ValueSpan(Cursor& p, Cursor end) {
  if (p >= end || *p > 31) return std::nullopt;
  Cursor q = p;
  uint32_t length = *q++;
  if (length == 31) {
    // Length 31 is an escape: the real length follows as a uintvar, for contents that 0-30 cannot
    // express.
    std::optional<uint32_t> n = DecodeWSPUintvar(q, end);
    if (!n) return std::nullopt;
    length = *n;
  }
  // Compared as a count before q + length is formed, so the span cannot end past the input. On
  // failure p stays where it was.
  if (static_cast<size_t>(end - q) < length) return std::nullopt;
  p = q + length;
  return std::make_pair(q, q + length);
}

// Formats in UTC, as the literal GMT in the pattern requires. The usual result is 29 characters,
// well within the buffer.
std::string HttpDate(uint32_t seconds) {
  time_t t = seconds;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

// Turns the octets after the media type into text such as "; charset=x; name=y". A first octet
// with the top bit set is a parameter code; otherwise the name is spelled out. Nothing is returned
// when a value is cut short, which makes ReadContentType fail too.
std::optional<std::string> ReadParams(Cursor p, Cursor end) {
  std::string out;
  while (p < end) {
    std::string name, value;
    if (*p >= 0x80) {
      uint8_t code = *p++ & 0x7F;
      for (const ParamName& n : kParams)
        if (n.code == code) name = n.name;
      // Without the form, the length of the value is unknown, so the next parameter cannot be
      // found. Parameters already read are kept.
      if (name.empty()) break;  // a parameter whose form is not known ends the walk
      // Only charset and type have numeric values here: 0x81 0xEA is charset with number 0x6A,
      // that is 106.
      if (p < end && *p >= 0x80 && (code == 0x01 || code == 0x09)) {
        uint8_t v = *p++ & 0x7F;
        value = code == 0x01 ? CharsetNumberToName(v) : WSPContentTypeToName(v);
      } else if (p < end && *p <= 30 && code == 0x01) {
        std::optional<uint32_t> v = DecodeWSPLongInteger(p, end);
        if (!v) return std::nullopt;
        value = CharsetNumberToName(*v);
      } else {
        std::optional<std::string> t = ReadText(p, end);
        if (!t) return std::nullopt;
        value = *t;
      }
    } else {
      std::optional<std::string> n = ReadText(p, end);
      if (!n) return std::nullopt;
      name = *n;
      // The first octet tells a number from a text. A name with nothing after it gets no number,
      // then fails in ReadText, so the whole list is rejected.
      std::optional<uint32_t> number = p < end && (*p >= 0x80 || *p <= 30) ? DecodeWSPIntegerValue(p, end) : std::nullopt;
      if (number) {
        value = std::to_string(*number);
      } else {
        std::optional<std::string> t = ReadText(p, end);
        if (!t) return std::nullopt;
        value = *t;
      }
    }
    // An empty value leaves the bare name, without an equals sign.
    out += "; " + name + (value.empty() ? "" : "=" + value);
  }
  return out;
}

// Chooses by the first octet: 0x80 and up is a one-octet code, 0x20 to 0x7F starts a text, and
// anything lower is a length followed by a media type and its parameters.
std::optional<std::string> ReadContentType(Cursor& p, Cursor end) {
  if (p >= end) return std::nullopt;
  if (*p >= 0x80) return std::string(WSPContentTypeToName(*p++ & 0x7F));
  if (*p >= 0x20) return ReadText(p, end);
  std::optional<std::pair<Cursor, Cursor>> span = ValueSpan(p, end);
  if (!span) return std::nullopt;
  // ValueSpan has already moved p past the whole value, so parsing stays inside stop and an early
  // end in ReadParams does not disturb the fields that follow.
  Cursor q = span->first, stop = span->second;
  std::string media;
  if (q < stop && *q >= 0x80) {
    media = WSPContentTypeToName(*q++ & 0x7F);
  } else if (q < stop && *q <= 30) {
    std::optional<uint32_t> code = DecodeWSPLongInteger(q, stop);
    if (!code) return std::nullopt;
    media = WSPContentTypeToName(*code);
  } else {
    std::optional<std::string> t = ReadText(q, stop);
    if (!t) return std::nullopt;
    media = *t;
  }
  std::optional<std::string> params = ReadParams(q, stop);
  if (!params) return std::nullopt;
  return media + *params;
}

// Searches the short list of exceptions; any other code is Text.
ValueKind KindOf(uint8_t code) {
  for (const FieldKind& k : kFieldKinds)
    if (k.code == code) return k.kind;
  return ValueKind::Text;
}

// One header field at p into reply (when its value has a form we name);
// false when the field is malformed.
bool ReadField(Cursor& p, Cursor end, WSPReply& reply) {
  std::string name;
  // 0xFF means the name was spelled out. Codes have seven bits, so none can equal it.
  uint8_t code = 0xFF;
  if (*p == 0x7F) {  // a code page shift: the page's fields are not ours
    if (end - p < 2) return false;
    p += 2;
    return true;
  }
  if (*p >= 0x01 && *p <= 0x1F) {  // a short-cut shift
    ++p;
    return true;
  }
  if (*p >= 0x80) {
    code = *p++ & 0x7F;
    if (code < kFieldCount) name = kFieldNames[code];
  } else {
    std::optional<std::string> n = ReadText(p, end);
    if (!n) return false;
    name = *n;
  }
  // A name with no value after it is malformed, and DecodeWSPReply then rejects the whole reply.
  if (p >= end) return false;
  std::string value;
  bool named = true;
  // A one-octet number is kept only for Integer fields: 0x85 0xBC is Age with 0x3C, giving "60".
  // For other fields it is read past without a header.
  if (*p >= 0x80) {
    value = std::to_string(*p++ & 0x7F);
    named = code != 0xFF && KindOf(code) == ValueKind::Integer;
  } else if (*p >= 0x20) {
    std::optional<std::string> t = ReadText(p, end);
    if (!t) return false;
    value = *t;
  } else {
    // Keeps the position of the length octet, because the long-integer decoder reads that octet
    // itself while ValueSpan moves p beyond the value.
    Cursor start = p;
    std::optional<std::pair<Cursor, Cursor>> span = ValueSpan(p, end);
    if (!span) return false;
    ValueKind kind = code == 0xFF ? ValueKind::Text : KindOf(code);
    // Other length-prefixed values are skipped whole. For example 0x85 0x02 0x0E 0x10 is Age with
    // two octets, giving "3600".
    named = kind != ValueKind::Text && *start <= 8;
    if (named) {
      Cursor q = start;
      std::optional<uint32_t> n = DecodeWSPLongInteger(q, end);
      if (!n) return false;
      value = kind == ValueKind::Date ? HttpDate(*n) : std::to_string(*n);
    }
  }
  if (named && !name.empty()) reply.headers.emplace_back(name, value);
  return true;
}

// Drops line ends and NULs, since a CR or LF inside a name or value would break the header line in
// the HTTP text.
std::string Clean(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

}  // namespace

// The high digit is the class for 1xx to 3xx, so 0x20 is 200. The 4xx codes run on past one digit:
// 0x44 is 404 and 0x51 is 417. Zero means no HTTP status, which DecodeWSPReply treats as a
// failure.
unsigned WSPStatusToHTTP(uint8_t code) {
  unsigned high = code >> 4, low = code & 0x0F;
  if (high >= 1 && high <= 3) return high * 100 + low;
  if (code >= 0x40 && code <= 0x51) return 400 + (code - 0x40);
  if (code >= 0x60 && code <= 0x65) return 500 + (code - 0x60);
  return 0;
}

// The reverse of WSPStatusToHTTP. A status with no code, such as 451, becomes 0x60, which is 500.
uint8_t HTTPStatusToWSP(unsigned status) {
  unsigned cls = status / 100, sub = status % 100;
  if (cls >= 1 && cls <= 3 && sub <= 15) return static_cast<uint8_t>(cls << 4 | sub);
  if (cls == 4 && sub <= 17) return static_cast<uint8_t>(0x40 + sub);
  if (cls == 5 && sub <= 5) return static_cast<uint8_t>(0x60 + sub);
  return 0x60;
}

// Returns the session number. The capabilities and headers are only checked to fit, not read.
std::optional<uint32_t> DecodeWSPConnectReply(const uint8_t* p, size_t size) {
  Cursor end = p + size;
  if (size < 1 || *p++ != kWSPConnectReplyPdu) return std::nullopt;
  std::optional<uint32_t> session = DecodeWSPUintvar(p, end);
  // Each read depends on the one before, so testing headers alone covers all three.
  std::optional<uint32_t> caps = session ? DecodeWSPUintvar(p, end) : std::nullopt;
  std::optional<uint32_t> headers = caps ? DecodeWSPUintvar(p, end) : std::nullopt;
  // Added in 64 bits because the sum of two 32-bit lengths could wrap and pass the test.
  if (!headers || static_cast<uint64_t>(*caps) + *headers > static_cast<uint64_t>(end - p)) return std::nullopt;
  return session;
}

std::optional<WSPReply> DecodeWSPReply(const uint8_t* p, size_t size) {
  Cursor end = p + size;
  if (size < 2 || *p++ != kWSPReplyPdu) return std::nullopt;
  WSPReply reply;
  reply.status = WSPStatusToHTTP(*p++);
  if (reply.status == 0) return std::nullopt;
  std::optional<uint32_t> headersLength = DecodeWSPUintvar(p, end);
  // Must come before headersEnd is formed, which bounds every header read below.
  if (!headersLength || *headersLength > static_cast<size_t>(end - p)) return std::nullopt;
  Cursor headersEnd = p + *headersLength;
  // The content type comes first and has no field name, so it is read before the field loop. With
  // no headers it stays empty.
  if (*headersLength > 0) {
    std::optional<std::string> type = ReadContentType(p, headersEnd);
    if (!type) return std::nullopt;
    reply.contentType = *type;
  }
  // ReadField looks at *p without a check, so it needs p < headersEnd. Each success consumes at
  // least one octet, which ends the loop.
  while (p < headersEnd)
    if (!ReadField(p, headersEnd, reply)) return std::nullopt;
  reply.body.assign(headersEnd, end);
  return reply;
}

std::string BuildHTTPReplyText(const WSPReply& reply) {
  const char* reason = "Status";
  for (const StatusText& s : kReasons)
    if (s.code == reply.status) reason = s.reason;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + Clean(reply.contentType) + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    // These two are written from contentType and from the size of the body held here, not from the
    // received fields.
    if (name == "Content-Length" || name == "Content-Type") continue;
    out += Clean(name) + ": " + Clean(value) + "\r\n";
  }
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  out.append(reply.body.begin(), reply.body.end());
  return out;
}

}  // namespace core
