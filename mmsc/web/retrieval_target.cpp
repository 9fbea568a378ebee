/*
 * Turns the text of a retrieval request into plain values, using no files and no shared state. The
 * target is decoded first into a name and a query; the query reader then takes the id and the
 * reply text out of that query. A name can be classified by its shape alone, or first expanded
 * from the 13-character compact form. An expansion gives a name that classifies as a message and a
 * query that the query reader accepts. The Range reader stands apart and needs only the header's
 * value and the file's size.
 */
#include "mmsc/web/retrieval_target.h"

#include <cstdio>

#include "core/util/strutil.h"
#include "mmsc/core/mmsc_ids.h"

namespace mmsc {
namespace {

// ReadNumber adds no more digits once a value has reached this bound, so its largest result stays
// below 10 * 2^53 and 64 bits cannot overflow.
constexpr uint64_t kNumberLimit = uint64_t{1} << 53;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for an empty text, so callers check the length themselves. The cast keeps bytes above 0x7F
// from reaching the test as negative numbers.
bool AllOf(std::string_view text, bool (*test)(int)) {
  for (char c : text)
    if (!test(static_cast<unsigned char>(c))) return false;
  return true;
}
bool IsHex(int c) { return core::IsHexDigit(c); }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "yyyymmdd/hh/XXXXXXXX" at the start of name; the rest after it.
bool HasMessageStem(std::string_view name, std::string_view& rest) {
  // 20 is 8 + 1 + 2 + 1 + 8; testing the size first makes the fixed indexes valid. Only the shape
  // counts here: "20249999/77/0000ABCD" passes.
  if (name.size() < 20 || name[8] != '/' || name[11] != '/') return false;
  auto decimal = [](std::string_view t) { return AllOf(t, [](int c) { return c >= '0' && c <= '9'; }); };
  if (!decimal(name.substr(0, 8)) || !decimal(name.substr(9, 2))) return false;
  if (!AllOf(name.substr(12, 8), IsHex)) return false;
  rest = name.substr(20);
  return true;
}

// Steps over the whole run of digits even past the limit, so that the caller finds the '-' next.
// Gives 0 when there is no digit.
uint64_t ReadNumber(std::string_view text, size_t& i) {
  uint64_t n = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (n < kNumberLimit) n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  return n;
}

}  // namespace

RetrievalTarget DecodeRetrievalTarget(std::string_view target, size_t maxName) {
  RetrievalTarget t;
  size_t i = 0;
  if (i < target.size() && target[i] == '/') ++i;
  std::string decoded;
  for (; i < target.size() && static_cast<unsigned char>(target[i]) > ' '; ++i) {
    char c = target[i];
    // A '%' without two hex digits stays as it is. The end of the target is tested on raw
    // characters, so "%20" adds a blank to the name instead of ending it.
    if (c == '%' && i + 2 < target.size() && core::IsHexDigit(target[i + 1]) && core::IsHexDigit(target[i + 2])) {
      c = static_cast<char>(core::HexDigitValue(target[i + 1]) * 16 + core::HexDigitValue(target[i + 2]));
      i += 2;
    }
    // A NUL or line end, escaped, or a raw DEL could cut or split a name or
    // an id, or reach a log line: the whole target is refused.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F || decoded.size() >= maxName) {
      t.bad = true;
      return t;
    }
    decoded += c;
  }
  // The split comes after decoding, so an escaped "%3F" separates name and query just as a plain
  // '?' does.
  size_t q = decoded.find('?');
  t.name = decoded.substr(0, q);
  if (q != std::string::npos) {
    t.hasQuery = true;
    t.query = decoded.substr(q + 1);
  }
  if (StartsNoCase(t.name, "URL.DB")) t.name.clear();
  return t;
}

RetrievalQuery ParseRetrievalQuery(std::string_view query) {
  RetrievalQuery r;
  if (!StartsNoCase(query, "id=")) return r;
  std::string_view rest = query.substr(3);
  size_t end = rest.find_first_of("?&");
  r.hasId = true;
  r.id = std::string(rest.substr(0, end));
  // 11 skips the '&' and the ten characters of "replytext=". In "id=+1555&replytext=Hi" end is 5,
  // and the reply starts at offset 16 of rest.
  if (end != std::string_view::npos && rest[end] == '&' && StartsNoCase(rest.substr(end + 1), "replytext=")) {
    r.hasReply = true;
    r.replyText = std::string(rest.substr(end + 11));
  }
  return r;
}

std::optional<CompactExpansion> ExpandCompactName(std::string_view name, std::string_view query) {
  if (name.size() != 13 || !AllOf(name.substr(0, 3), IsHex) || !IsAlnum(name[3]) || !IsAlnum(name[4]) ||
      !AllOf(name.substr(5, 8), IsHex))
    return std::nullopt;
  // "18C" at the start gives 2000 + 1 * 16 + 8 = 2024 and month 12.
  unsigned year = 2000 + core::HexDigitValue(name[0]) * 16 + core::HexDigitValue(name[1]);
  unsigned month = core::HexDigitValue(name[2]);
  int day = GetBase62DigitValue(name[3]), hour = GetBase62DigitValue(name[4]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23) return std::nullopt;
  char head[32];
  std::snprintf(head, sizeof head, "%04u%02u%02d/%02d/", year, month, day, hour);
  CompactExpansion e;
  e.name = std::string(head) + std::string(name.substr(5)) + ".mms";
  e.query = "id=";
  if (!query.empty() && query.front() == 'I') {
    e.query += '+';
    query.remove_prefix(1);
  }
  e.query += query;
  return e;
}

StoreNameKind ClassifyStoreName(std::string_view name) {
  if (core::EqualNoCase(name, "index.htm")) return StoreNameKind::kIndex;
  std::string_view rest;
  if (!HasMessageStem(name, rest)) return StoreNameKind::kNone;
  if (rest.size() >= 2 && rest.front() == '/') {
    std::string_view file = rest.substr(1);
    if (file.front() == '.' || file.find_first_of("/\\") != std::string_view::npos) return StoreNameKind::kNone;
    return StoreNameKind::kPart;
  }
  if (rest.size() < 2 || rest.size() > 11 || rest.front() != '.') return StoreNameKind::kNone;
  std::string_view ext = rest.substr(1);
  for (char c : ext)
    if (!IsAlnum(c)) return StoreNameKind::kNone;
  if (core::EqualNoCase(ext, "MMS")) return StoreNameKind::kMessage;
  if (core::EqualNoCase(ext, "INI") || core::EqualNoCase(ext, "HDR")) return StoreNameKind::kNone;
  return StoreNameKind::kView;
}

ByteRange ParseRangeHeader(std::string_view value, uint64_t size) {
  ByteRange r;
  if (!StartsNoCase(value, "bytes=")) return r;
  size_t i = 6;
  while (i < value.size() && !IsDigit(value[i]) && value[i] != '-') ++i;
  uint64_t start = ReadNumber(value, i);
  uint64_t end = UINT64_MAX;
  if (i < value.size() && value[i] == '-') {
    ++i;
    if (i < value.size() && IsDigit(value[i])) end = ReadNumber(value, i);
  }
  // An empty file is refused first; size - 1 below would wrap round for it.
  if (size == 0 || start >= size || start >= kNumberLimit || end < start) {
    r.kind = ByteRange::kUnsatisfiable;
    return r;
  }
  r.kind = ByteRange::kPartial;
  r.start = start;
  r.end = end >= size ? size - 1 : end;
  return r;
}

}  // namespace mmsc
