// address_forms: what kind of address a recipient or sender text is, and the
// bare address or display name of an RFC 822 address field.
//
// Contract:
//  - IsPhoneNumber: after an optional '+', the text is not empty and every
//    character before its end or before a "/TYPE=" suffix (found without
//    regard to case) is a decimal digit.
//  - CountNumberDigits: the length of the leading run of an optional '+'
//    and decimal digits (the '+' counts; a text beginning otherwise is 0).
//  - ExtractEMailAddress / ExtractEMailDisplayName: the field is taken up
//    to its first byte of 13 or below and at most 250 characters; the
//    result is at most 250 characters. Comments in '(' ')', quoted texts,
//    '<' '>' and '{' '}' are followed with depth counters only, so
//    unbalanced or deeply nested fields cost one pass each. Text is UTF-8:
//    no byte is skipped as the lead byte of a double-byte character.
//    Surrounding quotes and bracket pairs are removed from the result.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace mmsc {

inline constexpr size_t kEMailFieldMax = 250;  // characters kept of a field and of a result

bool IsPhoneNumber(std::string_view address);
size_t CountNumberDigits(std::string_view text);
std::string ExtractEMailAddress(std::string_view field);
std::string ExtractEMailDisplayName(std::string_view field);

// Where the routing suffix "/TYPE=" begins (npos when there is none):
// SuffixPos compares letter case, SuffixPosNoCase does not. WithoutSuffix
// is the text before SuffixPos.
size_t SuffixPos(std::string_view address);
size_t SuffixPosNoCase(std::string_view address);
std::string_view WithoutSuffix(std::string_view address);

}  // namespace mmsc
