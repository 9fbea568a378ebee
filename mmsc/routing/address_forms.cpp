// address_forms: address kinds and the two RFC 822 field readers (see
// address_forms.h).
#include "mmsc/routing/address_forms.h"

#include <algorithm>

#include "core/util/strutil.h"

namespace mmsc {

namespace {

// Tells phone numbers from other addresses, finds the routing suffix in them, and pulls the bare
// address or the display name out of a mail header field. Both field readers first cut the field
// with CopyField, look for an angle pair outside quotes and comments, and turn to a parenthesised
// comment only when there is none. They then trim and unwrap what is left, each by its own rules.
// The scanning helpers hand back positions, with npos for "not found", and nothing is kept between
// calls.
constexpr std::string_view kSuffix = "/TYPE=";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Compared as an unsigned byte, so UTF-8 bytes of 0x80 and up are never taken for blanks or
// control bytes.
bool AtOrBelow(char c, unsigned limit) { return static_cast<unsigned char>(c) <= limit; }

// Step 1 of both readers: the field up to its first byte of 13 or below,
// at most kEMailFieldMax characters.
std::string CopyField(std::string_view field) {
  // Tab (9) lies below 13 too, so a tab ends the field just as CR, LF and NUL do.
  size_t n = 0;
  while (n < field.size() && n < kEMailFieldMax && !AtOrBelow(field[n], 13)) ++n;
  return std::string(field.substr(0, n));
}

// Position just past the '>' that closes the '<' at open (nested pairs
// counted), or the end of the text when none does; *close gets the '>'
// position or npos.
size_t AngleEnd(const std::string& text, size_t open, size_t* close) {
  // The opening '<' is not counted, so a '>' at depth 0 is its partner: in <a<b>c> the '>' after b
  // takes depth from 1 to 0 and the last one ends the search.
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (AtOrBelow(text[i], 13)) break;
    if (text[i] == '<') ++depth;
    if (text[i] == '>') {
      if (depth == 0) {
        *close = i;
        return i + 1;
      }
      --depth;
    }
  }
  *close = std::string::npos;
  return text.size();
}

// Position of the ')' that closes the '(' at open (nested pairs counted),
// npos when none does.
size_t ParenClose(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string::npos;
}

// Step 2: the first '<' outside quotes and comments, npos when none.
size_t FirstOpenAngle(const std::string& text) {
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash has no special meaning here: an escaped quote flips the state as well, and an
    // unclosed quote hides every '<' after it.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++comment;
    // A stray ')' must not take the count below zero, or a later '<' would no longer be seen at
    // level zero.
    if (c == ')' && comment > 0) --comment;
    if (c == '<' && comment == 0) return i;
  }
  return std::string::npos;
}

// The first of the characters in stops at '{' '}' nesting zero (which one
// in *which), npos when none.
size_t FirstAtBraceZero(const std::string& text, std::string_view stops, char* which) {
  int braces = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') ++braces;
    if (c == '}' && braces > 0) --braces;
    // Tested after the braces are counted, so {a(b}(c) gives the second '(', at position 5.
    if (braces == 0 && stops.find(c) != std::string_view::npos) {
      *which = c;
      return i;
    }
  }
  return std::string::npos;
}

void TrimTrailing(std::string& text) {
  while (!text.empty() && AtOrBelow(text.back(), 32)) text.pop_back();
}

void TrimLeadingBlanks(std::string& text) {
  size_t n = 0;
  while (n < text.size() && IsBlank(text[n])) ++n;
  text.erase(0, n);
}

bool IsMatchingPair(char first, char last) {
  return (first == '"' && last == '"') || (first == '\'' && last == '\'') || (first == '<' && last == '>') ||
         (first == '(' && last == ')') || (first == '[' && last == ']');
}

void StripPairs(std::string& text, bool trimEachRound) {
  while (text.size() >= 2 && IsMatchingPair(text.front(), text.back())) {
    text = text.substr(1, text.size() - 2);
    // A blank left at the end would hide the next pair: "<a@b> " loses its quotes, then the blank,
    // and only then its angle brackets.
    if (trimEachRound) TrimTrailing(text);
  }
}

// Step 7: a quoted address written with escaped quotes.
void StripEscapedQuotes(std::string& text) {
  if (text.rfind("\"\\\"", 0) == 0) {
    text.erase(0, 3);
    size_t at = text.find("\\\"\"");
    if (at != std::string::npos) text.erase(at, 3);
  }
  if (text.rfind("\\\"", 0) == 0) {
    text.erase(0, 2);
    size_t at = text.find("\\\"");
    if (at != std::string::npos) text.erase(at, 2);
  }
}

}  // namespace

size_t SuffixPos(std::string_view address) { return address.find(kSuffix); }

size_t SuffixPosNoCase(std::string_view address) {
  if (address.size() < kSuffix.size()) return std::string_view::npos;
  for (size_t i = 0; i + kSuffix.size() <= address.size(); ++i) {
    if (core::EqualNoCase(address.substr(i, kSuffix.size()), kSuffix)) return i;
  }
  return std::string_view::npos;
}

std::string_view WithoutSuffix(std::string_view address) {
  size_t at = SuffixPos(address);
  return at == std::string_view::npos ? address : address.substr(0, at);
}

bool IsPhoneNumber(std::string_view address) {
  if (!address.empty() && address.front() == '+') address.remove_prefix(1);
  if (address.empty()) return false;
  // Without a suffix the position is npos, the largest size_t, so min picks the length of the
  // text.
  size_t end = std::min(SuffixPosNoCase(address), address.size());
  return std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(end), IsDigit);
}

size_t CountNumberDigits(std::string_view text) {
  size_t n = 0;
  if (!text.empty() && text.front() == '+') n = 1;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

std::string ExtractEMailAddress(std::string_view field) {
  std::string text = CopyField(field);
  size_t open = FirstOpenAngle(text);
  if (open != std::string::npos) {
    size_t close;
    AngleEnd(text, open, &close);
    text = text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
  } else {
    char which = 0;
    size_t at = FirstAtBraceZero(text, "(<", &which);
    if (at != std::string::npos && which == '(') {
      size_t close = ParenClose(text, at);
      // An unclosed comment is removed through to the end of the text.
      text.erase(at, close == std::string::npos ? std::string::npos : close - at + 1);
    } else if (at != std::string::npos) {
      size_t close;
      AngleEnd(text, at, &close);
      text = text.substr(at + 1, (close == std::string::npos ? text.size() : close) - at - 1);
    }
    TrimTrailing(text);
    TrimLeadingBlanks(text);
  }
  TrimTrailing(text);
  StripPairs(text, true);
  StripEscapedQuotes(text);
  return text;
}

std::string ExtractEMailDisplayName(std::string_view field) {
  std::string text = CopyField(field);
  size_t open = FirstOpenAngle(text);
  if (open != std::string::npos) {
    size_t close;
    size_t end = AngleEnd(text, open, &close);
    // Without a closing '>' end is the text's length, so everything from the '<' on goes.
    text.erase(open, end - open);
  } else {
    char which = 0;
    size_t at = FirstAtBraceZero(text, "(", &which);
    if (at != std::string::npos) {
      size_t close = ParenClose(text, at);
      text = text.substr(at + 1, (close == std::string::npos ? text.size() : close) - at - 1);
    }
  }
  TrimTrailing(text);
  TrimLeadingBlanks(text);
  // No trimming between rounds: blanks inside the quotes count as part of the name.
  StripPairs(text, false);
  return text;
}

}  // namespace mmsc
