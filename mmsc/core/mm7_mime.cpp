// mm7_mime: MIME entity to WSP content type, part headers and body (see the
// header).
#include "mmsc/core/mm7_mime.h"

#include <string.h>
#include <strings.h>

#include <cstdio>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/base64.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_wsp.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

// Turns a MIME entity into the binary form of an MMS body. Convert splits the entity at its first
// empty line, has ReadEntityHeaders and ParseContentType write the WSP header bytes, undoes the
// transfer encoding and then stores the content or hands it to ConvertParts. ConvertParts cuts a
// multipart body at its boundary and calls Convert again for each part, one depth further down, so
// an error at any level travels back up and ends the whole conversion. The functions keep no
// shared state; everything passes through arguments and results.
constexpr const char* kTag = "ConvertMIMEEntityToWSP";
constexpr size_t kParamMax = 250;
constexpr size_t kBoundaryMax = 150;
constexpr size_t kPartNameMax = 249;
constexpr size_t kEncodingMax = 149;
// The high bit marks a well-known field or parameter number. Names without such a number are
// written as text by AppendText.
constexpr uint8_t kFieldContentLocation = 0x8E;
constexpr uint8_t kFieldContentURI = 0xB0;
constexpr uint8_t kFieldInitiatorURI = 0xB1;
constexpr uint8_t kFieldContentID = 0xC0;
constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamFileName = 0x86;
constexpr uint8_t kParamType = 0x89;
constexpr uint8_t kParamStart = 0x8A;

using Bytes = std::vector<uint8_t>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Writes a NUL-terminated WSP text. NULs inside the text are dropped because the first one would
// end it early. A first byte from 0x80 up would read as a well-known number, so the Quote byte
// goes in front. An empty text becomes a single 0.
void AppendText(Bytes& out, std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) out.push_back(0x7F);  // Quote
  for (char c : text)
    if (c) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

void AppendUintvar(Bytes& out, uint32_t value) {
  // A 32-bit value needs at most 5 bytes at 7 bits each, so the buffer has room to spare.
  uint8_t buf[8];
  size_t n = 0;
  core::EncodeWSPUintvar(value, buf, n);
  out.insert(out.end(), buf, buf + n);
}

struct HeaderLine {
  std::string name;
  std::string value;
};

// The header block's lines, continuation lines joined.
std::vector<HeaderLine> ReadHeaderLines(std::string_view block) {
  std::vector<HeaderLine> lines;
  std::string current;
  // Stores the collected line. A line without a colon is dropped, which also makes the call on a
  // still empty current harmless.
  auto flush = [&] {
    size_t colon = current.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < current.size() && IsBlank(current[v])) ++v;
      std::string value = current.substr(v);
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
      lines.push_back({current.substr(0, colon), std::move(value)});
    }
    current.clear();
  };
  size_t i = 0;
  while (i < block.size()) {
    size_t e = block.find('\n', i);
    if (e == std::string_view::npos) e = block.size();
    std::string_view line = block.substr(i, e - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = e + 1;
    // The leading blank is kept when joining, so folded words stay apart. With nothing collected
    // yet, a line that starts with a blank is taken as a line of its own.
    if (!line.empty() && IsBlank(line[0]) && !current.empty()) {
      current.append(line);
      continue;
    }
    flush();
    current.assign(line);
  }
  // A line is stored only when the next one begins, so the last one needs this call.
  flush();
  return lines;
}

// A parameter or media value: quoted with " or ', or bare up to ';' or
// white space; at most max characters.
std::string ReadValue(std::string_view s, size_t& i, size_t max) {
  std::string out;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    char q = s[i++];
    size_t e = s.find(q, i);
    // A missing closing quote makes the value run to the end of the text.
    if (e == std::string_view::npos) e = s.size();
    out.assign(s.substr(i, e - i));
    i = e < s.size() ? e + 1 : e;
  } else {
    size_t start = i;
    while (i < s.size() && s[i] != ';' && static_cast<unsigned char>(s[i]) > 0x20) ++i;
    out.assign(s.substr(start, i - start));
  }
  // The cut comes after i has moved past the whole value, so the caller goes on behind it and
  // never parses the cut-off tail as a further parameter.
  if (out.size() > max) out.resize(max);
  return out;
}

struct ParsedType {
  Bytes value;  // the WSP Content-type value
  std::string media;
  std::string boundary;
  std::string name;  // name= parameter
  bool multipart = false;
};

void AppendMedia(Bytes& out, const std::string& media) {
  // 255 is the answer for a media type without a code; such a type is written as text.
  unsigned code = WSPContentTypeToCode(media.c_str());
  if (code != 255) out.push_back(static_cast<uint8_t>(code | 0x80));
  else AppendText(out, media);
}

// Parameters are gathered in their own buffer first, because the Value-length in front of the
// media type has to count both.
ParsedType ParseContentType(std::string_view header, std::string_view replyApplicID, std::string_view applicID) {
  ParsedType t;
  size_t i = 0;
  while (i < header.size() && IsBlank(header[i])) ++i;
  t.media = ReadValue(header, i, kParamMax);
  if (t.media.empty()) t.media = "application/octet-stream";
  if (strncasecmp(t.media.c_str(), "multipart/", 10) == 0) {
    // Renamed before AppendMedia runs, so the code lookup sees the WAP name: "multipart/mixed"
    // becomes "application/vnd.wap.multipart.mixed".
    t.media = "application/vnd.wap.multipart." + t.media.substr(10);
    t.multipart = true;
  }
  if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "Content type=%s", core::WithoutControlChars(t.media).c_str());
  Bytes params;
  bool hasApplic = false, hasReply = false;
  // ReadValue leaves i behind a closing quote, so a ';' inside a quoted value does not start a new
  // parameter.
  while ((i = header.find(';', i)) != std::string_view::npos) {
    ++i;
    while (i < header.size() && static_cast<unsigned char>(header[i]) <= 0x20) ++i;
    size_t eq = i;
    while (eq < header.size() && header[eq] != '=' && header[eq] != ';') ++eq;
    // A parameter without '=' is skipped. i still stands at its name, and the next search finds
    // the ';' after it.
    if (eq >= header.size() || header[eq] != '=') continue;
    std::string name(header.substr(i, eq - i));
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 0x20) name.pop_back();
    i = eq + 1;
    while (i < header.size() && IsBlank(header[i])) ++i;
    bool isBoundary = core::EqualNoCase(name, "boundary");
    std::string value = ReadValue(header, i, isBoundary ? kBoundaryMax : kParamMax);
    if (isBoundary) {
      // Kept for ConvertParts only and not written out: the WSP multipart form separates its parts
      // by lengths.
      t.boundary = value;
    } else if (core::EqualNoCase(name, "charset")) {
      unsigned number = CharsetNameToNumber(value.c_str());
      // 0 means the charset name has no number; the parameter is then left out.
      if (number) {
        uint8_t buf[8];
        size_t n = 0;
        core::EncodeWSPIntegerValue(number, buf, n);
        params.push_back(kParamCharset);
        params.insert(params.end(), buf, buf + n);
      }
    } else if (core::EqualNoCase(name, "type")) {
      params.push_back(kParamType);
      AppendMedia(params, value);
    } else if (core::EqualNoCase(name, "name")) {
      params.push_back(kParamName);
      AppendText(params, value);
      // Also remembered as a part name, so that Convert does not make one up.
      t.name = value;
    } else if (core::EqualNoCase(name, "filename")) {
      params.push_back(kParamFileName);
      AppendText(params, value);
    } else if (core::EqualNoCase(name, "start")) {
      params.push_back(kParamStart);
      AppendText(params, value);
    } else if (core::EqualNoCase(name, "Application-ID")) {
      AppendText(params, "Application-ID");
      AppendText(params, value);
      hasApplic = true;
    } else if (core::EqualNoCase(name, "Reply-To-Application-ID")) {
      AppendText(params, "Reply-To-Application-ID");
      AppendText(params, value);
      hasReply = true;
    }
  }
  // The caller's ids only fill a gap; an id given in the header itself wins.
  if (!applicID.empty() && !hasApplic) {
    AppendText(params, "Application-ID");
    AppendText(params, applicID);
  }
  if (!replyApplicID.empty() && !hasReply) {
    AppendText(params, "Reply-To-Application-ID");
    AppendText(params, replyApplicID);
  }
  Bytes media;
  AppendMedia(media, t.media);
  // Without parameters the media type stands alone, with no length in front.
  if (params.empty()) {
    t.value = std::move(media);
    return t;
  }
  size_t length = media.size() + params.size();
  // Lengths up to 30 fit in one byte; 31 announces a uintvar length. A one-byte media code with
  // name=a.txt gives 1 + (1 + 5 + 1) = 8, written as 0x08. A length of 40 is written as 0x1F 0x28.
  if (length < 31) {
    t.value.push_back(static_cast<uint8_t>(length));
  } else {
    t.value.push_back(31);
    AppendUintvar(t.value, static_cast<uint32_t>(length));
  }
  t.value.insert(t.value.end(), media.begin(), media.end());
  t.value.insert(t.value.end(), params.begin(), params.end());
  return t;
}

// The filename= of a Content-Disposition value.
std::string DispositionFileName(std::string_view value) {
  for (size_t i = 0; (i = value.find(';', i)) != std::string_view::npos;) {
    ++i;
    while (i < value.size() && IsBlank(value[i])) ++i;
    // More than 9 characters must be left, so the comparison stays inside the view and an empty
    // filename= at the end is not a match.
    if (value.size() - i > 9 && strncasecmp(value.data() + i, "filename=", 9) == 0) {
      i += 9;
      return ReadValue(value, i, kPartNameMax);
    }
  }
  return {};
}

// Searches by length, so NULs in binary content do not stop it. The check on from keeps the
// subtraction below from wrapping.
const char* FindBytes(std::string_view hay, size_t from, std::string_view needle) {
  if (from > hay.size()) return nullptr;
  return static_cast<const char*>(memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size()));
}

// Declared ahead because ConvertParts and Convert call each other.
WSPConversion Convert(std::string_view entity, std::string_view replyApplicID, std::string_view applicID,
                      unsigned depth);

// The parts of a multipart body, each converted, as a WSP multipart body.
std::optional<std::string> ConvertParts(std::string_view body, const std::string& boundary, unsigned depth,
                                        WSPEntity& out) {
  // With an empty boundary the delimiter would be just "--" and would cut the content at every
  // double dash, so a substitute text is searched for instead.
  std::string delimiter = "--" + (boundary.empty() ? std::string("-bogus-boundary---") : boundary);
  if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "boundary = %s", core::WithoutControlChars(boundary).c_str());
  std::vector<WSPEntity> parts;
  // Text before the first delimiter is skipped. When no delimiter is found, the result is a
  // multipart body with a count of 0.
  const char* at = FindBytes(body, 0, delimiter);
  while (at) {
    size_t p = static_cast<size_t>(at - body.data()) + delimiter.size();
    // A delimiter followed by "--" closes the multipart; what comes after it is ignored.
    if (body.substr(p).starts_with("--")) break;
    if (p < body.size() && body[p] == '\r') ++p;
    if (p < body.size() && body[p] == '\n') ++p;
    const char* next = FindBytes(body, p, delimiter);
    size_t end = next ? static_cast<size_t>(next - body.data()) : body.size();
    size_t length = end - p;
    // The line break before a delimiter belongs to the delimiter: "abc", CR, LF has length 5 and
    // is cut to 3. A last part without a following delimiter keeps all its bytes.
    if (next && length > 2 && body[end - 1] == '\n') {
      --length;
      if (body[end - 2] == '\r') --length;
    }
    // Checked before the next part is converted, so exactly kWSPMultipartLimit parts still pass.
    if (parts.size() >= kWSPMultipartLimit) return "Too many parts in multipart content";
    // Parts get no application ids; those go into the outermost content type only.
    WSPConversion part = Convert(body.substr(p, length), {}, {}, depth + 1);
    if (!part.entity) return part.error;
    parts.push_back(std::move(*part.entity));
    at = next;
  }
  // The count comes first in the output, which is why all parts are collected before anything is
  // written.
  AppendUintvar(out.body, static_cast<uint32_t>(parts.size()));
  for (const WSPEntity& part : parts) {
    if (core::DebugLogWanted())
      core::WriteDebugLogF(kTag, "headerLen = %zu, contentTypeLen = %zu, bodyLen = %zu", part.headers.size(),
                           part.contentType.size(), part.body.size());
    // The first length covers content type and headers together, and the content type must come
    // first within it. A part with a 1-byte type, 12 header bytes and 300 body bytes starts with
    // uintvar 13 and uintvar 300.
    AppendUintvar(out.body, static_cast<uint32_t>(part.headers.size() + part.contentType.size()));
    AppendUintvar(out.body, static_cast<uint32_t>(part.body.size()));
    out.body.insert(out.body.end(), part.contentType.begin(), part.contentType.end());
    out.body.insert(out.body.end(), part.headers.begin(), part.headers.end());
    out.body.insert(out.body.end(), part.body.begin(), part.body.end());
  }
  out.partCount = parts.size();
  return std::nullopt;
}

// The header fields of one entity; fills what the body step needs.
struct EntityHeaders {
  std::string contentType;
  bool hasContentType = false;
  std::string partName;
  bool locationWritten = false;
  size_t contentLength = 0;
  std::string encoding;
};

// Writes the part headers in the order they arrive. Content type, length and encoding are only
// remembered, since Convert needs them for the later steps; if one is repeated, the last counts.
EntityHeaders ReadEntityHeaders(std::string_view block, Bytes& headers) {
  EntityHeaders h;
  for (const HeaderLine& line : ReadHeaderLines(block)) {
    const std::string& n = line.name;
    const std::string& v = line.value;
    if (core::EqualNoCase(n, "Content-location")) {
      headers.push_back(kFieldContentLocation);
      AppendText(headers, v);
      h.locationWritten = true;
      // The first name that is not empty wins, whether from here or from Content-disposition.
      if (h.partName.empty()) h.partName = v.substr(0, kPartNameMax);
    } else if (core::EqualNoCase(n, "Content-Length")) {
      // A value without digits gives 0, which Convert takes as no length given.
      h.contentLength = static_cast<size_t>(strtoull(v.c_str(), nullptr, 10));
    } else if (core::EqualNoCase(n, "Content-disposition")) {
      if (h.partName.empty()) h.partName = DispositionFileName(v);
    } else if (core::EqualNoCase(n, "X-WAP-Content-URI")) {
      headers.push_back(kFieldContentURI);
      AppendText(headers, v);
    } else if (core::EqualNoCase(n, "X-WAP-Initiator-URI")) {
      headers.push_back(kFieldInitiatorURI);
      AppendText(headers, v);
    } else if (core::EqualNoCase(n, "Content-ID")) {
      headers.push_back(kFieldContentID);
      // Only the opening quote is written; a WSP quoted string ends at its NUL.
      headers.push_back('"');
      for (char c : v)
        if (c) headers.push_back(static_cast<uint8_t>(c));
      headers.push_back(0);
    } else if (core::EqualNoCase(n, "Content-Type")) {
      h.contentType = v;
      h.hasContentType = true;
    } else if (core::EqualNoCase(n, "Content-Transfer-Encoding")) {
      h.encoding = v.substr(0, kEncodingMax);
    } else if (n.size() > 2 && strncasecmp(n.c_str(), "X-", 2) == 0) {
      // The two X-WAP headers with field numbers are tested earlier, otherwise they would land
      // here as text.
      AppendText(headers, n);
      AppendText(headers, v);
    }
  }
  return h;
}

WSPConversion Convert(std::string_view entity, std::string_view replyApplicID, std::string_view applicID,
                      unsigned depth) {
  WSPConversion result;
  // The outermost entity has depth 0, so depth 10 is still converted and 11 refused. This bounds
  // the recursion with ConvertParts.
  if (depth > kWSPMultipartDepth) {
    result.error = "Multipart content nested too deeply";
    return result;
  }
  WSPEntity out;
  size_t headerLength = MIMEHeaderBlockLength(entity);
  EntityHeaders h = ReadEntityHeaders(entity.substr(0, headerLength), out.headers);
  ParsedType type = ParseContentType(h.hasContentType ? h.contentType : "", replyApplicID, applicID);
  out.contentType = std::move(type.value);
  out.multipart = type.multipart;
  // The name= parameter is the last choice, after Content-location and Content-disposition.
  if (h.partName.empty()) h.partName = type.name;
  if (!out.multipart && h.partName.empty() && !h.locationWritten) {
    char name[16];
    snprintf(name, sizeof name, "%08X", core::GetSecureRandomID());
    std::string media = type.media;
    out.headers.push_back(kFieldContentLocation);
    AppendText(out.headers, name + GetExtensionForContentType(media.c_str()));
  }
  std::string_view content = entity.substr(headerLength);
  // The length counts bytes as transferred, so the cut must come before decoding.
  if (h.contentLength && h.contentLength < content.size()) {
    content = content.substr(0, h.contentLength);
    if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "Used content-length: %zu", h.contentLength);
  }
  bool base64 = core::EqualNoCase(h.encoding, "base64");
  bool quoted = core::EqualNoCase(h.encoding, "quoted-printable");
  // body may be a view into this string, so it has to live until the body has been copied or
  // split.
  std::string decoded;
  if (base64)
    core::Base64Decode(content.data(), content.size(), decoded);
  else if (quoted) decoded = DecodeQuotedPrintableBuffer(content);
  std::string_view body = base64 || quoted ? std::string_view(decoded) : content;
  if (out.multipart) {
    // The parts are searched for in the decoded text, since an encoded multipart would hide its
    // delimiters.
    if (auto error = ConvertParts(body, type.boundary, depth, out)) {
      result.error = *error;
      return result;
    }
  } else {
    out.body.assign(body.begin(), body.end());
  }
  // Set only here, so every early return leaves entity empty beside its error.
  result.entity = std::move(out);
  return result;
}

}  // namespace

// The result includes the empty line, so the content starts right there: "A: b", CR, LF, CR, LF,
// "xyz" gives 8.
size_t MIMEHeaderBlockLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    size_t end = e == std::string_view::npos ? text.size() : e;
    bool empty = true;
    for (size_t k = i; k < end; ++k)
      if (text[k] != '\r' && text[k] != ' ') {
        empty = false;
        break;
      }
    if (empty && e != std::string_view::npos) return e + 1;
    if (e == std::string_view::npos) break;
    i = e + 1;
  }
  return text.size();
}

// The first header with the name wins, with its folded lines joined. A header that is present but
// empty gives an empty string, not nullopt.
std::optional<std::string> MIMEHeaderValue(std::string_view headers, std::string_view name) {
  for (const HeaderLine& line : ReadHeaderLines(headers))
    if (core::EqualNoCase(line.name, name)) return line.value;
  return std::nullopt;
}

WSPConversion ConvertMIMEEntityToWSP(std::string_view entity, std::string_view replyApplicID,
                                     std::string_view applicID) {
  return Convert(entity, replyApplicID, applicID, 0);
}

std::string DecodeQuotedPrintableBuffer(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size() && text[i];) {
    char c = text[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Both digits must lie inside the text. In "a=4" at the end only the '=' is dropped, giving
    // "a4".
    if (i + 2 < text.size() && core::IsHexDigit(static_cast<unsigned char>(text[i + 1])) &&
        core::IsHexDigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(core::HexDigitValue(text[i + 1]) * 16 + core::HexDigitValue(text[i + 2])));
      // The decoded byte is not looked at again, so "=3D41" gives "=41" and not "A".
      i += 3;
      continue;
    }
    // Steps over the '=' of a soft line break as well as a stray one; for the latter the loop
    // below moves nothing.
    ++i;
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  }
  return out;
}

}  // namespace mmsc
