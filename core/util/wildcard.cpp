// wildcard: the gateway's pattern matching (see wildcard.h).
#include "core/util/wildcard.h"

#include <cstring>
#include <string>

#include "core/util/strutil.h"

namespace core {

namespace {

bool SameChar(char a, char b, bool matchCase) { return matchCase ? a == b : ToLowerChar(a) == ToLowerChar(b); }

// First occurrence of run[0..n) in text, null when absent.
const char* FindRun(const char* text, const char* run, size_t n, bool matchCase) {
  for (; *text; ++text) {
    size_t i = 0;
    while (i < n && text[i] && SameChar(text[i], run[i], matchCase)) ++i;
    if (i == n) return text;
  }
  // An empty run is found at the end of the text too, which lets "a**" match "a".
  return n == 0 ? text : nullptr;
}

}  // namespace

WildcardEnd WildcardMatchWith(const char* pattern, const char* text, const WildcardRules& rules) {
  const char* p = pattern;
  const char* t = text;
  for (;;) {
    // Comes before the '*' branch, so under strictEnd "ab*" does not match "ab": the text has
    // ended while the '*' is still left.
    if (rules.strictEnd && *t == '\0') return *p == '\0' ? WildcardEnd::EndedTogether : WildcardEnd::NoMatch;
    if (*p == '*') {
      ++p;
      // a closing '*' takes the rest; under strictEnd so does any empty run
      if (*p == '\0' || (rules.strictEnd && (*p == '*' || *p == '?'))) return WildcardEnd::RestMatched;
      size_t n = std::strcspn(p, "*?");
      // The first occurrence is final: "*ab" against "abab" finds the run at 0, uses up the
      // pattern with "ab" of the text left, and gives NoMatch.
      const char* at = FindRun(t, p, n, rules.matchCase);
      if (!at) return WildcardEnd::NoMatch;
      t = at + n;
      p += n;
      continue;
    }
    if (*p == '\0') return *t == '\0' ? WildcardEnd::EndedTogether : WildcardEnd::NoMatch;
    if (*t == '\0') return WildcardEnd::NoMatch;  // a lone closing '*' was handled above
    if (*p != '?' && !SameChar(*p, *t, rules.matchCase)) return WildcardEnd::NoMatch;
    ++p;
    ++t;
  }
}

bool WildcardMatch(const char* pattern, const char* text) {
  return WildcardMatchWith(pattern, text, WildcardRules{}) != WildcardEnd::NoMatch;
}

bool MatchWildcardList(const char* list, const char* text) {
  if (!list || !text) return false;
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    // The copy gives the entry its own NUL, which WildcardMatch needs. Blanks before a comma stay
    // part of the pattern, and an empty entry matches only an empty text.
    std::string entry(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
    if (WildcardMatch(entry.c_str(), text)) return true;
    if (!comma) return false;
    p = SkipBlanks(comma + 1);
  }
}

}  // namespace core
