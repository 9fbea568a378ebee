// route_patterns: route and domain-mapping patterns (see route_patterns.h).
#include "mmsc/routing/route_patterns.h"

#include <cstdio>

#include "core/util/wildcard.h"
#include "mmsc/core/page_helpers.h"

namespace mmsc {

// Compares addresses with wildcard patterns and picks the domain mapped to an address.
// GetMappedDomainName tries the entries in order through CheckPatternMatch and stops at the first
// hit, so narrow patterns belong before wide ones. Both kinds of match return true and differ only
// in the trace text.
bool CheckPatternMatch(const char* pattern, const char* text) {
  static constexpr core::WildcardRules kRules{.matchCase = true, .strictEnd = true};
  core::WildcardEnd end = core::WildcardMatchWith(pattern, text, kRules);
  const char* how = end == core::WildcardEnd::RestMatched     ? "Found Match1"
                    : end == core::WildcardEnd::EndedTogether ? "Found Match2"
                                                              : "No Match";
  std::fprintf(stderr, "CheckPatternMatch:  %s - patternString=%s - inString=%s\r\n", how, pattern, text);
  return end != core::WildcardEnd::NoMatch;
}

std::string GetMappedDomainName(std::string_view address,
                                const std::vector<std::pair<std::string, std::string>>& mapping) {
  // The cut text is copied because CheckPatternMatch needs a zero-terminated string.
  std::string cut(address.substr(0, address.find('/')).substr(0, 150));
  for (const auto& [pattern, domain] : mapping) {
    if (CheckPatternMatch(pattern.c_str(), cut.c_str())) return domain;
  }
  return GetMMSCDomainName();
}

}  // namespace mmsc
