/*
 * Turns text header lines into binary WSP headers appended to the caller's vector.
 * EncodeWSPHeaders splits the text into lines, and EncodeLine treats each by the first rule whose
 * prefix matches; a line without a rule is taken as hex octets or written as name and value texts.
 * The lines do not depend on each other, and the output only grows. Encoders that can reject a
 * value check it before they append, so a rejected header leaves no partial octets.
 */
#include "core/wap/wsp_headers.h"

#include <ctime>
#include <string>

#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace core {
namespace {

enum class Kind : uint8_t {
  Auth,
  Date,
  CacheControl,
  Pragma,
  Text,
  ContentRange,
  AcceptRanges,
  Application,  // the whole line as name and value texts
  ApplicationId,
  PushFlag,
  Ignore,
};

// The code is the complete header octet, high bit included; 0 marks rows whose handling does not
// take one from here. The bare "X-" row must stay below the longer X- rows, or it would take their
// lines.
struct HeaderRule {
  const char* prefix;  // compared ignoring case with the start of the line
  Kind kind;
  uint8_t code;
};

// Tried in this order; the first whose prefix starts the line wins.
constexpr HeaderRule kHeaderRules[] = {
    {"WWW-Authenticate:", Kind::Auth, 0xAD},
    {"Proxy-Authenticate:", Kind::Auth, 0xA0},
    {"Date:", Kind::Date, 0x92},
    {"Expires:", Kind::Date, 0x94},
    {"If-Modified-Since:", Kind::Date, 0x97},
    {"Cache-Control:", Kind::CacheControl, 0x88},
    {"Pragma:", Kind::Pragma, 0x9F},
    {"Content-base:", Kind::Text, 0x8A},
    {"Last-modified:", Kind::Date, 0x9D},
    {"ETag:", Kind::Text, 0x93},
    {"Referer:", Kind::Text, 0xA4},
    {"Location:", Kind::Text, 0x9C},
    {"Content-Range:", Kind::ContentRange, 0},
    {"Accept-ranges:", Kind::AcceptRanges, 0x84},
    {"Set-Cookie:", Kind::Application, 0},
    {"X-WAP-Content-URI:", Kind::Text, 0xB0},
    {"X-Wap-Initiator-URI:", Kind::Text, 0xB1},
    {"X-WAP-Application-ID:", Kind::ApplicationId, 0xAF},
    {"Push-flag:", Kind::PushFlag, 0xB4},
    {"J-", Kind::Application, 0},
    {"A-", Kind::Application, 0},
    {"X-", Kind::Application, 0},
    {"Content-Type:", Kind::Ignore, 0},
};

// For the rows with seconds the '=' is part of the prefix, so a bare "Max-Age" matches nothing.
struct CacheDirective {
  const char* prefix;
  uint8_t code;
  bool seconds;  // followed by '=' and delta-seconds
};
constexpr CacheDirective kCacheDirectives[] = {
    {"Max-Age=", 0x82, true},   {"Max-Stale=", 0x83, true},     {"Min-Fresh=", 0x84, true},
    {"S-maxage=", 0x8B, true},  {"No-Cache", 0x80, false},      {"No-Store", 0x81, false},
    {"Only-if-cached", 0x85, false}, {"Public", 0x86, false},   {"Private", 0x87, false},
    {"No-transform", 0x88, false},   {"Must-revalidate", 0x89, false},
};

constexpr uint8_t kValueLengthQuote = 0x1F;
constexpr uint8_t kTextQuote = 0x7F;
constexpr size_t kMaxRealm = 249;
constexpr size_t kMaxApplicationId = 499;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipSpacesTabs(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  return v.substr(i);
}

// Lengths up to 30 are one octet; longer ones follow the quote octet as a uintvar: 30 gives 1E,
// 200 gives 1F 81 48.
void PutValueLength(size_t length, WSPBytes& out) {
  if (length <= 30) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(kValueLengthQuote);
    AppendWSPUintvar(static_cast<uint32_t>(length), out);
  }
}

bool IsHexLine(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line)
    if (!IsHexDigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void EncodeLine(std::string_view line, WSPBytes& out, int version) {
  for (const HeaderRule& r : kHeaderRules) {
    if (!StartsNoCase(line, r.prefix)) continue;
    std::string_view value = SkipSpacesTabs(line.substr(std::char_traits<char>::length(r.prefix)));
    switch (r.kind) {
      case Kind::Auth:
        EncodeWSPAuthChallenge(value, r.code, out);
        break;
      case Kind::Date:
        // A date that cannot be encoded drops the header; the returned flag is not looked at.
        EncodeWSPDateHeader(value, r.code, out);
        break;
      case Kind::CacheControl:
        EncodeWSPCacheControl(value, out);
        break;
      case Kind::Pragma:
        EncodeWSPPragma(value, out);
        break;
      case Kind::Text:
        EncodeWSPTextHeader(value, r.code, out);
        break;
      case Kind::ContentRange:
        EncodeWSPContentRange(value, out, version);
        break;
      case Kind::AcceptRanges:
        if (StartsNoCase(value, "bytes")) out.insert(out.end(), {r.code, 0x81});
        break;
      case Kind::Application:
        EncodeWSPApplicationHeader(line, out);
        break;
      case Kind::ApplicationId:
        EncodeWSPApplicationId(value, r.code, out);
        break;
      case Kind::PushFlag:
        EncodeWSPPushFlag(value, r.code, out);
        break;
      case Kind::Ignore:
        break;
    }
    // The first matching prefix settles the line even when its encoder wrote nothing, so a bad
    // Date does not go out as text instead.
    return;
  }
  // A line of hex digits only is copied as ready-made octets: "8D90" gives 8D 90. A last digit
  // without a partner is not written.
  if (IsHexLine(line)) {
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      out.push_back(static_cast<uint8_t>(HexDigitValue(line[i]) << 4 | HexDigitValue(line[i + 1])));
    return;
  }
  EncodeWSPApplicationHeader(line, out);
}

}  // namespace

void EncodeWSPHeaders(std::string_view text, WSPBytes& out, int version) {
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] != 0 && static_cast<uint8_t>(text[pos]) <= 0x20) ++pos;
    if (pos >= text.size() || text[pos] == 0) break;
    // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
    size_t end = text.find_first_of(std::string_view("\r\n\0", 3), pos);
    if (end == std::string_view::npos) end = text.size();
    EncodeLine(text.substr(pos, end - pos), out, version);
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

void EncodeWSPAuthChallenge(std::string_view value, uint8_t headerCode, WSPBytes& out) {
  if (!StartsNoCase(value, "Basic")) return;
  std::string_view rest = SkipSpacesTabs(value.substr(5));
  std::string_view realm = rest;
  if (StartsNoCase(rest, "Realm=")) {
    realm = rest.substr(6);
    // Drops the opening quote so that the next search finds the closing one, not this one.
    if (!realm.empty() && (realm[0] == '"' || realm[0] == '\'')) realm.remove_prefix(1);
    realm = realm.substr(0, realm.find_first_of("\"'"));
    realm = realm.substr(0, kMaxRealm);
  }
  realm = realm.substr(0, realm.find('\0'));
  out.push_back(headerCode);
  // Counts the scheme octet, the realm and its closing 0. A realm of "home" gives the header code,
  // then 06 80, the four letters and 00.
  PutValueLength(1 + realm.size() + 1, out);
  out.push_back(0x80);  // Basic
  AppendWSPText(realm, out);
}

bool EncodeWSPDateHeader(std::string_view value, uint8_t headerCode, WSPBytes& out) {
  time_t seconds = UtcTimeToUnix(ParseHTTPDate(value));
  // The long integer is limited to 32 bits, and -1 reports a date that could not be converted.
  // Returning before the code is written leaves the output as it was.
  if (seconds == static_cast<time_t>(-1) || seconds < 0 || seconds > static_cast<time_t>(0xFFFFFFFFu)) return false;
  out.push_back(headerCode);
  AppendWSPLongInteger(static_cast<uint32_t>(seconds), out);
  return true;
}

void EncodeWSPCacheControl(std::string_view value, WSPBytes& out) {
  for (const CacheDirective& d : kCacheDirectives) {
    if (!StartsNoCase(value, d.prefix)) continue;
    out.push_back(0x88);
    if (!d.seconds) {
      out.push_back(d.code);
      return;
    }
    // Seconds below 128 take one octet with the high bit set, others a long integer: 60 gives 88
    // 02 82 BC, 3600 gives 88 04 82 02 0E 10.
    uint32_t n = LeadingNumber(SkipSpacesTabs(value.substr(std::char_traits<char>::length(d.prefix))));
    WSPBytes delta;
    if (n < 128)
      delta.push_back(static_cast<uint8_t>(n | 0x80));
    else
      AppendWSPLongInteger(n, delta);
    out.push_back(static_cast<uint8_t>(1 + delta.size()));
    out.push_back(d.code);
    out.insert(out.end(), delta.begin(), delta.end());
    return;
  }
}

void EncodeWSPPragma(std::string_view value, WSPBytes& out) {
  if (StartsNoCase(value, "No-Cache")) out.insert(out.end(), {0x9F, 0x80});
}

void EncodeWSPTextHeader(std::string_view value, uint8_t headerCode, WSPBytes& out) {
  value = value.substr(0, value.find('\0'));
  out.push_back(headerCode);
  // A text beginning with an octet of 0x80 or more would read as a token.
  if (!value.empty() && static_cast<uint8_t>(value[0]) >= 0x80) out.push_back(kTextQuote);
  AppendWSPText(value, out);
}

// Writes the first position and the total, not the last position. With version 3, "bytes
// 0-499/1234" gives BE 03 00 89 52.
void EncodeWSPContentRange(std::string_view value, WSPBytes& out, int version) {
  if (!StartsNoCase(value, "bytes")) return;
  std::string_view v = SkipSpacesTabs(value.substr(5));
  size_t used = 0;
  uint32_t first = LeadingNumber(v, &used);
  if (used == 0) return;
  size_t slash = v.find('/', used);
  if (slash == std::string_view::npos) return;
  std::string_view total = v.substr(slash + 1);
  // Built apart, because its length goes first and a missing total must leave the output
  // untouched.
  WSPBytes range;
  AppendWSPUintvar(first, range);
  if (!total.empty() && total[0] == '*') {
    range.push_back(0x80);
  } else {
    uint32_t length = LeadingNumber(total, &used);
    if (used == 0) return;
    AppendWSPUintvar(length, range);
  }
  out.push_back(version > 2 ? 0xBE : 0x90);
  out.push_back(static_cast<uint8_t>(range.size()));
  out.insert(out.end(), range.begin(), range.end());
}

void EncodeWSPApplicationHeader(std::string_view line, WSPBytes& out) {
  line = line.substr(0, line.find('\0'));
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  AppendWSPText(line.substr(0, colon), out);
  AppendWSPText(SkipSpacesTabs(line.substr(colon + 1)), out);
}

void EncodeWSPApplicationId(std::string_view value, uint8_t headerCode, WSPBytes& out) {
  value = value.substr(0, value.find('\0'));
  std::string v(value.substr(0, kMaxApplicationId));
  out.push_back(headerCode);
  // A known name, a hex number and a decimal number all end up as decimal digits in v, so the one
  // test below covers the three. "0x10" becomes "16".
  if (unsigned number = WAPApplicationIdToNumber(v.c_str())) v = std::to_string(number);
  if (StartsNoCase(v, "0x")) {
    uint64_t n = 0;
    for (size_t i = 2; i < v.size() && IsHexDigit(static_cast<unsigned char>(v[i])); ++i) {
      n = n * 16 + static_cast<uint64_t>(HexDigitValue(v[i]));
      // Holding n at the 32-bit limit keeps the next multiplication inside 64 bits however many
      // digits follow.
      if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
    }
    // Hex zero becomes an empty text: just the header code and a 0 octet.
    v = n != 0 ? std::to_string(n) : std::string();
  }
  uint32_t number = LeadingNumber(v);
  if (!v.empty() && IsDigit(v[0]) && number != 0) {
    uint8_t b[5];
    size_t n = 0;
    EncodeWSPIntegerValue(number, b, n);
    out.insert(out.end(), b, b + n);
    return;
  }
  AppendWSPText(v, out);
}

void EncodeWSPPushFlag(std::string_view value, uint8_t headerCode, WSPBytes& out) {
  out.push_back(headerCode);
  // The high bit makes this a short integer: "3" gives 83.
  out.push_back(static_cast<uint8_t>(LeadingNumber(value) | 0x80));
}

void EncodeWSPHeaderIntegerValue(uint32_t value, WSPBytes& out) {
  if (value < 128)
    out.push_back(static_cast<uint8_t>(value | 0x80));
  else
    AppendWSPLongInteger(value, out);
}

void AppendWSPUintvar(uint32_t value, WSPBytes& out) {
  uint8_t b[5];
  size_t n = 0;
  EncodeWSPUintvar(value, b, n);
  out.insert(out.end(), b, b + n);
}

void AppendWSPLongInteger(uint32_t value, WSPBytes& out) {
  // One length octet and up to four value octets.
  uint8_t b[5];
  size_t n = 0;
  EncodeWSPLongInteger(value, b, n);
  out.insert(out.end(), b, b + n);
}

void AppendWSPText(std::string_view text, WSPBytes& out) {
  // Callers cut the text at an embedded NUL first, since the 0 added here marks its end.
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace core
