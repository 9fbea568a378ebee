// mm7_ids: escaped, dotted and local message-id forms (see the header).
#include "mmsc/core/mm7_ids.h"

#include "core/util/strutil.h"

namespace mmsc {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool KeptAsIs(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' || c == '-' || c == '_' ||
         c == ':';
}

// The 20-character pattern with sep at positions 8 and 11.
bool HasIdPattern(std::string_view id, char sep) {
  if (id.size() < 20) return false;
  for (size_t i = 0; i < 20; ++i) {
    char c = id[i];
    bool ok = (i == 8 || i == 11) ? c == sep : i < 11 ? IsDigit(c) : core::IsHexDigit(static_cast<unsigned char>(c));
    if (!ok) return false;
  }
  return true;
}

// "-x" and two hexadecimal digits and "x" at id[i], with room for one
// more character: the head of an escape.
bool EscapeHeadAt(std::string_view id, size_t i) {
  return i + 6 <= id.size() && id[i] == '-' && id[i + 1] == 'x' &&
         core::IsHexDigit(static_cast<unsigned char>(id[i + 2])) &&
         core::IsHexDigit(static_cast<unsigned char>(id[i + 3])) && id[i + 4] == 'x';
}

// "-x", two hexadecimal digits, "x-" at id[i].
bool IsEscapeAt(std::string_view id, size_t i) { return EscapeHeadAt(id, i) && id[i + 5] == '-'; }

// True when the '-' at id[i], kept as it is, would read back as the start
// of an escape: "-xHHx" followed by a '-' or by a character that is
// escaped (its escape begins with '-').
bool DashReadsAsEscape(std::string_view id, size_t i) {
  return EscapeHeadAt(id, i) && (id[i + 5] == '-' || !KeptAsIs(static_cast<unsigned char>(id[i + 5])));
}

// An escaped id holds only the characters kept as they are; a text with
// any other byte (a local id's '@' or '/') was never escaped.
bool MayBeEscaped(std::string_view id) {
  for (char c : id) {
    if (!KeptAsIs(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string EscapeMM7MessageID(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 16);
  for (size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    // A '-' that would read back as the start of an escape is escaped
    // itself, so every id comes back unchanged.
    if (KeptAsIs(c) && !(c == '-' && DashReadsAsEscape(id, i))) {
      out.push_back(id[i]);
      continue;
    }
    out += "-x";
    out.push_back(core::HexDigitChar(c >> 4));
    out.push_back(core::HexDigitChar(c & 0x0F));
    out += "x-";
  }
  return out;
}

std::string UnescapeMM7MessageID(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size();) {
    if (IsEscapeAt(id, i)) {
      out.push_back(static_cast<char>(core::HexDigitValue(id[i + 2]) * 16 + core::HexDigitValue(id[i + 3])));
      i += 6;
      continue;
    }
    out.push_back(id[i++]);
  }
  return out;
}

std::string ConvertMessageIDToDottedForm(std::string_view id) {
  std::string out(id);
  if (HasIdPattern(id, '/')) out[8] = out[11] = '.';
  return out;
}

std::string ConvertMessageIDToLocalForm(std::string_view id) {
  // Unescaping a text that was never escaped would turn a host's own
  // "-x2Fx-" into a '/'.
  std::string out = MayBeEscaped(id) ? UnescapeMM7MessageID(id) : std::string(id);
  if (HasIdPattern(out, '.')) out[8] = out[11] = '/';
  return out;
}

bool IsLocalMessageIdForm(std::string_view id) {
  if (!HasIdPattern(id, '/')) return false;
  if (id.size() == 20) return true;
  if (id[20] != '@' || id.size() == 21) return false;
  for (char c : id.substr(21)) {
    if (!KeptAsIs(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace mmsc
