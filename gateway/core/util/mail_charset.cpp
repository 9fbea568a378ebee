// mail_charset: see mail_charset.h.
#include "gateway/core/util/mail_charset.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gw {

namespace {

bool IsInvalidFileNameChar(unsigned char c) {
  return c < 0x20 || c == 0x7F || strchr("?*:/\\|><", c) != nullptr;
}

// Names whose iconv spelling differs from the declared one.
constexpr const char* kCharsetAliases[][2] = {
    {"us-ascii", "WINDOWS-1252"}, {"iso-8859-1", "WINDOWS-1252"}, {"big-5", "BIG5"},
    {"gb2312-80", "GB2312"},     {"shift-jis", "SHIFT_JIS"},      {"shift_jis", "SHIFT_JIS"},
};

std::string IconvName(const std::string& charset) {
  for (const auto& a : kCharsetAliases) {
    if (strcasecmp(charset.c_str(), a[0]) == 0) return a[1];
  }
  return charset;
}

iconv_t OpenToUTF8(const std::string& charset) {
  std::string name = IconvName(charset);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1) && strncasecmp(name.c_str(), "x-", 2) == 0) {
    cd = iconv_open("UTF-8", name.c_str() + 2);
  }
  return cd;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The code unit of a charset: what an undecodable sequence skips.
size_t CodeUnit(const std::string& charset) {
  std::string upper;
  for (char c : charset) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper.find("32") != std::string::npos || upper.find("UCS-4") != std::string::npos) return 4;
  if (upper.find("UTF-16") != std::string::npos || upper.find("UTF16") != std::string::npos ||
      upper.find("UCS-2") != std::string::npos) {
    return 2;
  }
  return 1;
}

// The whole text through cd; an undecodable unit becomes U+FFFD and the
// conversion goes on after it, a sequence cut short at the end one U+FFFD.
std::string ConvertWhole(iconv_t cd, const std::string& text, size_t unit) {
  std::string out;
  out.reserve(text.size() * 2 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  bool flushed = false;
  while (!flushed) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = inLeft ? iconv(cd, &in, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (r != static_cast<size_t>(-1)) {
      if (!inLeft) flushed = true;
      continue;
    }
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EILSEQ && inLeft) {
      size_t skip = std::min(unit, inLeft);
      in += skip;
      inLeft -= skip;
    } else {  // EINVAL: cut short at the end
      inLeft = 0;
    }
  }
  return out;
}

bool IsShiftJIS(const std::string& charset) {
  std::string name = IconvName(charset);
  if (strncasecmp(name.c_str(), "x-", 2) == 0) name.erase(0, 2);
  return strcasecmp(name.c_str(), "SHIFT_JIS") == 0 || strcasecmp(name.c_str(), "SJIS") == 0;
}

// iconv's Shift_JIS reads the single bytes 0x5C and 0x7E as the yen sign and
// the overline (JIS X 0201); mail clients, Python and Windows read them as
// ASCII, and text from ISO-2022-JP's ASCII runs means them so. No double-byte
// character decodes to either, so the two are put back after the conversion.
void KeepAsciiBackslashAndTilde(std::string& text) {
  static constexpr std::pair<const char*, char> kBack[] = {{"\xC2\xA5", '\\'}, {"\xE2\x80\xBE", '~'}};
  for (const auto& [utf8, ascii] : kBack) {
    const size_t len = strlen(utf8);
    for (size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at + 1)) text.replace(at, len, 1, ascii);
  }
}

}  // namespace

void ReplaceInvalidFileNameChars(char* text) {
  if (!text) return;
  for (char* p = text; *p; ++p) {
    if (IsInvalidFileNameChar(static_cast<unsigned char>(*p))) *p = '-';
  }
}

void ReplaceInvalidFileNameChars(std::string& text) {
  for (char& c : text) {
    if (IsInvalidFileNameChar(static_cast<unsigned char>(c))) c = '-';
  }
}

bool ConvertISO2022JPToShiftJIS(std::string& text) {
  bool found = false;
  bool doubleByte = false;
  size_t to = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 2 < n) {
      char a = text[i + 1];
      char b = static_cast<char>(toupper(static_cast<unsigned char>(text[i + 2])));
      if (a == '(' && (b == 'B' || b == 'J')) {
        doubleByte = false;
        found = true;
        i += 3;
        continue;
      }
      if (a == '$' && (b == '@' || b == 'B')) {
        doubleByte = true;
        found = true;
        i += 3;
        continue;
      }
    }
    if (doubleByte && i + 1 < n) {
      unsigned j1 = c;
      unsigned j2 = static_cast<unsigned char>(text[i + 1]);
      unsigned s1 = j1 <= 0x5E ? (j1 + 1) / 2 + 0x70 : (j1 + 1) / 2 + 0xB0;
      unsigned s2 = (j1 % 2 == 0) ? j2 + 0x7E : (j2 >= 0x60 ? j2 + 0x20 : j2 + 0x1F);
      text[to++] = static_cast<char>(s1 & 0xFF);
      text[to++] = static_cast<char>(s2 & 0xFF);
      i += 2;
      continue;
    }
    text[to++] = static_cast<char>(c);
    ++i;
  }
  text.resize(to);
  return found;
}

bool CharsetStringToUTF8(std::string& charset, std::string& text) {
  if (text.empty()) return false;
  if (strcasecmp(charset.c_str(), "ISO-2022-JP") == 0 && ConvertISO2022JPToShiftJIS(text)) charset = "shift-jis";
  if (charset.empty() || strcasecmp(charset.c_str(), "utf-8") == 0) return false;
  iconv_t cd = OpenToUTF8(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  text = ConvertWhole(cd, text, CodeUnit(charset));
  iconv_close(cd);
  if (IsShiftJIS(charset)) KeepAsciiBackslashAndTilde(text);
  return true;
}

}  // namespace gw
