// route_patterns: the patterns of the outbound routing table and of a
// route's domain mapping.
//
// Contract:
//  - CheckPatternMatch(pattern, text): the shared wildcard loop
//    (core::WildcardMatchWith) with letter case counting and the strict end:
//    '?' is one character, '*' jumps to the first occurrence of the plain
//    run after it (no back-tracking), a '*' followed by nothing, '*' or
//    '?' matches the rest of a non-empty text, and a pattern left over
//    when the text ends never matches (a lone '*' does not match an empty
//    text). Each call writes one trace line to the standard error stream:
//    "CheckPatternMatch:  Found Match1 - ..." (the rest matched),
//    "... Found Match2 - ..." (both ended together) or "... No Match - ...".
//  - GetMappedDomainName(address, mapping): the address is cut at its first
//    '/' and to 150 characters; the domain of the first "pattern=domain"
//    entry whose pattern matches it, else GetMMSCDomainName().
//  - Any thread may call.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmsc {

bool CheckPatternMatch(const char* pattern, const char* text);
std::string GetMappedDomainName(std::string_view address,
                                const std::vector<std::pair<std::string, std::string>>& mapping);

}  // namespace mmsc
