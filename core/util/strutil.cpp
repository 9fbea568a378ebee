// strutil: small in-place text helpers (see strutil.h).
#include "core/util/strutil.h"

#include <cstring>

namespace core {

// Scans, trims, compares and escapes byte strings, with no state kept between calls.
// Case-insensitive work goes through ToLowerChar and ToUpperChar, which change ASCII letters only,
// so the locale has no influence. Bytes are cast to unsigned char before they are compared with
// 0x20, because plain char may be signed and bytes from 0x80 up would then pass for control
// characters. Null is accepted only where a function tests for it.
const char* SkipBlanks(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

const char* SkipWhitespace(const char* text) {
  if (!text) return nullptr;
  while (*text && static_cast<unsigned char>(*text) <= 0x20) ++text;
  return text;
}

std::string WithoutControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

// The terminating NUL is itself below 0x20, so it ends the scan; a text without control characters
// is left as it was and its end is returned. A tab cuts the text as well.
char* TruncateAtControlChar(char* text) {
  while (static_cast<unsigned char>(*text) >= 0x20) ++text;
  *text = '\0';
  return text;
}

char* TruncateAtBlank(char* text) {
  char* blank = std::strchr(text, ' ');
  if (blank) *blank = '\0';
  return blank;
}

void TrimTrailingWhitespace(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 0x20) text[--n] = '\0';
}

void TrimTrailingWhitespace(std::string& text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
}

char ToUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToUpperText(std::string text) {
  for (char& c : text) c = ToUpperChar(c);
  return text;
}

std::string ToLowerText(std::string text) {
  for (char& c : text) c = ToLowerChar(c);
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Equal sizes are what allow the loop to index both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerChar(a[i]) != ToLowerChar(b[i])) return false;
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++prefix, ++text)
    if (ToLowerChar(*text) != ToLowerChar(*prefix)) return false;  // also stops at text's NUL
  return true;
}

const char* FindStringNoCase(const char* text, const char* word) {
  if (!text || !word) return nullptr;
  // An empty word is found at the start of the text, even an empty one.
  if (!*word) return text;
  bool placeholder = word[0] == '@' && word[1] == '@';
  // The first character is compared inline: most places fail there.
  const char lower = ToLowerChar(word[0]);
  const char upper = ToUpperChar(word[0]);
  for (const char* p = text; *p; ++p) {
    if (placeholder) {
      // In "@@@Name" the scan moves on to the second '@', so the word "@@Name" matches there and
      // the first '@' stays ordinary text.
      if (p[0] != '@' || p[1] != '@') continue;
      while (p[2] == '@') ++p;  // a longer run counts as its last two
    } else if (*p != lower && *p != upper) {
      continue;
    }
    if (StartsWithNoCase(p, word)) return p;
  }
  return nullptr;
}

const char* FindAfterStringNoCase(const char* text, const char* word) {
  const char* at = FindStringNoCase(text, word);
  // Case folding maps one byte to one byte, so the match is exactly as long as word.
  return at ? at + std::strlen(word) : nullptr;
}

void AppendStringBounded(char* buffer, const char* text, size_t size) {
  if (size == 0) return;
  // When no NUL lies within size bytes this gives size, and the next test leaves the buffer
  // untouched.
  size_t used = strnlen(buffer, size);
  if (used + 1 >= size) return;
  // One byte is held back for the NUL: size 8 holding "abcde" has room for 2 more. At most that
  // many bytes of text are read.
  size_t room = size - used - 1;
  size_t n = strnlen(text, room);
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

size_t Utf8CutLength(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // text[max] is the first byte left out; when it continues a sequence,
  // cut before that sequence's lead byte (at most three bytes back).
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // For the two bytes C3 A9 and max = 1, text[1] is a continuation byte, so lead steps back to 0,
  // finds C3 and the cut is 0.
  size_t lead = max;
  while (lead > 0 && max - lead < 3 && (at(lead) & 0xC0) == 0x80) --lead;
  // The first byte left out begins a character of its own, so a cut at max splits nothing.
  if (lead == max) return max;
  return (at(lead) & 0xC0) == 0xC0 ? lead : max;
}

void EscapeCRLF(std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  text.swap(out);
}

std::string EscapeQueueData(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Doubling keeps a text that already holds a backslash and an n apart from an escaped line
      // feed.
      out += "\\\\";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

bool QueueDataDropsBytes(std::string_view text) { return text.find('\0') != std::string_view::npos; }

char* UnescapeQueueData(char* text) {
  // Each step reads at least as many bytes as it writes, so out never overtakes in and one buffer
  // is enough.
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (in[0] == '\\' && (in[1] == 'r' || in[1] == 'n' || in[1] == '\\')) {
      *out++ = in[1] == 'r' ? '\r' : in[1] == 'n' ? '\n' : '\\';
      // Taking the pair as a whole makes two backslashes and an n come back as one backslash and
      // an n, not as a line feed. A backslash before any other character is kept.
      ++in;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return text;
}

bool IsHexDigit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The same result as for '0', so a caller that must tell them apart needs IsHexDigit first.
  return 0;
}

char HexDigitChar(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('A' + value - 10);
  return '0';
}

bool IsInCommaList(const char* text, const char* list) {
  if (!text || !list) return false;
  std::string_view want(text);
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    std::string_view entry(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
    if (EqualNoCase(entry, want)) return true;
    if (!comma) return false;
    // Only blanks after a comma are skipped; one before it belongs to the entry, so "a , b" holds
    // "a " and "b".
    p = SkipBlanks(comma + 1);
  }
}

bool CompareStringLists(const char* a, const char* b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  for (;;) {
    if (std::strcmp(a, b) != 0) return false;
    if (!*a) return true;  // both reached the closing empty entry
    // Both entries were equal, so the two lists step by the same length and stay aligned.
    a += std::strlen(a) + 1;
    b += std::strlen(b) + 1;
  }
}

void StripQuotes(char* text) {
  for (;;) {
    size_t n = std::strlen(text);
    // A lone quote has no partner and stays.
    if (n < 2) return;
    char first = text[0], last = text[n - 1];
    bool pair = (first == '"' && last == '"') || (first == '\'' && last == '\'') || (first == '<' && last == '>');
    if (!pair) return;
    // The ranges overlap, hence memmove. Nested pairs come off one per pass: <'a'> becomes 'a',
    // then a.
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = '\0';
  }
}

}  // namespace core
