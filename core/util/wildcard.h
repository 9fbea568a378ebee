// wildcard: the gateway's pattern matching for routes, numbers and lists.
//
// Contract: WildcardMatch ignores case; '?' matches one character; a '*'
// followed by a plain run (up to the next '*' or '?') jumps to the FIRST
// occurrence of that run in the rest of the text and goes on from there,
// never trying a later occurrence; a '*' that ends the pattern matches the
// rest. True when pattern and text end together, or when the text ends and
// only a single '*' is left of the pattern. Each run is searched once, so
// no pattern can make a match take more than pattern x text steps.
//
// WildcardMatchWith runs the same loop under a rule set: matchCase compares
// bytes as they are; strictEnd ends the match as soon as the text ends
// (only an exhausted pattern then matches, a lone '*' included), and a '*'
// followed by nothing, '*' or '?' matches the rest of the text at once.
// It tells how a match was made (mmsc's route patterns trace it).
#pragma once

namespace core {

struct WildcardRules {
  bool matchCase = false;
  bool strictEnd = false;
};
enum class WildcardEnd { NoMatch, RestMatched, EndedTogether };

bool WildcardMatch(const char* pattern, const char* text);
WildcardEnd WildcardMatchWith(const char* pattern, const char* text, const WildcardRules& rules);
// True when text matches one comma-separated pattern of list (blanks after
// commas skipped). The list is not changed.
bool MatchWildcardList(const char* list, const char* text);

}  // namespace core
