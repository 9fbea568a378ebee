/*
 * Builds a binary MMS PDU from header lines and parts. EncodeMMSHeaderFile loads the header text,
 * EncodeMMSHeaderText parses it and gathers the part files, and EncodeMMSPDU writes the octets:
 * message type, transaction ID and version first, the other fields in their given order, then
 * Content-Type and the body. PutField picks the wire form from the field table, and the small Put
 * functions append to a byte vector. What can be left out or replaced is mostly reported in notes
 * and the work goes on; error is set when no PDU is made.
 */
#include "core/mms_encode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/content_types.h"
#include "core/mime_parts.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/util/base64.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace core {
namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Limits on the input: 1048576 octets of header text, and 33554432 octets of data for the parts
// together.
constexpr size_t kMaxHeaderFile = 1 << 20;
constexpr size_t kMaxPartBytes = 32u << 20;
constexpr uint8_t kCharsetUtf8 = 0xEA;  // Short-integer 106
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;
// Bit 7 marks these as coded parameters; a parameter named by text begins below 0x80.
constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamType = 0x89;
constexpr uint8_t kParamStart = 0x8A;
constexpr const char* kSmilType = "application/smil";

// The encoder writes into a small buffer and reports the length in n. Eight octets are enough,
// since a 32-bit number takes at most five: seven bits to an octet as a uintvar, or one length
// octet and four of data.
void PutInt(Bytes& out, uint32_t value, void (*encode)(uint32_t, uint8_t*, size_t&)) {
  uint8_t buf[8];
  size_t n = 0;
  encode(value, buf, n);
  out.insert(out.end(), buf, buf + n);
}
void PutUintvar(Bytes& out, uint32_t v) { PutInt(out, v, EncodeWSPUintvar); }
void PutLong(Bytes& out, uint32_t v) { PutInt(out, v, EncodeWSPLongInteger); }
void PutIntegerValue(Bytes& out, uint32_t v) { PutInt(out, v, EncodeWSPIntegerValue); }

// Lengths below 31 take one octet, and 31 itself announces a uintvar: 30 is 1E, 31 is 1F 1F and
// 200 is 1F 81 48.
void PutValueLength(Bytes& out, size_t length) {
  if (length < 31) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(31);
    PutUintvar(out, static_cast<uint32_t>(length));
  }
}

// Text-string: a first octet of 0x80 or above is quoted; NULs inside end it.
void PutText(Bytes& out, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // Without the Quote a reader would take such an octet for a Short-integer or token; ReadText in
  // the decoder drops it again.
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(0x7F);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The value is finished in its own buffer first, because its length stands in front of it and
// varies in size.
void PutWithLength(Bytes& out, const Bytes& value) {
  PutValueLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

bool HasHighByte(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

// Encoded-string-value in UTF-8: length, charset, text. The two octets C3 A9 become 05 EA 7F C3 A9
// 00, where the length counts charset, Quote and NUL too.
void PutUtf8String(Bytes& out, std::string_view text) {
  Bytes value{kCharsetUtf8};
  PutText(value, text);
  PutWithLength(out, value);
}

// A header text with its RFC 2047 encoded words decoded to UTF-8 (any
// charset, Q or B, text around the words kept); encoded says whether it
// held a word.
std::string DecodeEncodedWords(const std::string& value, bool& encoded) {
  encoded = false;
  // The first callback ignores the plain text; the second runs for an encoded word and so records
  // that there is one.
  WalkEncodedWords(value, [](std::string_view) {}, [&encoded](const EncodedWord&) { encoded = true; });
  if (!encoded) return value;
  std::string text = value;
  DecodeRFC2047ToUTF8(text, value.size() * 4 + 16);  // room for any charset's UTF-8
  return text;
}

// Takes away case and the X-Mms- prefix, so that X-Mms-Priority and priority compare equal.
std::string NormalName(std::string_view name) {
  std::string n = ToLowerText(std::string(name));
  if (n.rfind("x-mms-", 0) == 0) n.erase(0, 6);
  return n;
}

}  // namespace

// Finds the table entry for a header name, with or without X-Mms- and in any case. The lowest
// matching code wins, and an unknown name gives null.
const MMSFieldInfo* MMSFieldOfHeaderName(std::string_view name) {
  const std::string wanted = NormalName(name);
  // This name is tied to 0x90 before the search, which goes by the table's own names.
  if (wanted == "read-report") return FindMMSFieldInfo(0x90);
  for (unsigned code = 0x81; code <= kMMSFieldLast; ++code) {
    const MMSFieldInfo* f = FindMMSFieldInfo(static_cast<uint8_t>(code));
    if (f && NormalName(f->name) == wanted) return f;
  }
  return nullptr;
}

namespace {

// Takes digits only, no sign or blanks. Ten digits cannot overflow the 64-bit sum, and the last
// test keeps the 32-bit range: 4294967295 passes and 4294967296 is refused.
std::optional<uint32_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// An RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT", weekday optional) or
// seconds since 1970.
std::optional<uint32_t> DateSeconds(const std::string& text) {
  if (auto seconds = Decimal(text)) return seconds;
  const char* s = text.c_str();
  const char* comma = std::strchr(s, ',');
  // The weekday is skipped with its comma and not compared with the date.
  if (comma) s = comma + 1;
  struct tm tm {};
  const char* end = strptime(s, " %d %b %Y %H:%M:%S", &tm);
  if (!end) return std::nullopt;
  // timegm takes the fields as UTC, so the example date above gives 784111777. Results below 0,
  // its error value among them, and those beyond 32 bits are refused.
  time_t t = timegm(&tm);
  if (t < 0 || static_cast<uint64_t>(t) > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(t);
}

// The wire octet for a value name, compared without case; nothing when the field's table does not
// hold the name.
std::optional<uint8_t> TokenOf(const MMSFieldInfo& f, const std::string& value) {
  for (size_t i = 0; i < f.valueCount; ++i) {
    if (EqualNoCase(value, f.values[i].name)) return f.values[i].value;
  }
  return std::nullopt;
}

// Takes off one pair of quotes; a lone quote stays, as two characters are needed for a pair.
std::string Unquote(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Content-type-value: the Constrained-media form for a bare type, else
// Value-length, media and the parameters.
void PutContentType(Bytes& out, const std::string& media, const std::vector<std::pair<std::string, std::string>>& params) {
  Bytes m;
  unsigned code = WSPContentTypeToCode(media.c_str());
  // A code below 0x80 is written as a Short-integer with bit 7 set; for any other result the type
  // goes out as text.
  if (code < 0x80) {
    m.push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    PutText(m, media);
  }
  // A bare type needs no length in front; DecodeMMSContentType tells the forms apart by the first
  // octet.
  if (params.empty()) {
    out.insert(out.end(), m.begin(), m.end());
    return;
  }
  for (const auto& [name, value] : params) {
    if (EqualNoCase(name, "charset")) {
      unsigned number = CharsetNameToNumber(value.c_str());
      // A charset without a number is left out and the other parameters are still written.
      if (number == 0) continue;
      m.push_back(kParamCharset);
      PutIntegerValue(m, number);
    } else if (EqualNoCase(name, "type")) {
      m.push_back(kParamType);
      PutText(m, value);
    } else if (EqualNoCase(name, "start")) {
      m.push_back(kParamStart);
      PutText(m, value);
    } else if (EqualNoCase(name, "name")) {
      m.push_back(kParamName);
      PutText(m, value);
    } else {
      PutText(m, name);
      PutText(m, value);
    }
  }
  PutWithLength(out, m);
}

// "type; a=b; c=d" into the media type and its parameters.
std::string SplitContentType(const std::string& text, std::vector<std::pair<std::string, std::string>>& params) {
  size_t at = text.find(';');
  // Without a semicolon, at is npos and the whole text is the media type.
  std::string media = TrimBlanks(std::string_view(text).substr(0, at));
  while (at != std::string::npos) {
    size_t next = text.find(';', at + 1);
    std::string item = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string name = TrimBlanks(std::string_view(item).substr(0, eq));
      if (!name.empty()) params.emplace_back(name, Unquote(TrimBlanks(std::string_view(item).substr(eq + 1))));
    } else if (!TrimBlanks(item).empty() && media.find('/') == std::string::npos) {
      // A first piece without a slash gives way to a later bare item: "x; text/plain" yields
      // text/plain. Once the media type has a slash, bare items are dropped.
      media = TrimBlanks(item);
    }
    at = next;
  }
  return media;
}

// These types get a transaction ID even when the header names none; EncodeMMSPDU then writes the
// default one.
bool HasTransactionId(uint8_t type) {
  return type == kMMSSendReq || type == kMMSNotificationInd || type == kMMSNotifyRespInd ||
         type == kMMSRetrieveConf || type == 0x85 /* m-acknowledge-ind */;
}

// For the other types EncodeMMSPDU stops after the header fields, with neither Content-Type nor
// parts.
bool HasBody(uint8_t type) { return type == kMMSSendReq || type == kMMSRetrieveConf; }

// One header field in its table form; false (nothing written) when the
// value does not fit the form.
bool PutField(Bytes& out, const MMSFieldInfo& f, const std::string& value) {
  // The value is built apart from out, so that a return of false leaves out as it was.
  Bytes v;
  switch (f.form) {
    case MMSForm::kText:
      // Recipients with octets above 0x7F are written with a charset; other kText fields go out as
      // a plain Text-string whatever they hold.
      if ((f.code == kMMSFieldTo || f.code == kMMSFieldCc || f.code == kMMSFieldBcc) && HasHighByte(value)) {
        PutUtf8String(v, value);
      } else {
        PutText(v, value);
      }
      break;
    case MMSForm::kEncodedText:
    case MMSForm::kEncodedWord: {
      bool encoded = false;
      std::string text = DecodeEncodedWords(value, encoded);
      // ASCII that held no encoded word stays a simple Text-string; the rest is marked as UTF-8.
      if (encoded || HasHighByte(text)) {
        PutUtf8String(v, text);
      } else {
        PutText(v, text);
      }
      break;
    }
    case MMSForm::kDate: {
      // Digits alone are seconds since 1970 here, unlike under kDateOrSeconds.
      auto seconds = DateSeconds(value);
      if (!seconds) return false;
      PutLong(v, *seconds);
      break;
    }
    case MMSForm::kDateOrSeconds: {
      std::string text = value;
      if (!text.empty() && text[0] == '+') text.erase(0, 1);
      Bytes inner;
      // Digits, with or without a plus, are a relative time and so are tried before the date: 3600
      // becomes 04 81 02 0E 10.
      if (auto relative = Decimal(text)) {
        inner.push_back(0x81);
        PutLong(inner, *relative);
      } else if (auto absolute = DateSeconds(value)) {
        inner.push_back(0x80);
        PutLong(inner, *absolute);
      } else {
        return false;
      }
      PutWithLength(v, inner);
      break;
    }
    case MMSForm::kFrom: {
      Bytes inner;
      // An empty value or one of these words leaves the address to be inserted on the way, and is
      // written as 01 81.
      if (value.empty() || EqualNoCase(value, "Insert-address") ||
          EqualNoCase(value, "Insert-address-token") || EqualNoCase(value, "#insert")) {
        inner.push_back(0x81);
      } else {
        inner.push_back(0x80);
        if (HasHighByte(value)) {
          PutUtf8String(inner, value);
        } else {
          PutText(inner, value);
        }
      }
      PutWithLength(v, inner);
      break;
    }
    case MMSForm::kToken: {
      auto token = TokenOf(f, value);
      if (!token) return false;
      v.push_back(*token);
      break;
    }
    case MMSForm::kStatus: {
      auto token = TokenOf(f, value);
      if (!token) {
        // A number may stand for a status the table does not name, within the token range: 143
        // becomes 8F. DecodeField writes unnamed status octets in this form.
        auto number = Decimal(value);
        if (!number || *number < 0x80 || *number > 0xFF) return false;
        token = static_cast<uint8_t>(*number);
      }
      v.push_back(*token);
      break;
    }
    case MMSForm::kVersion: {
      unsigned major = 0, minor = 0;
      char extra = 0;
      // The %c catches trailing characters: "1.2" converts two items, while "1.2x" converts three
      // and is refused. Major has three bits, and minor 15 means no minor number, hence the
      // limits; 1.2 becomes 0x92.
      if (std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major < 1 || major > 7 || minor > 14)
        return false;
      v.push_back(static_cast<uint8_t>(0x80 | (major << 4) | minor));
      break;
    }
    case MMSForm::kLongInteger: {
      auto number = Decimal(value);
      if (!number) return false;
      PutLong(v, *number);
      break;
    }
    case MMSForm::kInteger: {
      auto number = Decimal(value);
      if (!number) return false;
      PutIntegerValue(v, *number);
      break;
    }
    case MMSForm::kContentType: {
      std::vector<std::pair<std::string, std::string>> params;
      std::string media = SplitContentType(value, params);
      if (media.empty()) return false;
      PutContentType(v, media, params);
      break;
    }
    // A form without a case here is refused, and EncodeMMSPDU leaves the field out with a note.
    default:
      return false;
  }
  out.push_back(f.code);
  out.insert(out.end(), v.begin(), v.end());
  return true;
}

// Writes one multipart entry: headers length, data length, headers, data. The headers are built
// first because their size goes in front of them.
void PutPart(Bytes& out, const MMSEncodePart& part) {
  std::vector<std::pair<std::string, std::string>> params;
  // EncodeMMSHeaderText leaves the semicolon at the start of params, so the two can simply be
  // joined and split again.
  std::string media = SplitContentType(part.mediaType + part.params, params);
  if (media.empty()) media = "application/octet-stream";
  bool hasCharset = false;
  for (const auto& p : params) hasCharset = hasCharset || EqualNoCase(p.first, "charset");
  // A text part without a charset is labelled utf-8; its data is not converted.
  if (!hasCharset && StartsWithNoCase(media.c_str(), "text/")) params.emplace_back("charset", "utf-8");
  Bytes headers;
  PutContentType(headers, media, params);
  if (!part.name.empty()) {
    headers.push_back(kPartContentLocation);
    PutText(headers, part.name);
  }
  if (!part.contentId.empty()) {
    headers.push_back(kPartContentId);
    // Quoted-string form: an opening quote and the NUL as its end. ReadPartHeaders steps over this
    // quote.
    headers.push_back('"');
    PutText(headers, part.contentId);
  }
  for (const std::string& line : part.headers) {
    size_t colon = line.find(':');
    // A line with no colon, or with no name before it, is passed over.
    if (colon == std::string::npos || colon == 0) continue;
    PutText(headers, TrimBlanks(std::string_view(line).substr(0, colon)));
    PutText(headers, TrimBlanks(std::string_view(line).substr(colon + 1)));
  }
  // Content-type length counts into the headers length.
  PutUintvar(out, static_cast<uint32_t>(headers.size()));
  PutUintvar(out, static_cast<uint32_t>(part.data.size()));
  out.insert(out.end(), headers.begin(), headers.end());
  out.insert(out.end(), part.data.begin(), part.data.end());
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// False for an unknown code or a value that does not fit its form; out is then unchanged.
bool AppendMMSField(std::vector<uint8_t>& out, uint8_t code, const std::string& value) {
  const MMSFieldInfo* f = FindMMSFieldInfo(code);
  return f && PutField(out, *f, value);
}

MMSEncodeResult EncodeMMSPDU(const Fields& fields, const std::vector<MMSEncodePart>& parts,
                             const std::string& defaultTransactionId) {
  MMSEncodeResult r;
  const MMSFieldInfo* typeField = FindMMSFieldInfo(kMMSFieldMessageType);
  // These point at the first value of each kind inside fields. The second loop compares addresses
  // with them, so a repeated field counts as second even when its text is the same.
  const std::string* typeText = nullptr;
  const std::string* tid = nullptr;
  const std::string* version = nullptr;
  const std::string* contentType = nullptr;
  bool newerField = false;
  for (const auto& [name, value] : fields) {
    const MMSFieldInfo* f = MMSFieldOfHeaderName(name);
    if (!f) continue;
    if (f->code == kMMSFieldMessageType && !typeText) typeText = &value;
    if (f->code == kMMSFieldTransactionId && !tid) tid = &value;
    if (f->code == kMMSFieldVersion && !version) version = &value;
    if (f->code == kMMSFieldContentType && !contentType) contentType = &value;
    // A code from 0xB7 up makes Auto choose version 1.3 below.
    if (f->code >= 0xB7) newerField = true;
  }
  // Both error returns come before anything is put into r.pdu.
  if (!typeText) {
    r.error = "no message type";
    return r;
  }
  auto type = TokenOf(*typeField, *typeText);
  if (!type) {
    r.error = "unknown message type \"" + CleanMMSHeaderText(*typeText) + "\"";
    return r;
  }
  Bytes& out = r.pdu;
  // The three leading fields are written in this fixed order, as MMS requires, wherever they stood
  // in the input.
  out.push_back(kMMSFieldMessageType);
  out.push_back(*type);
  // An ID from the input is written for any type, the default one just for the types in
  // HasTransactionId.
  if (tid || HasTransactionId(*type)) {
    PutField(out, *FindMMSFieldInfo(kMMSFieldTransactionId), tid ? *tid : defaultTransactionId);
  }
  std::string chosen = version ? *version : "Auto";
  if (EqualNoCase(chosen, "Auto")) {
    chosen = newerField ? "1.3" : "1.2";
    r.notes.push_back("MMS version " + chosen + (newerField ? " (a 1.3 field is present)" : ""));
  }
  if (!PutField(out, *FindMMSFieldInfo(kMMSFieldVersion), chosen)) {
    r.notes.push_back("version \"" + CleanMMSHeaderText(chosen) + "\" not understood; 1.2 written");
    PutField(out, *FindMMSFieldInfo(kMMSFieldVersion), "1.2");
  }
  for (const auto& [name, value] : fields) {
    const MMSFieldInfo* f = MMSFieldOfHeaderName(name);
    if (f) {
      // Content-Type waits until the end, where its first occurrence is used; further ones are
      // passed over without a note.
      if (&value == typeText || &value == tid || &value == version || f->code == kMMSFieldContentType) continue;
      if (f->code == kMMSFieldMessageType || f->code == kMMSFieldTransactionId || f->code == kMMSFieldVersion) {
        r.notes.push_back("second " + std::string(f->name) + " left out");
        continue;
      }
      if (!PutField(out, *f, value)) r.notes.push_back(std::string(f->name) + " value not understood; left out");
    } else if (StartsWithNoCase(name.c_str(), "X-") && !StartsWithNoCase(name.c_str(), "X-OrvoMMS-")) {
      // An unknown X- header goes out as an application header, name and value both as text.
      // X-OrvoMMS- lines belong to the text file and get a note instead.
      PutText(out, name);
      PutText(out, value);
    } else {
      r.notes.push_back("header " + CleanMMSHeaderText(name) + " left out");
    }
  }
  if (!HasBody(*type)) {
    if (!parts.empty()) r.notes.push_back("parts left out of a header-only message");
    return r;
  }
  // When the input gives no Content-Type, the first SMIL part makes the message multipart.related
  // and its Content-ID becomes the start parameter.
  const MMSEncodePart* smil = nullptr;
  for (const MMSEncodePart& p : parts) {
    if (!smil && EqualNoCase(TrimBlanks(p.mediaType), kSmilType)) smil = &p;
  }
  std::string ctype;
  if (contentType) {
    ctype = *contentType;
  } else if (smil) {
    ctype = "application/vnd.wap.multipart.related; type=application/smil; start=" + smil->contentId;
  } else {
    ctype = "application/vnd.wap.multipart.mixed";
  }
  // PutField fails here when no media type can be found in the text, as with an empty value.
  if (!PutField(out, *FindMMSFieldInfo(kMMSFieldContentType), ctype)) {
    r.notes.push_back("Content-Type not understood; multipart.mixed written");
    ctype = "application/vnd.wap.multipart.mixed";
    PutField(out, *FindMMSFieldInfo(kMMSFieldContentType), ctype);
  }
  std::vector<std::pair<std::string, std::string>> unused;
  // Split again, as the fallback may have replaced ctype; the media type decides the layout of the
  // body.
  std::string media = SplitContentType(ctype, unused);
  if (StartsWithNoCase(media.c_str(), "application/vnd.wap.multipart.") || StartsWithNoCase(media.c_str(), "multipart/")) {
    PutUintvar(out, static_cast<uint32_t>(parts.size()));
    for (const MMSEncodePart& p : parts) PutPart(out, p);
  } else if (!parts.empty()) {
    // A single-part body has no entry count and no part headers, just the data as it stands.
    out.insert(out.end(), parts[0].data.begin(), parts[0].data.end());
    if (parts.size() > 1) r.notes.push_back("a single-part Content-Type: only the first part written");
  }
  return r;
}

MMSEncodeResult EncodeMMSHeaderText(const std::string& text, const std::string& headerPath) {
  MMSEncodeResult failed;
  if (text.size() > kMaxHeaderFile) {
    failed.error = "header file too large";
    return failed;
  }
  // PutText would end a value at a NUL, so such a text is refused whole.
  if (text.find('\0') != std::string::npos) {
    failed.error = "header file is binary";
    return failed;
  }
  MMSHeaderText parsed = ParseMMSHeaderText(text);
  std::vector<MMSEncodePart> parts;
  std::vector<std::string> notes;
  size_t total = 0;
  for (const MMSTextPart& tp : parsed.parts) {
    std::optional<std::string> file = ResolveMMSPartInFolder(headerPath, tp.path);
    if (!file) {
      // An unresolved path is either refused or just missing. An empty or absolute one, or one
      // with a colon or two dots, fails the whole message; the others go on to the file test
      // below.
      bool refused = tp.path.empty() || tp.path[0] == '/' || tp.path[0] == '\\' ||
                     tp.path.find(':') != std::string::npos || tp.path.find("..") != std::string::npos;
      if (!refused) {
        size_t slash = headerPath.rfind('/');
        std::string dir = slash == std::string::npos ? "." : headerPath.substr(0, slash);
        std::string rel = tp.path;
        for (char& c : rel) {
          if (c == '\\') c = '/';
        }
        refused = osf::FileExists(dir + "/" + rel);  // exists, but resolves outside the folder
      }
      if (refused) {
        failed.error = "part path refused: " + CleanMMSHeaderText(tp.path);
        return failed;
      }
      notes.push_back("part " + CleanMMSHeaderText(tp.path) + " not found; left out");
      continue;
    }
    MMSEncodePart part;
    if (!osf::ReadWholeFile(*file, part.data)) {
      notes.push_back("part " + CleanMMSHeaderText(tp.path) + " unreadable; left out");
      continue;
    }
    total += part.data.size();
    // The limit holds for the parts together, so the sum is tested after each file that was read.
    if (total > kMaxPartBytes) {
      failed.error = "parts too large";
      return failed;
    }
    part.name = FileNameOf(tp.path);
    // "text/plain; charset=utf-8" is split into "text/plain" and "; charset=utf-8", the semicolon
    // staying with the parameters for PutPart.
    size_t semi = tp.contentType.find(';');
    part.mediaType = TrimBlanks(std::string_view(tp.contentType).substr(0, semi));
    if (semi != std::string::npos) part.params = tp.contentType.substr(semi);
    // Without a type in the header text the file name decides, .dm being matched here before the
    // general lookup.
    if (part.mediaType.empty()) {
      if (part.name.size() > 3 && EqualNoCase(std::string_view(part.name).substr(part.name.size() - 3), ".dm")) {
        part.mediaType = "application/vnd.oma.drm.message";
      } else {
        part.mediaType = GetContentTypeForFileName(part.name.c_str());
      }
    }
    // A part without an ID gets its file name in angle brackets, so that a default
    // multipart.related has something for start to point to.
    part.contentId = tp.contentId.empty() ? "<" + part.name + ">" : tp.contentId;
    part.headers = tp.headers;
    parts.push_back(std::move(part));
  }
  std::string stem = FileNameOf(headerPath);
  // The default transaction ID: in/00012.hdr gives 00012. A name without a dot stays whole, and
  // one with nothing before its only dot falls back to 1.
  stem = stem.substr(0, stem.rfind('.'));
  MMSEncodeResult r = EncodeMMSPDU(parsed.fields, parts, stem.empty() ? "1" : stem);
  // Notes about the part files go in front of those from the encoding, in the order the work was
  // done.
  r.notes.insert(r.notes.begin(), notes.begin(), notes.end());
  return r;
}

MMSEncodeResult EncodeMMSHeaderFile(const std::string& headerPath) {
  std::string text;
  if (!osf::ReadWholeFile(headerPath, text)) {
    MMSEncodeResult r;
    r.error = "cannot read " + headerPath;
    return r;
  }
  return EncodeMMSHeaderText(text, headerPath);
}

}  // namespace core
