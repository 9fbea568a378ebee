// account_values: checks and parsing of account values (see account_values.h).
#include "core/account_values.h"

#include <strings.h>

#include <cstring>

#include "core/http_message.h"
#include "core/util/text_escape.h"

namespace core {

namespace {

// Checks outside text before it is stored and pulls parameter values out of a request body. The
// form readers all go through FormValues, which splits, decodes and cuts; the others only choose
// among its results. Characters are compared as unsigned here, so bytes from 0x80 up, as in UTF-8
// text, do not count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

bool IsIniValueSafe(std::string_view value) {
  for (char c : value) {
    if (IsControl(c)) return false;
  }
  return true;
}

bool IsIniKeySafe(std::string_view key) {
  // An empty key passes; key[0] is read only once the key is known not to be empty.
  if (!IsIniValueSafe(key) || (!key.empty() && key[0] == ';')) return false;
  return key.find_first_of("=[]") == std::string_view::npos;
}

uint32_t ParseLimitNumber(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Capping at every digit keeps the next multiplication well inside 64 bits, however long the
    // number is. "5000000000" passes the cap at its last digit and gives 4294967295.
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

bool IsCreditAmount(const std::string& text) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (text[i] == '-') ++i;
  size_t digits = 0;
  for (; digit(i); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
    }
  }
  // At least one digit must stand before the point: "5." and " -1.50 " pass, ".5" does not.
  return digits > 0 && text.find_first_not_of(" \t", i) == std::string::npos;
}

std::string CutBeforeDash(const std::string& item) {
  size_t at = item.find(" - ");
  return at == std::string::npos ? item : item.substr(0, at);
}

std::vector<std::string> FormValues(char* request, const char* name, size_t maxLength, size_t maxCount) {
  std::vector<std::string> out;
  const char* body = request ? FindBodyStart(request) : nullptr;
  if (!body || !name || !*name) return out;
  size_t nameLength = strlen(name);
  std::string_view text(body);
  size_t pos = 0;
  while (pos < text.size() && out.size() < maxCount) {
    size_t end = text.find_first_of("&?", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    // The '=' right behind the name makes the whole name count: "user" does not match
    // "username=x".
    if (item.size() > nameLength && item[nameLength] == '=' && strncasecmp(item.data(), name, nameLength) == 0) {
      std::string_view raw = item.substr(nameLength + 1);
      size_t blank = raw.find(' ');
      if (blank != std::string_view::npos) raw = raw.substr(0, blank);
      std::string value = UrlDecode(raw);
      // The cut counts decoded characters, and trailing blanks go after it. With maxLength 0 a
      // present parameter still adds an empty string, which FormHas relies on.
      if (value.size() > maxLength) value.resize(maxLength);
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
      out.push_back(std::move(value));
    }
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> FormAccountNames(char* request, const char* name) {
  std::vector<std::string> names;
  for (const std::string& v : FormValues(request, name, 250)) {
    std::string n = CutBeforeDash(v);
    if (!n.empty()) names.push_back(std::move(n));
  }
  return names;
}

std::string FormText(char* request, const char* name, size_t maxLength) {
  std::vector<std::string> v = FormValues(request, name, maxLength, 1);
  return v.empty() ? "" : v[0];
}

bool FormHas(char* request, const char* name) {
  return !FormValues(request, name, 0, 1).empty() || !FormValues(request, (std::string(name) + ".x").c_str(), 0, 1).empty();
}

void CopyField(char* field, size_t width, std::string_view value) {
  if (width == 0) return;
  // Clearing the full width leaves no old bytes behind a shorter value and supplies the closing
  // NUL: "abcd" in width 4 becomes "abc".
  memset(field, 0, width);
  memcpy(field, value.data(), value.size() < width ? value.size() : width - 1);
}

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace core
