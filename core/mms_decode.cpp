/*
 * Turns the binary header fields of an MMS PDU into CR LF text lines, and splits a multipart body
 * into part descriptions. DecodeMMSHeaders looks up one field code after another and lets
 * DecodeField read the value by its table form, until Content-Type ends the loop. The body walk
 * does not depend on that: FindMMSBodyOffset skips to the octet after Content-Type, and
 * WalkMMSMultipart goes from entry to entry by the lengths in the data. The value readers share a
 * cursor p, moved by reference, and an end that bounds it. No state is kept between calls; callers
 * differ through MMSDecodeProfile.
 */
#include "core/mms_decode.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/mime_parts.h"
#include "core/mms_fields.h"
#include "core/util/fileutil.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace core {
namespace {

constexpr const char* kWalkTag = "ParseInboundMMS";
constexpr const char* kOwnLinePrefix = "X-OrvoMMS-";
// Octets of raw text put into one encoded word, counted before quoted-printable makes them longer.
constexpr size_t kEncodedWordOctets = 99;
constexpr size_t kMaxPartName = 263;
constexpr size_t kMaxPartType = 511;
constexpr size_t kMaxContentId = 511;
constexpr size_t kMaxCharset = 255;
constexpr size_t kMaxHeaderLine = 1023;
constexpr size_t kMaxCollectedHeaders = 2048;

using Ptr = const uint8_t*;

// A profile names its own debug tag; the gateway's is kWalkTag.
const char* WalkTag(const MMSDecodeProfile& profile) { return profile.walkTag ? profile.walkTag : kWalkTag; }

// True for an octet that can begin a Text-string, the Quote 0x7F included. Lower octets begin a
// length or an empty text, and those from 0x80 up are a Short-integer or token, so this test
// decides which reader a value gets.
bool IsTextStart(uint8_t c) { return c >= 0x20 && c < 0x80; }

// A Text-string up to its NUL or the end; a leading Quote (0x7F) is not
// part of the text.
std::string ReadText(Ptr& p, Ptr end) {
  if (p < end && *p == 0x7F) ++p;
  Ptr start = p;
  while (p < end && *p != 0) ++p;
  std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  // The NUL may be absent: a text cut off by end is returned as far as it goes.
  if (p < end) ++p;
  return text;
}

// The end of a Value-length form at p (0-30, or 31 and a uintvar), cut to
// end; p is moved past the length. Nothing when p holds no such form.
std::optional<Ptr> ReadValueLength(Ptr& p, Ptr end) {
  if (p >= end || *p > 31) return std::nullopt;
  // q runs ahead so that p stays on the first octet when the uintvar is broken; ReadEncoded and
  // DecodeMMSContentType then hand the whole value to SkipWSPValue.
  Ptr q = p;
  size_t length = *q++;
  if (length == 31) {
    std::optional<uint32_t> n = DecodeWSPUintvar(q, end);
    if (!n) return std::nullopt;
    length = *n;
  }
  p = q;
  // Comparing with the octets left, instead of adding first, keeps the pointer inside the buffer
  // for a huge length: with 3 octets left, a length of 5 gives end and a length of 2 gives q + 2.
  return length >= static_cast<size_t>(end - q) ? end : q + length;
}

// An RFC 2047 Q word. The text is cut before it is encoded, so the cut cannot fall inside an =XX
// escape.
std::string EncodedWord(const char* charset, std::string text) {
  if (text.size() > kEncodedWordOctets) text.resize(kEncodedWordOctets);
  EncodeQuotedPrintable(text);
  return std::string("=?") + charset + "?Q?" + text + "?=";
}

// Text-string or Encoded-string-value; an encoded one is written as it is
// when its charset is utf-8 and utf8AsIs, else as an encoded word.
std::optional<std::string> ReadEncoded(Ptr& p, Ptr end, bool utf8AsIs) {
  if (p >= end) return std::nullopt;
  // A lone NUL is an empty text. It is tested first because ReadValueLength would take it as a
  // length of 0, with no charset inside.
  if (*p == 0) {
    ++p;
    return std::string();
  }
  if (IsTextStart(*p)) return ReadText(p, end);
  std::optional<Ptr> valueEnd = ReadValueLength(p, end);
  if (!valueEnd) {
    p = SkipWSPValue(p, end);
    return std::nullopt;
  }
  Ptr q = p;
  // The caller goes on behind the whole value, whatever the charset and text inside turn out to
  // be.
  p = *valueEnd;
  std::optional<uint32_t> charset = DecodeWSPIntegerValue(q, *valueEnd);
  if (!charset) return std::nullopt;
  std::string text = ReadText(q, *valueEnd);
  const char* name = CharsetNumberToName(*charset);
  if (utf8AsIs && EqualNoCase(name, "utf-8")) return text;
  return EncodedWord(name, std::move(text));
}

std::optional<std::string> FormatDate(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, while SystemTime is given the full year and months
  // from 1; the weekday stands before the day of the month.
  SystemTime st{static_cast<unsigned>(tm.tm_year + 1900),
                static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_wday),
                static_cast<unsigned>(tm.tm_mday),
                static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min),
                static_cast<unsigned>(tm.tm_sec),
                0};
  char out[64];
  FormatRFC1123Date(st, out);
  return std::string(out);
}

std::optional<std::string> ReadDate(Ptr& p, Ptr end) {
  std::optional<uint32_t> seconds = DecodeWSPLongInteger(p, end);
  if (!seconds) return std::nullopt;
  return FormatDate(*seconds);
}

// The major number is in bits 4 to 6 and the minor in the low four: 0x92 gives "1.2". Minor 15
// means that there is none, so 0x9F gives "1".
std::string Version(uint8_t octet) {
  unsigned major = (octet >> 4) & 0x07, minor = octet & 0x0F;
  return minor == 15 ? std::to_string(major) : std::to_string(major) + "." + std::to_string(minor);
}

// A profile's typeName is given the octet as read, with bit 7 set: 0x83, not 0x03.
const char* TypeName(const MMSDecodeProfile& profile, unsigned code) {
  return profile.typeName ? profile.typeName(code) : WSPContentTypeToName(code);
}

// With filtering on, Q and charset are the coded parameters that remain; those named by text do
// not pass through here and are written either way when their value is text.
bool ParameterWritten(const MMSDecodeProfile& profile, MMSParamForm form) {
  return !profile.contentTypeParamsFiltered || form == MMSParamForm::kQ || form == MMSParamForm::kCharset;
}

// One parameter of a Content-Type value; false ends the list.
bool AppendParameter(Ptr& p, Ptr end, std::string& written, const MMSDecodeProfile& profile) {
  uint8_t code = *p;
  if (code < 0x21) return false;
  if (code < 0x80) {
    std::string name = ReadText(p, end);
    if (p < end && IsTextStart(*p)) {
      written += "; " + name + "=" + ReadText(p, end);
    } else {
      // A value that is not text gives nothing in the line, but it is stepped over so that the
      // next parameter is found.
      p = SkipWSPValue(p, end);
    }
    return true;
  }
  ++p;
  const MMSParamInfo* info = FindMMSContentTypeParam(code);
  if (p >= end) return false;
  // An unknown code does not tell the form of its value: a text is read to its NUL, an octet from
  // 0x80 up is taken as the whole value, and one below 0x21 ends the list.
  if (!info) {
    if (*p < 0x21) return false;
    p = IsTextStart(*p) ? (ReadText(p, end), p) : p + 1;
    return true;
  }
  // A parameter the profile leaves out is read all the same.
  std::string dropped;
  std::string& out = ParameterWritten(profile, info->form) ? written : dropped;
  std::string prefix = std::string("; ") + info->name + "=";
  switch (info->form) {
    case MMSParamForm::kQ: {
      std::optional<uint32_t> n = DecodeWSPUintvar(p, end);
      if (!n) return false;
      // Zero is no Q value and would wrap in the subtraction below.
      if (*n == 0) return true;
      char digits[16];
      // Up to 100 the number is hundredths plus 1, above that thousandths plus 100: 51 gives 0.50
      // and 433 gives 0.333.
      if (*n <= 100) {
        std::snprintf(digits, sizeof digits, "%02u", *n - 1);
      } else {
        std::snprintf(digits, sizeof digits, "%03u", *n - 100);
      }
      out += prefix + "0." + digits;
      return true;
    }
    case MMSParamForm::kCharset: {
      std::optional<uint32_t> n = DecodeWSPIntegerValue(p, end);
      if (!n) return false;
      out += prefix + CharsetNumberToName(*n);
      return true;
    }
    case MMSParamForm::kVersion:
      if (IsTextStart(*p)) {
        out += prefix + ReadText(p, end);
      } else if (*p >= 0x80) {
        out += prefix + Version(*p++);
      } else {
        p = SkipWSPValue(p, end);
      }
      return true;
    case MMSParamForm::kInteger: {
      std::optional<uint32_t> n = DecodeWSPIntegerValue(p, end);
      if (!n) return false;
      out += prefix + std::to_string(*n);
      return true;
    }
    case MMSParamForm::kText:
      if (IsTextStart(*p) || *p == 0) {
        out += prefix + ReadText(p, end);
      } else {
        p = SkipWSPValue(p, end);
      }
      return true;
    case MMSParamForm::kSkip:
      p = IsTextStart(*p) ? (ReadText(p, end), p) : p + 1;
      return true;
    case MMSParamForm::kTypeName:
      if (IsTextStart(*p)) {
        out += prefix + ReadText(p, end);
      } else if (*p >= 0x80) {
        out += prefix + TypeName(profile, *p++);
      } else {
        p = SkipWSPValue(p, end);
      }
      return true;
    case MMSParamForm::kNoValue:
      ++p;
      out += std::string("; ") + info->name;
      return true;
    case MMSParamForm::kDate: {
      std::optional<uint32_t> seconds = DecodeWSPLongInteger(p, end);
      if (!seconds) return false;
      if (std::optional<std::string> date = FormatDate(*seconds)) out += prefix + *date;
      return true;
    }
  }
  return false;
}

}  // namespace

// The value of a Content-Type field: media type and parameters.
std::string DecodeMMSContentType(const uint8_t*& p, const uint8_t* end, const MMSDecodeProfile& profile) {
  if (p >= end) return std::string();
  // The two short forms, one coded octet or a bare text, hold a media type without parameters.
  if (*p >= 0x80) return TypeName(profile, *p++);
  if (IsTextStart(*p)) return ReadText(p, end);
  std::optional<Ptr> valueEnd = ReadValueLength(p, end);
  if (!valueEnd) {
    p = SkipWSPValue(p, end);
    return std::string();
  }
  Ptr q = p;
  // The octets 03 83 81 EA read as length 3, type octet 0x83, then parameter 0x81 with the
  // Short-integer 106, utf-8; p already stands behind the EA.
  p = *valueEnd;
  std::string text;
  if (q < *valueEnd) {
    if (*q >= 0x80) {
      text = TypeName(profile, *q++);
    } else if (IsTextStart(*q)) {
      text = ReadText(q, *valueEnd);
    } else {
      q = SkipWSPValue(q, *valueEnd);  // a Long-integer media type is not named
    }
  }
  // AppendParameter moves q by at least one octet whenever it returns true, so the loop ends; on
  // false the rest of the value is dropped.
  while (q < *valueEnd && AppendParameter(q, *valueEnd, text, profile)) {
  }
  return text;
}

namespace {

// DecodeField writes its lines through here, so that CleanMMSHeaderText reaches each value. The
// name is written as given, since it comes from the field table or the profile.
void Line(std::string& out, const char* name, std::string_view value) {
  out += name;
  out += ": ";
  out += CleanMMSHeaderText(value);
  out += "\r\n";
}

// The value of one known field at p; p ends after the value. Returns false
// after the Content-Type field.
bool DecodeField(const MMSFieldInfo& f, Ptr& p, Ptr end, std::string& out, const MMSDecodeProfile& profile) {
  // Kept for the skip at the end: a failed attempt may have moved p, and the skip has to begin at
  // the first octet of the value.
  Ptr valueStart = p;
  // Only the kText branch writes this name; the other forms write f.name.
  const char* name = f.code == kMMSFieldContentLocation && profile.contentLocationName ? profile.contentLocationName
                                                                                       : f.name;
  switch (f.form) {
    case MMSForm::kText:
      if (IsTextStart(*p)) {
        Line(out, name, ReadText(p, end));
        return true;
      }
      break;
    case MMSForm::kEncodedText:
    case MMSForm::kEncodedWord: {
      if (std::optional<std::string> text = ReadEncoded(p, end, f.form == MMSForm::kEncodedText))
        Line(out, f.name, *text);
      return true;
    }
    case MMSForm::kContentType:
      Line(out, f.name, DecodeMMSContentType(p, end, profile));
      return false;
    case MMSForm::kDate:
    case MMSForm::kLongInteger:
      // A Long-integer begins with its own length, 0 to 30; other octets go to the skip below.
      if (*p <= 30) {
        std::optional<uint32_t> n = DecodeWSPLongInteger(p, end);
        if (n) {
          std::optional<std::string> text = f.form == MMSForm::kDate ? FormatDate(*n) : std::to_string(*n);
          if (text) Line(out, f.name, *text);
          return true;
        }
      }
      break;
    case MMSForm::kInteger: {
      std::optional<uint32_t> n = DecodeWSPIntegerValue(p, end);
      if (n) {
        Line(out, f.name, std::to_string(*n));
        return true;
      }
      break;
    }
    case MMSForm::kToken:
    case MMSForm::kStatus:
      if (*p >= 0x80) {
        // A token without a name gives no line under kToken, but its decimal number under kStatus:
        // an unnamed 0x8F becomes "143", which the encoder's PutField takes back.
        const char* name = MMSFieldValueName(f, *p);
        if (name) {
          Line(out, f.name, name);
        } else if (f.form == MMSForm::kStatus) {
          Line(out, f.name, std::to_string(*p));
        }
        ++p;
        return true;
      }
      break;
    case MMSForm::kVersion:
      if (*p >= 0x80) {
        Line(out, f.name, Version(*p++));
        return true;
      }
      break;
    case MMSForm::kDateOrSeconds:
    case MMSForm::kFrom:
    case MMSForm::kPrevSentBy:
    case MMSForm::kPrevSentDate:
    case MMSForm::kMMFlags:
    case MMSForm::kMboxCounter: {
      // These forms share one layout: a Value-length, a token or count, then the rest. A value
      // without such a length goes to the skip after the switch.
      std::optional<Ptr> valueEnd = ReadValueLength(p, end);
      if (!valueEnd) break;
      Ptr q = p;
      Ptr e = *valueEnd;
      p = e;  // whatever is read inside, the field ends after its value
      if (q >= e) return true;
      std::optional<std::string> text;
      if (f.form == MMSForm::kDateOrSeconds) {
        uint8_t token = *q++;
        // 0x80 marks an absolute date and 0x81 a relative number of seconds; another token gives
        // no line.
        if (token == 0x80) {
          text = ReadDate(q, e);
        } else if (token == 0x81) {
          if (std::optional<uint32_t> n = DecodeWSPIntegerValue(q, e)) text = std::to_string(*n);
        }
      } else if (f.form == MMSForm::kFrom) {
        uint8_t token = *q++;
        if (token == 0x80) {
          text = ReadEncoded(q, e, true);
        } else if (token == 0x81) {
          text = "Insert-address-token";
        }
      } else if (f.form == MMSForm::kPrevSentBy || f.form == MMSForm::kPrevSentDate) {
        // Count and address or date are joined by a comma, with the count first; when either is
        // missing there is no line.
        std::optional<uint32_t> count = DecodeWSPIntegerValue(q, e);
        std::optional<std::string> rest;
        if (count && q < e) rest = f.form == MMSForm::kPrevSentBy ? ReadEncoded(q, e, false) : ReadDate(q, e);
        if (rest) text = std::to_string(*count) + "," + *rest;
      } else {
        // The token must have a name in the field's table and something must follow it: a text for
        // kMMFlags, a number for kMboxCounter.
        const char* token = MMSFieldValueName(f, *q++);
        if (token && q < e) {
          if (f.form == MMSForm::kMMFlags) {
            if (std::optional<std::string> flag = ReadEncoded(q, e, false)) text = std::string(token) + "," + *flag;
          } else if (std::optional<uint32_t> n = DecodeWSPIntegerValue(q, e)) {
            text = std::string(token) + "," + std::to_string(*n);
          }
        }
      }
      if (text) Line(out, f.name, *text);
      return true;
    }
  }
  p = SkipWSPValue(valueStart, end);
  return true;
}

}  // namespace

// Works octet for octet, so the length stays the same; 0x80 and above pass unchanged, which keeps
// UTF-8 intact.
std::string CleanMMSHeaderText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<uint8_t>(c);
    if ((u < 0x20 && u != 0x1B) || u == 0x7F) c = ' ';
  }
  return out;
}

std::string DecodeMMSHeaders(const uint8_t* block, size_t length, const MMSDecodeProfile& profile) {
  std::string out;
  if (!block) return out;
  Ptr p = block;
  Ptr end = block + length;
  while (p < end) {
    uint8_t code = *p++;
    if (IsTextStart(code)) {
      // An application header: its name, then a text value or nothing.
      --p;
      std::string name = ReadText(p, end);
      std::string value;
      if (p < end && IsTextStart(*p)) {
        value = ReadText(p, end);
      } else {
        p = SkipWSPValue(p, end);
      }
      // Lines named X-OrvoMMS- are the writer's own (part locations, the
      // recipient): a PDU may not forge them.
      if (!StartsWithNoCase(name.c_str(), kOwnLinePrefix))
        out += CleanMMSHeaderText(name) + ": " + CleanMMSHeaderText(value) + "\r\n";
      continue;
    }
    // DecodeField reads *p without a test of its own, so a code at the very end of the block must
    // stop here.
    if (p >= end) break;
    const MMSFieldInfo* f = FindMMSFieldInfo(code);
    bool skipped = (profile.skipRecipients && (code == kMMSFieldBcc || code == kMMSFieldCc || code == kMMSFieldTo)) ||
                   (profile.skipFrom && code == kMMSFieldFrom);
    // The value of an unknown or skipped field is still stepped over, so that the fields behind it
    // decode as usual.
    if (!f || skipped) {
      p = SkipWSPValue(p, end);
      continue;
    }
    if (!DecodeField(*f, p, end, out, profile)) break;
  }
  return out;
}

void DecodeMMSHeadersToFile(const uint8_t* block, size_t length, osf::File& out) {
  out.WriteAll(DecodeMMSHeaders(block, length));
}

// ---- body parts

namespace {

void CutTo(std::string& text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
}

// The media type, Name and Charset of a part's content-type value.
void ReadPartContentType(Ptr p, Ptr end, MMSBodyPart& part, unsigned number, const MMSDecodeProfile& profile) {
  const char* tag = WalkTag(profile);
  if (p >= end) return;
  if (*p >= 0x80) {
    part.contentType = TypeName(profile, *p++);
  } else {
    if (*p < 0x20) {
      Ptr q = p;
      // Only the length octets are dropped here; end already bounds the value, as WalkMMSMultipart
      // measured it.
      if (!ReadValueLength(q, end)) return;
      p = q;
    }
    if (p >= end) return;
    if (*p >= 0x80) {
      part.contentType = TypeName(profile, *p++);
    } else if (IsTextStart(*p)) {
      part.contentType = ReadText(p, end);
      CutTo(part.contentType, kMaxPartType);
    } else {
      p = SkipWSPValue(p, end);
    }
    while (p < end) {
      uint8_t code = *p;
      if (code < 0x80) {
        // ReadText takes at least one octet even when a stray low one stands here, so the loop
        // moves on.
        ReadText(p, end);  // a parameter named by text
        p = SkipWSPValue(p, end);
        continue;
      }
      ++p;
      if (p >= end) break;
      // Both codes carry the Name parameter, and the last one read wins.
      if ((code == 0x85 || code == 0x97) && IsTextStart(*p)) {
        part.name = ReadText(p, end);
        CutTo(part.name, kMaxPartName);
        WriteDebugLogF(tag, "body part #%u name = %s", number, part.name.c_str());
      } else if (code == 0x81) {
        std::optional<uint32_t> n = DecodeWSPIntegerValue(p, end);
        if (!n) break;
        std::string name = CharsetNumberToName(*n);
        // The field stays empty for a number without a known charset, while the debug line shows
        // "unknown".
        part.charset = name == "unknown" ? "" : name;
        CutTo(part.charset, kMaxCharset);
        WriteDebugLogF(tag, "body part #%u charset = %s", number, name.c_str());
      } else {
        p = SkipWSPValue(p, end);
      }
    }
  }
  WriteDebugLogF(tag, "body part #%u Content-Type = %s", number, part.contentType.c_str());
}

// Reads the headers behind the content type of an entry. Content-Location replaces a Name
// parameter found earlier, a Content-ID can only fill an empty name, and of the headers named by
// text those beginning with X- are kept.
void ReadPartHeaders(Ptr p, Ptr end, MMSBodyPart& part, unsigned number, size_t& collected,
                     const MMSDecodeProfile& profile) {
  const char* tag = WalkTag(profile);
  while (p < end) {
    uint8_t code = *p;
    if (IsTextStart(code)) {
      std::string name = ReadText(p, end);
      if (p < end && IsTextStart(*p)) {
        std::string value = ReadText(p, end);
        if (name.size() >= 2 && (name[0] == 'X' || name[0] == 'x') && name[1] == '-') {
          std::string line = CleanMMSHeaderText(name + ": " + value);
          CutTo(line, kMaxHeaderLine);
          // The count grows by the line and one octet, and three must stay free: after a line of
          // 1023 it is 1024, so 1021 more fit and 1022 do not. A line that does not fit is left
          // out, and a shorter one behind it may still go in.
          if (collected + line.size() + 3 <= kMaxCollectedHeaders) {
            collected += line.size() + 1;
            part.headers.push_back(std::move(line));
          }
        }
      } else {
        p = SkipWSPValue(p, end);
      }
      continue;
    }
    ++p;
    if (p >= end) break;
    if (code == 0x8E && IsTextStart(*p)) {
      part.name = ReadText(p, end);
      CutTo(part.name, kMaxPartName);
      WriteDebugLogF(tag, "body part #%u Content-location = %s", number, part.name.c_str());
    } else if (code == 0xC0 && IsTextStart(*p)) {
      // A Quoted-string has an opening quote and no closing one.
      if (*p == '"') ++p;
      std::string id = ReadText(p, end);
      // The cut comes before the stripping, so the limit counts quotes and brackets too.
      CutTo(id, profile.maxContentId ? profile.maxContentId : kMaxContentId);
      std::string given = id;
      // StripQuotes works in place on the C string, so the std::string has to be shortened to the
      // new length afterwards.
      StripQuotes(id.data());
      id.resize(std::char_traits<char>::length(id.c_str()));
      part.contentId = id;
      if (profile.contentIdNamesPart) {
        // A Content-Location behind this header still overwrites the name taken from the ID.
        if (part.name.empty() && IsSafeFileName(id.c_str())) part.name = id;
        WriteDebugLogF(tag, "body part #%u Content-id = %s", number, id.c_str());
      } else {
        WriteDebugLogF(tag, "body part #%u Content-ID = %s", number, given.c_str());
      }
    } else {
      p = SkipWSPValue(p, end);
    }
  }
}

// Quotes stripped, the last path or drive component kept, unsafe
// characters made '-'; empty for names that would name a folder.
std::string CleanPartName(std::string name, const MMSDecodeProfile& profile) {
  name.resize(std::char_traits<char>::length(name.c_str()));
  StripQuotes(name.data());
  name.resize(std::char_traits<char>::length(name.c_str()));
  // The separators cut in turn: C:\pics/a.jpg becomes pics/a.jpg and then a.jpg. A name that ends
  // in a separator becomes empty.
  for (char cut : {'\\', '/', ':'}) {
    size_t at = name.rfind(cut);
    if (at != std::string::npos) name = name.substr(at + 1);
  }
  if (profile.anglesInvalidInNames) {
    ReplaceInvalidFileNameChars(name.data());
  } else {
    SanitizeFileName(name.data());
  }
  name = CleanMMSHeaderText(name);
  // ';' ends the file name in a location line: a name holding one would
  // point the line at another file.
  std::replace(name.begin(), name.end(), ';', '-');
  // ChooseMMSPartName takes an empty result as no name and goes on to its next source.
  if (name == "." || name == "..") return std::string();
  if (!name.empty() && name[0] == '.') name[0] = '-';
  return name;
}

}  // namespace

std::optional<size_t> FindMMSBodyOffset(const uint8_t* pdu, size_t length) {
  if (!pdu) return std::nullopt;
  Ptr p = pdu;
  Ptr end = pdu + length;
  bool passedContentType = false;
  while (p < end && !passedContentType) {
    // The octet is kept because the two skips move p over code and value before it is compared.
    uint8_t code = *p;
    p = SkipWSPValue(p, end);  // the code, or a field name given as text
    p = SkipWSPValue(p, end);
    passedContentType = code == kMMSFieldContentType;
  }
  if (!passedContentType) return std::nullopt;
  return static_cast<size_t>(p - pdu);
}

MMSMultipartWalk WalkMMSMultipart(const uint8_t* data, size_t begin, size_t length, const MMSDecodeProfile& profile) {
  MMSMultipartWalk walk;
  if (!data || begin >= length) return walk;
  Ptr p = data + begin;
  Ptr end = data + length;
  // The count is read to get past it and is not used: the loop runs on the octets left.
  if (!DecodeWSPUintvar(p, end)) {  // the entry count
    walk.complete = false;
    return walk;
  }
  for (unsigned number = 1; p < end; ++number) {
    // Tested when another entry is waiting, so data that ends exactly at the limit still counts as
    // complete.
    if (profile.maxParts && walk.parts.size() >= profile.maxParts) {
      walk.complete = false;
      break;
    }
    std::optional<uint32_t> headersLength = DecodeWSPUintvar(p, end);
    std::optional<uint32_t> dataLength = headersLength ? DecodeWSPUintvar(p, end) : std::nullopt;
    size_t left = static_cast<size_t>(end - p);
    // The headers are tested first so that the subtraction cannot wrap: with 10 octets left and 4
    // of headers, 6 octets of data fit and 7 end the walk.
    if (!dataLength || *headersLength > left || *dataLength > left - *headersLength) {
      walk.complete = false;
      break;
    }
    Ptr headersEnd = p + *headersLength;
    MMSBodyPart part;
    // headersLength counts the content type too, so the other headers begin where this value ends.
    Ptr typeEnd = SkipWSPValue(p, headersEnd);
    ReadPartContentType(p, typeEnd, part, number, profile);
    size_t collected = 0;
    ReadPartHeaders(typeEnd, headersEnd, part, number, collected, profile);
    part.dataOffset = static_cast<size_t>(headersEnd - data);
    part.dataLength = *dataLength;
    walk.parts.push_back(std::move(part));
    // The next entry is found from the two lengths alone; how far the header readers got has no
    // effect.
    p = headersEnd + *dataLength;
  }
  return walk;
}

// The complete flag is dropped here; a caller that has to know of a walk cut short must use
// WalkMMSMultipart.
std::vector<MMSBodyPart> WalkMMSBodyParts(const uint8_t* pdu, size_t length, const MMSDecodeProfile& profile) {
  std::optional<size_t> body = FindMMSBodyOffset(pdu, length);
  if (!body) return {};
  return WalkMMSMultipart(pdu, *body, length, profile).parts;
}

std::string ChooseMMSPartName(const MMSBodyPart& part, unsigned number, const MMSDecodeProfile& profile) {
  auto extension = [&profile](const std::string& type) {
    return GetExtensionForContentType(type.c_str(), profile.extensionTypeSection);
  };
  std::string name;
  if (!part.name.empty()) name = CleanPartName(part.name, profile);
  if (name.empty() && !part.contentId.empty()) {
    name = CleanPartName(part.contentId, profile);
    // An ID without a dot gets the extension of the part's type, so img1 is extended while a.jpg
    // stays as it is.
    if (!name.empty() && name.find('.') == std::string::npos) name += extension(part.contentType);
  }
  if (name.empty()) name = "unk" + std::to_string(number) + extension(part.contentType);
  // The cut comes last and so counts an added extension as well.
  CutTo(name, kMaxPartName);
  return name;
}

}  // namespace core
