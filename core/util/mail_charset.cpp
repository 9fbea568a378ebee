// mail_charset: see mail_charset.h.
#include "core/util/mail_charset.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/util/base64.h"
#include "core/util/strutil.h"

namespace core {

namespace {

// Turns received mail text into UTF-8 and replaces characters that file names cannot hold.
// DecodeRFC2047ToUTF8 first tries a header as raw ISO-2022-JP; failing that, WalkEncodedWords
// splits it with ReadEncodedWord into plain runs and decoded words. Both paths convert through
// CharsetStringToUTF8, which opens an iconv converter, runs ConvertWhole and closes it again. Each
// call works on its own converter and on the strings it is given, so nothing is kept between
// calls.
bool IsInvalidFileNameChar(unsigned char c) {
  // Bytes from 0x80 up are not matched, so multi-byte UTF-8 characters in a name stay whole.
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

// The declared name goes first and the bare one second: "x-sjis" is tried as it stands, then as
// "sjis". The caller must close a converter that was opened.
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
  // The comparison is by upper-case substring, so variants such as "utf-16le" are recognised.
  // Skipping a whole unit keeps the rest of the text aligned; one byte too few in UTF-16 would
  // garble everything after the error.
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
  // The cast is for iconv's signature; iconv moves the pointer but does not write to the input.
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  bool flushed = false;
  while (!flushed) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = inLeft ? iconv(cd, &in, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    // What was converted before an error is appended first, so the replacement character lands in
    // the right place.
    out.append(buffer, sizeof buffer - outLeft);
    if (r != static_cast<size_t>(-1)) {
      if (!inLeft) flushed = true;
      continue;
    }
    // Only the buffer was full. iconv has already moved in and inLeft past what it consumed, so
    // the next round continues from there.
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
  // Alias and "x-" prefix are resolved as in OpenToUTF8, so "shift-jis" and "x-sjis" are both
  // recognised.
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
    // The replacement is a single byte, so the search resumes directly behind it.
    for (size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at + 1)) text.replace(at, len, 1, ascii);
  }
}

constexpr size_t kMaxCharsetName = 100;

void DecodeQ(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out.push_back(' ');
    } else if (text[i] == '=' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

// An encoded word "=?charset?X?text?=" at at; nothing when the text there
// is no word (no '?' within the charset's 100 characters, no encoding
// letter). A word without its closing "?=" runs to the end of the text.
std::optional<EncodedWord> ReadEncodedWord(std::string_view text, size_t at) {
  if (text.compare(at, 2, "=?") != 0) return std::nullopt;
  size_t q1 = text.find('?', at + 2);
  // The length is measured before the language suffix is cut, so the suffix counts towards the
  // limit.
  if (q1 == std::string_view::npos || q1 - (at + 2) > kMaxCharsetName) return std::nullopt;
  // The encoding must be exactly one character between two question marks.
  if (q1 + 2 >= text.size() || text[q1 + 2] != '?') return std::nullopt;
  EncodedWord w;
  w.charset = std::string(text.substr(at + 2, q1 - (at + 2)));
  size_t star = w.charset.find('*');  // RFC 2231 language suffix
  // "utf-8*en" becomes "utf-8", a name that iconv can look up.
  if (star != std::string::npos) w.charset.resize(star);
  const char encoding = text[q1 + 1];
  const size_t start = q1 + 3;
  // The search starts behind the third '?'. In "?Q?=C3" that question mark and the first '=' of
  // the text would otherwise pass for the closing mark.
  size_t close = text.find("?=", start);
  size_t stop = close == std::string_view::npos ? text.size() : close;
  w.end = close == std::string_view::npos ? text.size() : close + 2;
  std::string_view payload = text.substr(start, stop - start);
  if (encoding == 'B' || encoding == 'b') {
    // A payload of 10 characters is decoded up to the eighth; the incomplete group is dropped.
    size_t whole = payload.size() - payload.size() % 4;  // complete groups only
    Base64Decode(std::string(payload.substr(0, whole)).c_str(), whole, w.bytes);
  } else {
    DecodeQ(payload, w.bytes);
  }
  return w;
}

bool IsFoldingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

// Works within one string: to never passes i, because escapes are dropped, pairs stay pairs and
// other bytes are copied one for one.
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
      // Two JIS rows share one Shift_JIS lead byte, the odd row in the lower half of the second
      // byte and the even row in the upper. 0x3021 gives 0x88 0x9F, and 0x2521 gives 0x83 0x40.
      // The split at 0x5E makes the lead byte jump from 0x9F to 0xE0, and the one at 0x60 keeps
      // the second byte off 0x7F.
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
  // The name is tested first, so text in other charsets is not searched for escapes. ISO-2022-JP
  // text without escapes keeps its name and goes to iconv under it.
  if (strcasecmp(charset.c_str(), "ISO-2022-JP") == 0 && ConvertISO2022JPToShiftJIS(text)) charset = "shift-jis";
  if (charset.empty() || strcasecmp(charset.c_str(), "utf-8") == 0) return false;
  iconv_t cd = OpenToUTF8(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  text = ConvertWhole(cd, text, CodeUnit(charset));
  iconv_close(cd);
  // Tested after the charset may have been rewritten, so text that came from ISO-2022-JP is
  // covered too.
  if (IsShiftJIS(charset)) KeepAsciiBackslashAndTilde(text);
  return true;
}

void WalkEncodedWords(std::string_view text, const std::function<void(std::string_view)>& plain,
                      const std::function<void(const EncodedWord&)>& word) {
  size_t i = 0;
  bool afterWord = false;
  while (i < text.size()) {
    size_t at = text.find("=?", i);
    std::optional<EncodedWord> w;
    while (at != std::string_view::npos && !(w = ReadEncodedWord(text, at))) at = text.find("=?", at + 1);
    // The run reaches to the next word, or to the end of the text when no further word is found.
    std::string_view run = text.substr(i, (w ? at : text.size()) - i);
    bool onlyBlanks = true;
    for (char c : run) onlyBlanks = onlyBlanks && IsFoldingBlank(c);
    // Blanks are dropped only with a word on both sides; those after the last word are passed on.
    // A text that begins with a word yields an empty first run, so plain must accept one.
    if (!(afterWord && w && onlyBlanks)) plain(run);
    if (!w) return;
    word(*w);
    afterWord = true;
    i = w->end;
  }
}

void DecodeRFC2047ToUTF8(std::string& text, size_t size) {
  std::string out;
  // The attempt works on a copy, so text is still untouched if the encoded words have to be read
  // instead.
  std::string jis = text;
  std::string jisCharset = "ISO-2022-JP";
  // A true result alone is not enough, since plain ASCII also converts as ISO-2022-JP. Only the
  // rewritten charset name shows that escapes were found.
  if (CharsetStringToUTF8(jisCharset, jis) && jisCharset != "ISO-2022-JP") {
    out = std::move(jis);  // a raw ISO-2022-JP header: its escapes were found
  } else {
    WalkEncodedWords(
        text, [&](std::string_view run) { out.append(run); },
        [&](const EncodedWord& w) {
          if (w.bytes.empty()) return;
          // Copies, because CharsetStringToUTF8 may change both of its arguments and the word is
          // const.
          std::string charset = w.charset;
          std::string bytes = w.bytes;
          // The result can be ignored: for "utf-8", or an unknown charset without a JIS rewrite,
          // the decoded bytes are appended unchanged.
          CharsetStringToUTF8(charset, bytes);
          out += bytes;
        });
  }
  // The cut comes after decoding, so size limits the UTF-8 result and not the encoded header; a
  // size of 0 gives an empty text.
  out.resize(size ? Utf8CutLength(out, size - 1) : 0);
  text = std::move(out);
}

}  // namespace core
