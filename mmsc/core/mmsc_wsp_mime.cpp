// mmsc_wsp_mime: see mmsc_wsp_mime.h.
#include "mmsc/core/mmsc_wsp_mime.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_mime_encode.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_wsp.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {
namespace {

using Ptr = const uint8_t*;

// Turns a WSP multipart entry, which is two lengths, a content type, part headers and data, into
// MIME or form-data headers and body. ReadEntry checks the lengths and splits the entry,
// ReadPartInfo turns its headers into text, and Converter writes the result as a leaf or as a
// multipart, calling itself for each entry inside. FrameMMSBodyAsEntry gives the body of a whole
// PDU the same entry layout, so it can take that path too. A conversion works on one settings
// snapshot from start to end.
constexpr const char* kTag = "ConvertWSPPartToMIME";
constexpr size_t kMaxParts = 1001;
// Bounds the recursion: a WAP multipart at this depth is not opened but written as a leaf with its
// data as it stands.
constexpr int kMaxDepth = 10;
constexpr size_t kMaxTypeText = 199;
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFileName = 249;
constexpr const char* kWapMultipart = "application/vnd.wap.multipart.";

// The range includes 0x7F, the Quote octet that may lead a Text-string and that ReadText drops.
bool IsTextStart(uint8_t c) { return c >= 0x20 && c < 0x80; }

// A Text-string up to its NUL or end (a leading Quote octet dropped).
std::string ReadText(Ptr& p, Ptr end) {
  // Moves p past the text and its NUL. When p is before end it advances by at least one byte, even
  // for an empty string, which keeps the loops that call it from standing still.
  if (p < end && *p == 0x7F) ++p;
  Ptr start = p;
  while (p < end && *p) ++p;
  std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  if (p < end) ++p;
  return text;
}

// A PDU text made safe for a MIME header: no control characters; inside a
// quoted value no quotes either.
std::string HeaderSafe(std::string_view text, bool quoted) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<uint8_t>(c);
    // Without CR and LF a value cannot leave its header line. Bytes from 0x80 pass, so UTF-8 names
    // survive.
    if (u < 0x20 || u == 0x7F || (quoted && (c == '"' || c == '\\'))) continue;
    out.push_back(c);
  }
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + HeaderSafe(text, true) + "\""; }

// True when the text may stand unquoted in a MIME header; empty text is no token. The range test
// runs before strchr, which would otherwise find a NUL in its own terminator.
bool IsTokenText(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) <= 0x20 || static_cast<uint8_t>(c) >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", c))
      return false;
  return !text.empty();
}

// Pointers into the caller's buffer, which must outlive the entry; nothing is copied. The content
// type runs from headers to typeEnd, the other headers from there to headersEnd, and data starts
// where they end.
struct Entry {
  Ptr headers;
  Ptr typeEnd;
  Ptr headersEnd;
  Ptr data;
  size_t dataLength;
  Ptr next;
};

std::optional<Entry> ReadEntry(Ptr p, Ptr end) {
  // Each decode moves p past the number it read, so the second call finds the data length and p
  // then stands at the headers.
  std::optional<uint32_t> headersLength = core::DecodeWSPUintvar(p, end);
  std::optional<uint32_t> dataLength = headersLength ? core::DecodeWSPUintvar(p, end) : std::nullopt;
  if (!dataLength) return std::nullopt;
  size_t left = static_cast<size_t>(end - p);
  // Compared by subtraction so that two large lengths cannot overflow a sum: with 10 bytes left
  // and 4 of headers, a data length of 7 is refused because only 6 remain.
  if (*headersLength > left || *dataLength > left - *headersLength) return std::nullopt;
  Entry e;
  e.headers = p;
  e.headersEnd = p + *headersLength;
  e.typeEnd = SkipWSPValue(p, e.headersEnd);
  e.data = e.headersEnd;
  e.dataLength = *dataLength;
  e.next = e.data + e.dataLength;
  return e;
}

// What the headers of one entry say.
struct PartInfo {
  std::string mediaType;
  std::string mimeParams;  // "; name=..." as the MIME form writes them
  std::string start;       // Start parameter text
  // Kept as read from the PDU, except charset, which is a table name; whoever writes one of the
  // texts out must pass it through HeaderSafe or Quoted.
  std::string name, filename, location, charset;
  std::string headers;     // Content-location, Content-ID, X- lines
};

// Accepts the three WSP forms: a single code octet, a bare text, or a length followed by a type
// and its parameters. Each parameter it understands is appended to mimeParams, and name, filename,
// start and charset are also kept on their own.
void ReadContentType(Ptr p, Ptr end, PartInfo& info) {
  if (p >= end) return;
  if (*p >= 0x80) {
    info.mediaType = WSPContentTypeToName(*p);
    return;
  }
  // The length is only stepped over, since end already bounds the value. In 03 83 81 EA the 03 is
  // skipped, 83 is the type, 81 the charset parameter and EA the number 0x6A = 106.
  if (*p < 0x20) {
    Ptr q = p + 1;
    if (*p == 31 && !core::DecodeWSPUintvar(q, end)) return;
    p = q;
  }
  if (p >= end) return;
  if (*p >= 0x80) {
    info.mediaType = WSPContentTypeToName(*p++);
  } else if (IsTextStart(*p)) {
    info.mediaType = HeaderSafe(ReadText(p, end).substr(0, kMaxTypeText), false);
  } else {
    // A type in neither form is skipped and mediaType stays empty, but the parameters after it are
    // still read.
    p = SkipWSPValue(p, end);
  }
  while (p < end) {
    uint8_t code = *p;
    if (code < 0x80) {
      std::string name = ReadText(p, end);
      if (p < end && IsTextStart(*p)) {
        std::string value = HeaderSafe(ReadText(p, end), false);
        name = HeaderSafe(name, false);
        // The name goes into the header unquoted, so a parameter whose name is no token is
        // dropped; a value that is no token gets quotes instead.
        if (!value.empty() && IsTokenText(name))
          info.mimeParams += "; " + name + "=" + (IsTokenText(value) ? value : Quoted(value));
      } else {
        p = SkipWSPValue(p, end);
      }
      continue;
    }
    ++p;
    Ptr valueEnd = SkipWSPValue(p, end);
    Ptr q = p;
    // p moves on before the value is interpreted, so an unknown code or a malformed value costs
    // only that parameter. The cases read through q and stop at valueEnd.
    p = valueEnd;
    const bool text = q < valueEnd && IsTextStart(*q);
    switch (code) {
      // The paired case labels are two WSP codes for the same parameter.
      case 0x85:
      case 0x97:
        // The comma operator keeps both assignments under the if; as two statements, the second
        // would add a name even when the value is no text.
        if (text) info.name = ReadText(q, valueEnd), info.mimeParams += "; name=" + Quoted(info.name);
        break;
      case 0x86:
      case 0x98:
        if (text) info.filename = ReadText(q, valueEnd), info.mimeParams += "; filename=" + Quoted(info.filename);
        break;
      case 0x8A:
      case 0x99:
        if (text) info.start = ReadText(q, valueEnd), info.mimeParams += "; start=" + Quoted(info.start);
        break;
      case 0x81: {
        std::optional<uint32_t> n = core::DecodeWSPIntegerValue(q, valueEnd);
        std::string name = n ? CharsetNumberToName(*n) : "unknown";
        // A number without a known name adds no charset parameter, and charset stays empty, so
        // FormLeaf leaves the data unconverted.
        if (name != "unknown") {
          info.charset = name;
          info.mimeParams += "; charset=" + name;
        }
        break;
      }
      case 0x89:
        if (q < valueEnd && *q >= 0x80) {
          info.mimeParams += "; type=" + Quoted(WSPContentTypeToName(*q));
        } else if (text) {
          info.mimeParams += "; type=" + Quoted(ReadText(q, valueEnd).substr(0, kMaxTypeText));
        }
        break;
      default:
        break;
    }
  }
}

// Reads the headers after the content type and keeps three kinds: Content-Location, Content-ID and
// textual X- headers. Others are skipped by their value length, so they do not disturb what
// follows.
void ReadPartHeaders(Ptr p, Ptr end, PartInfo& info) {
  while (p < end) {
    uint8_t code = *p;
    if (code < 0x80) {
      std::string name = ReadText(p, end);
      if (p < end && IsTextStart(*p)) {
        std::string value = ReadText(p, end);
        if (name.size() >= 2 && (name[0] == 'X' || name[0] == 'x') && name[1] == '-' && IsTokenText(name)) {
          std::string line = name + ": " + HeaderSafe(value, false);
          // Cut before the line end is added, so even an overlong header closes with its CRLF.
          if (line.size() > kMaxHeaderLine) line.resize(kMaxHeaderLine);
          info.headers += line + "\r\n";
        }
      } else {
        p = SkipWSPValue(p, end);
      }
      continue;
    }
    ++p;
    Ptr valueEnd = SkipWSPValue(p, end);
    if (p < valueEnd && IsTextStart(*p)) {
      if (code == 0x8E) {
        // Kept besides the header line because FileName falls back to it when the part has neither
        // a filename nor a name.
        info.location = ReadText(p, valueEnd);
        info.headers += "Content-location: " + HeaderSafe(info.location, false) + "\r\n";
      } else if (code == 0xC0) {
        // A WSP Quoted-string opens with a quote and has no closing one, so the opening quote is
        // dropped.
        if (*p == '"') ++p;
        info.headers += "Content-ID: " + HeaderSafe(ReadText(p, valueEnd), false) + "\r\n";
      }
    }
    p = valueEnd;
  }
}

PartInfo ReadPartInfo(const Entry& e) {
  PartInfo info;
  ReadContentType(e.headers, e.typeEnd, info);
  ReadPartHeaders(e.typeEnd, e.headersEnd, info);
  return info;
}

bool IsWapMultipart(const std::string& type) { return core::StartsWithNoCase(type.c_str(), kWapMultipart); }

std::string MakeBoundary(const std::string& given) {
  // Filtered as a quoted value because it goes into the boundary parameter; the caller uses the
  // returned text in the body as well, so the two match.
  if (!given.empty()) return HeaderSafe(given, true);
  char b[64];
  std::snprintf(b, sizeof b, "---mime-boundary-%08X.%08X", core::GetRandomID(), core::GetRandomID());
  return b;
}

// "multipart/<kind>" and the rest of the type text.
std::string MultipartType(const std::string& typeAndParams) {
  // The type must already have passed IsWapMultipart, since substr throws when the text is shorter
  // than the prefix. "application/vnd.wap.multipart.related" becomes "multipart/related".
  std::string rest = typeAndParams.substr(std::strlen(kWapMultipart));
  return "multipart/" + rest;
}

enum class Form { kMIME, kFormData };

// One conversion run: it holds the output form and takes the settings when it is constructed, so a
// reload in between cannot change the treatment of later parts.
struct Converter {
  Form form;
  bool mm7;
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();

  bool MM4QuotedPrintableOK() const { return settings && settings->MM4QuotedPrintableOK; }

  // Handles one entry and, through MultipartBody, the entries nested in it. An empty boundary asks
  // for a generated one in a multipart and for no wrapping in a leaf.
  std::optional<MIMEConversion> Convert(Ptr entry, size_t length, const std::string& boundary, int depth) const {
    std::optional<Entry> e = ReadEntry(entry, entry + length);
    if (!e) {
      core::WriteDebugLog(kTag, "Corrupt WSP file");
      return std::nullopt;
    }
    PartInfo info = ReadPartInfo(*e);
    MIMEConversion out;
    out.headers = info.headers;
    std::string data(reinterpret_cast<const char*>(e->data), e->dataLength);
    if (IsWapMultipart(info.mediaType) && depth < kMaxDepth) {
      std::string b = MakeBoundary(boundary);
      // MIME output keeps every parameter that was read; form data keeps only start.
      std::string params = form == Form::kMIME ? info.mimeParams
                                               : (info.start.empty() ? "" : "; start=" + Quoted(info.start));
      out.contentType = MultipartType(info.mediaType) + params + "; boundary=" + Quoted(b);
      out.body = MultipartBody(*e, b, depth);
      return out;
    }
    if (form == Form::kFormData) return FormLeaf(info, std::move(data), boundary);
    return MIMELeaf(info, std::move(data), boundary);
  }

  std::string MultipartBody(const Entry& e, const std::string& b, int depth) const {
    std::string body = "--" + b;
    Ptr p = e.data;
    Ptr end = e.data + e.dataLength;
    // The count is read only to step past it; the loop runs to the end of the data instead. If it
    // cannot be read, p is set to end and the body has no parts.
    if (!core::DecodeWSPUintvar(p, end)) p = end;  // the entry count
    for (size_t n = 0; p < end && n < kMaxParts; ++n) {
      Ptr start = p;
      std::optional<Entry> part = ReadEntry(p, end);
      // Read here to find where the part ends; Convert reads the same entry again from start.
      if (!part) {
        core::WriteDebugLog(kTag, "message file is corrupt");
        // The length of the bad entry is unknown, so the next one cannot be found; parts already
        // written are kept and the body is still closed.
        break;
      }
      p = part->next;
      std::optional<MIMEConversion> c = Convert(start, static_cast<size_t>(part->next - start), "", depth + 1);
      if (!c) continue;
      // The line break before a boundary belongs to the boundary: it is
      // always written, so a part that ends in its own line break keeps it.
      body += "\r\nContent-Type: " + c->contentType + "\r\n" + c->headers + "\r\n" + c->body + "\r\n--" + b;
    }
    // The text already ends in "--" and the boundary, from the opening line or the last part, so
    // two more dashes turn that into the closing delimiter.
    return body + "--\r\n";
  }

  MIMEConversion MIMELeaf(const PartInfo& info, std::string data, const std::string& boundary) const {
    MIMEConversion out;
    out.contentType = info.mediaType + info.mimeParams;
    out.headers = info.headers;
    switch (ChooseContentTransferEncoding(data, mm7)) {
      case 1:
        // SMIL gets line breaks after its tags in place of quoted-printable unless
        // MM4QuotedPrintableOK is set; it then carries no transfer-encoding header.
        if (core::StartsWithNoCase(info.mediaType.c_str(), "application/smil") && !MM4QuotedPrintableOK()) {
          BreakLinesAfterTags(data);
        } else {
          out.headers += "Content-Transfer-Encoding: quoted-printable\r\n";
          EncodeQuotedPrintableInPlace(data);
        }
        break;
      case 2:
        out.headers += "Content-Transfer-Encoding: base64\r\n";
        data = Base64EncodeWithLineBreaks(data);
        break;
      default:
        break;
    }
    // Must come last: Wrap copies the headers and the data, so both need their final form.
    out.body = Wrap(out, data, boundary);
    return out;
  }

  MIMEConversion FormLeaf(const PartInfo& info, std::string data, const std::string& boundary) const {
    MIMEConversion out;
    out.contentType = info.mediaType;
    // Form data writes the type without parameters, so the charset would be lost; plain text is
    // therefore turned into UTF-8 first.
    if (!info.charset.empty() && !core::EqualNoCase(info.charset, "utf-8") &&
        core::StartsWithNoCase(info.mediaType.c_str(), "text/plain")) {
      // UCS-2 with or without its byte-order mark (big-endian without one).
      std::string charset = core::EqualNoCase(info.charset, "iso-10646-ucs-2") ? "UTF-16" : info.charset;
      core::CharsetStringToUTF8(charset, data);
    }
    // Built after the conversion because Content-Length must count the bytes actually sent, which
    // differ once UCS-2 has become UTF-8.
    out.headers = info.headers + "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=" +
                  Quoted(FileName(info)) + "\r\nContent-Length: " + std::to_string(data.size()) + "\r\n";
    out.body = Wrap(out, data, boundary);
    return out;
  }

  static std::string FileName(const PartInfo& info) {
    // Takes the first usable name in the order filename, name, location. Path parts are cut first,
    // so "C:\dir\a.jpg" gives "a.jpg"; a name left empty or as "." or ".." passes the turn to the
    // next source.
    for (const std::string* given : {&info.filename, &info.name, &info.location}) {
      std::string name = *given;
      size_t cut = name.find_last_of("/\\:");
      if (cut != std::string::npos) name = name.substr(cut + 1);
      name = HeaderSafe(name, true).substr(0, kMaxFileName);
      if (!name.empty() && name != "." && name != "..") return name;
    }
    char id[16];
    std::snprintf(id, sizeof id, "%08X", core::GetRandomID());
    // With no usable name the part gets eight random hex digits and the extension of its type,
    // which may be empty.
    return id + GetExtensionForContentType(info.mediaType.c_str());
  }

  // With a boundary, the leaf as a whole one-part multipart body.
  static std::string Wrap(const MIMEConversion& part, const std::string& data, const std::string& boundary) {
    if (boundary.empty()) return data;
    const std::string b = HeaderSafe(boundary, true);
    return "--" + b + "\r\nContent-Type: " + part.contentType + "\r\n" + part.headers + "\r\n" + data + "\r\n--" + b +
           "--\r\n";
  }
};

}  // namespace

std::string DecodeWSPContentType(const uint8_t* field, const uint8_t* end, size_t outSize) {
  if (!field || field >= end || outSize == 0) return std::string();
  // A profile apart from MMSCDecodeProfile: only the naming function is set, and all other options
  // keep their defaults.
  static const core::MMSDecodeProfile profile = [] {
    core::MMSDecodeProfile p;
    p.typeName = WSPContentTypeToName;
    return p;
  }();
  // field points at the field-name octet, so the value starts one byte later.
  const uint8_t* p = field + 1;
  std::string text = core::DecodeMMSContentType(p, end, profile);
  // outSize counts a terminating NUL, so at most outSize - 1 characters are returned.
  if (text.size() > outSize - 1) text.resize(outSize - 1);
  return text;
}

// Writes the layout ReadEntry expects, with the PDU's content type as the only header. A PDU
// without a body or a content type value gives an empty vector.
std::vector<uint8_t> FrameMMSBodyAsEntry(const uint8_t* pdu, size_t length) {
  std::optional<size_t> body = core::FindMMSBodyOffset(pdu, length);
  std::optional<std::vector<uint8_t>> field = FindMMSHeaderField(pdu, length, 0x84, length);
  if (!body || !field || field->size() < 2) return {};
  const size_t typeLength = field->size() - 1;
  const size_t bodyLength = length - *body;
  // Room for two uintvars of 32-bit numbers, at most five octets each; the vector is then cut to
  // the n octets used. A one-byte type and a 200-byte body give 01 81 48.
  std::vector<uint8_t> entry(10);
  size_t n = 0;
  core::EncodeWSPUintvar(static_cast<uint32_t>(typeLength), entry.data(), n);
  core::EncodeWSPUintvar(static_cast<uint32_t>(bodyLength), entry.data(), n);
  entry.resize(n);
  entry.insert(entry.end(), field->begin() + 1, field->end());
  entry.insert(entry.end(), pdu + *body, pdu + length);
  return entry;
}

std::optional<MIMEConversion> ConvertWSPPartToMIME(const uint8_t* entry, size_t length, const std::string& boundary,
                                                   bool mm7) {
  if (!entry) return std::nullopt;
  return Converter{Form::kMIME, mm7}.Convert(entry, length, boundary, 0);
}

std::optional<MIMEConversion> ConvertWSPPartToFormData(const uint8_t* entry, size_t length,
                                                       const std::string& boundary) {
  if (!entry) return std::nullopt;
  // Only MIMELeaf reads mm7, and form data never gets there, so the false has no effect.
  return Converter{Form::kFormData, false}.Convert(entry, length, boundary, 0);
}

}  // namespace mmsc
