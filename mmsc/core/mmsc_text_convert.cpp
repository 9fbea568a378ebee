// mmsc_text_convert: see mmsc_text_convert.h.
#include "mmsc/core/mmsc_text_convert.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/util/base64.h"
#include "core/util/gsm_tables.h"
#include "core/util/gsm_text.h"
#include "core/util/mail_charset.h"
#include "platform/gsm7/gsm_alphabet.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {
namespace {

// Converts text between UTF-8 and the forms used on the radio and markup side: GSM septets, UCS-2,
// XML or WML text and the MMS Encoded-string-value. The functions are independent of each other
// and keep no state; most build a new string and return it, while the two XML functions on
// std::string& swap the result into their argument. Table look-ups and bit packing come from the
// core and platform helpers, and the code here adds limits, substitutes and edge cases.
constexpr size_t kMaxGSMChars = 8192;
constexpr uint32_t kEuro = 0x20AC;
constexpr uint32_t kReplacementChar = 0xFFFD;

bool IsSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The characters of a UTF-8 text that may hold NULs (each read as '-').
template <typename Each>
void ForEachChar(std::string_view utf8, Each each) {
  const std::string text(utf8);  // NUL-terminated for the decoder
  const char* end = text.c_str() + text.size();
  // The loop is bounded by end and not by a NUL, so text after an embedded NUL is still read;
  // DecodeUTF8Char moves p forward.
  for (const char* p = text.c_str(); p < end;) {
    if (!each(DecodeUTF8Char(p))) return;
  }
}

struct NamedEntity {
  const char* name;
  uint32_t ch;
};
constexpr NamedEntity kEntities[] = {{"quot", 34}, {"amp", 38},   {"apos", 39}, {"lt", 60},
                                     {"gt", 62},   {"nbsp", 160}, {"shy", 173}};

// The character of the reference after '&' at p, and its length up to and
// including ';'; 0 length when it is no complete, valid reference.
struct Reference {
  uint32_t ch = 0;
  size_t length = 0;
};

// Parses without changing the text; amp is the index of the '&'. A result of length 0 tells the
// caller to keep the '&' as an ordinary character.
Reference ReadReference(std::string_view text, size_t amp) {
  Reference r;
  size_t i = amp + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && (hex ? core::IsHexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9')); ++i, ++digits) {
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(core::HexDigitValue(text[i]));
      if (value > 0x10FFFF) value = 0x110000;  // stays invalid, never wraps
    }
    // The digits must be followed directly by ';', so "&#65 ;" and "&#;" are both refused.
    if (!digits || i >= text.size() || text[i] != ';') return r;
    if (value == 0 || value > 0x10FFFF || IsSurrogate(static_cast<uint32_t>(value))) return r;
    r.ch = static_cast<uint32_t>(value);
    r.length = i + 1 - amp;
    return r;
  }
  for (const NamedEntity& e : kEntities) {
    size_t n = std::strlen(e.name);
    // The strict size test guarantees that text[i + n], where the ';' must stand, lies inside the
    // view.
    if (text.size() > i + n && core::EqualNoCase(text.substr(i, n), e.name) && text[i + n] == ';') {
      r.ch = e.ch;
      // Counts the '&' and the ';' as well: "amp" gives 3 + 2 = 5.
      r.length = n + 2;
      return r;
    }
  }
  return r;
}

}  // namespace

std::vector<uint8_t> UTF8ToGSMSeptets(const char* text, size_t maxCodes) {
  std::vector<uint8_t> out;
  size_t chars = 0;
  ForEachChar(text ? text : "", [&](uint32_t ch) {
    // Both limits are tested before a character is written, so an escape pair is never split.
    if (chars++ >= kMaxGSMChars || (maxCodes && out.size() >= maxCodes)) return false;
    if (ch <= 0xFF) {
      out.push_back(core::kCharToGsm.code[ch]);
      // The table marks extension characters with the escape code; the second code of the pair
      // comes from the parallel ext table.
      if (out.back() == kGsmEscape) out.push_back(core::kCharToGsm.ext[ch]);
      return true;
    }
    if (ch == kEuro) {
      out.push_back(kGsmEscape);
      out.push_back(0x65);
      return true;
    }
    uint8_t code = '-';  // no GSM code: callers send such text as UCS-2
    for (const core::GreekCapital& greek : core::kGreekCapitals.entries)
      if (greek.ch == ch) code = greek.code;
    out.push_back(code);
    return true;
  });
  return out;
}

std::string GSMSeptetsToUTF8(const uint8_t* codes, size_t count) {
  std::string out = core::GSMSeptetsToUTF8(codes, count);
  // The shared reader ends at an escape that is the last code; here it is
  // a character without a mapping.
  size_t i = 0;
  while (i < count) i += (codes[i] & 0x80) == 0 && codes[i] == kGsmEscape ? 2 : 1;
  // The index passes count only when the last code is an escape: for the single code 1B it goes
  // from 0 to 2, past a count of 1, and the '-' is added.
  if (i > count) out.push_back('-');
  return out;
}

std::string PackSeptetsToHex(const uint8_t* codes, size_t count, unsigned phase) {
  std::string out;
  core::PackSeptetsToHex(codes, count, out, phase % 7);
  return out;
}

std::string UCS2ToUTF8(const char16_t* ucs2, size_t size) {
  std::u16string units;
  for (size_t i = 0; ucs2 && ucs2[i]; ++i) {
    char16_t u = ucs2[i];
    if (u == 0xFEFF) continue;
    bool high = u >= 0xD800 && u <= 0xDBFF;
    // Reading ucs2[i + 1] stays within the text because ucs2[i] is not 0, so the terminator is at
    // i + 1 or later.
    bool pairs = high && ucs2[i + 1] >= 0xDC00 && ucs2[i + 1] <= 0xDFFF;
    if (pairs) {
      units.push_back(u);
      // The pre-increment consumes the low half here, so the loop does not meet it again as a lone
      // surrogate.
      units.push_back(ucs2[++i]);
    } else {
      units.push_back(IsSurrogate(u) ? static_cast<char16_t>(kReplacementChar) : u);
    }
  }
  std::string out(size, '\0');
  // The buffer starts at the full size and is then cut to the length the converter reports; size 0
  // skips the call and gives an empty string.
  out.resize(size ? core::UCS2ToUTF8(units.c_str(), out.data(), size) : 0);
  return out;
}

// A single pass that never reads its own output again: "&amp;lt;" becomes "&lt;" and not "<".
void DecodeXMLEntities(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    Reference r = ReadReference(text, i);
    if (!r.length) {
      // Only the '&' is copied, and the scan resumes right behind it, so a valid reference that
      // follows is still found: "&&amp;" gives "&&".
      out.push_back(text[i++]);
      continue;
    }
    AppendUTF8Char(out, r.ch);
    i += r.length;
  }
  text = std::move(out);
}

void EscapeXMLText(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  text = std::move(out);
}

XMLEscaped XMLEscapeValue(std::string_view utf8, size_t maxChars, bool wml, bool trusted) {
  XMLEscaped r;
  // Nesting depth of raw markup. A "]]]" without an opener still writes '>' but leaves the depth
  // at 0, so later text is not escaped wrongly.
  int raw = 0;
  const std::string text(utf8);
  const char* end = text.c_str() + text.size();
  for (const char* p = text.c_str(); p < end;) {
    if (maxChars && r.characters >= maxChars) break;
    // Counted before the kind of character is known, so a "[[[" or "]]]" mark uses up one
    // character of maxChars, as does a character written as a long entity.
    ++r.characters;
    if (trusted && std::strncmp(p, "[[[", 3) == 0) {
      r.text.push_back('<');
      ++raw;
      p += 3;
      continue;
    }
    if (trusted && std::strncmp(p, "]]]", 3) == 0) {
      r.text.push_back('>');
      if (raw > 0) --raw;
      p += 3;
      continue;
    }
    const uint32_t ch = DecodeUTF8Char(p);
    // Comes before the raw test, so characters from 128 become numeric references inside raw
    // markup too, and the casts below only see values that fit in 7 bits.
    if (ch >= 128) {
      r.text += "&#" + std::to_string(ch) + ";";
    } else if (raw > 0) {
      r.text.push_back(static_cast<char>(ch));
    } else if (ch == '"') {
      r.text += "&quot;";
    } else if (ch == '&') {
      r.text += "&amp;";
    } else if (ch == '\'') {
      r.text += "&apos;";
    } else if (ch == '<') {
      r.text += "&lt;";
    } else if (ch == '>') {
      r.text += "&gt;";
    } else if (wml && ch == '$') {
      r.text += "$$";
    } else if (wml && ch == '\t') {
      r.text.push_back(' ');
    } else {
      r.text.push_back(static_cast<char>(ch));
    }
  }
  return r;
}

size_t WriteStringWMLEscaped(osf::File& file, std::string_view text, bool trusted) {
  const std::string out = XMLEscapeValue(text, 0, true, trusted).text;
  // An empty text also returns 0, so 0 alone does not prove that the write failed.
  return file.WriteAll(out) ? out.size() : 0;
}

std::string ConvertRFC2047ToMMSEncodedString(std::string_view text) {
  std::string decoded;
  std::string charset;
  core::WalkEncodedWords(
      text, [&](std::string_view run) { decoded.append(run); },
      [&](const core::EncodedWord& w) {
        charset = w.charset;
        decoded += w.bytes;
      });
  // A NUL ends the text in the encoded form, so one left inside would cut the value short.
  decoded.erase(std::remove(decoded.begin(), decoded.end(), '\0'), decoded.end());
  if (charset.empty()) {
    // Control characters count as well as bytes from 0x80, so a tab is enough to get the text
    // framed as utf-8.
    for (char c : decoded)
      if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) >= 0x80) charset = "utf-8";
  }
  if (charset.empty()) return decoded;
  unsigned number = CharsetNameToNumber(charset.c_str());
  // A charset name without a number is framed as 106, the IANA number of UTF-8.
  if (!number) number = 106;
  uint8_t field[8];
  size_t fieldLength = 0;
  core::EncodeWSPIntegerValue(number, field, fieldLength);
  // The length covers the charset field, the text and the closing NUL: two text bytes with a
  // one-byte charset field give 2 + 1 + 1 = 4.
  const size_t valueLength = decoded.size() + 1 + fieldLength;
  std::string out;
  // WSP holds a value length of 0 to 30 in one octet; 31 announces that the length follows as a
  // uintvar.
  if (valueLength <= 30) {
    out.push_back(static_cast<char>(valueLength));
  } else {
    uint8_t length[8];
    size_t n = 0;
    core::EncodeWSPUintvar(static_cast<uint32_t>(valueLength), length, n);
    out.push_back(31);
    out.append(reinterpret_cast<const char*>(length), n);
  }
  out.append(reinterpret_cast<const char*>(field), fieldLength);
  out += decoded;
  out.push_back('\0');
  return out;
}


}  // namespace mmsc
