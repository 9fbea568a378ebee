// wildcard: the gateway's pattern matching (see wildcard.h).
#include "gateway/core/util/wildcard.h"

#include <cstring>
#include <string>

#include "gateway/core/util/strutil.h"

namespace gw {

namespace {

// First case-insensitive occurrence of run[0..n) in text, null when absent.
const char* FindRunNoCase(const char* text, const char* run, size_t n) {
  for (; *text; ++text) {
    size_t i = 0;
    while (i < n && text[i] && ToLowerChar(text[i]) == ToLowerChar(run[i])) ++i;
    if (i == n) return text;
  }
  return n == 0 ? text : nullptr;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  for (;;) {
    if (*p == '*') {
      ++p;
      if (*p == '\0') return true;  // a closing '*' takes the rest
      size_t n = std::strcspn(p, "*?");
      const char* at = FindRunNoCase(t, p, n);
      if (!at) return false;
      t = at + n;
      p += n;
      continue;
    }
    if (*p == '\0') return *t == '\0';
    if (*t == '\0') return false;  // a lone closing '*' was handled above
    if (*p != '?' && ToLowerChar(*p) != ToLowerChar(*t)) return false;
    ++p;
    ++t;
  }
}

bool MatchWildcardList(const char* list, const char* text) {
  if (!list || !text) return false;
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    std::string entry(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
    if (WildcardMatch(entry.c_str(), text)) return true;
    if (!comma) return false;
    p = SkipBlanks(comma + 1);
  }
}

}  // namespace gw
