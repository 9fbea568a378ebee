// phone_numbers: country codes, normalisation of recipient numbers to the
// international "+" form, prefix rewrites and the home-country form.
//
// Contract:
//  - CountryCodeTable: the 270 country codes of the E.164 zone structure
//    at their country-code length ("+1", "+20", "+210", ... "+999"), in
//    ascending text order; no entry is a prefix of another and every
//    number whose first digit is 1-9 begins with exactly one.
//  - GetCountryCodePrefix: the entry the number begins with, else empty
//    (always empty without a leading '+').
//  - GetCountryLocalPrefix(settings, code): [MMSC] MSISDNHeaderLocalPrefix
//    followed by the code's digits, read from MMSC.INI at every call (40
//    characters), default the settings' MSISDNHeaderLocalPrefix; an empty
//    code, or one that is not 1 to 9 digits without a leading zero, gives
//    that default. Empty means no prefix.
//  - NormalizePhoneNumber(settings, sender, number): the number in
//    international form judged against the sender's own number; '+'
//    numbers, short codes (CountNumberDigits up to ShortCodeMaxLength,
//    e-mail addresses count 0) stay as they are; local numbers get
//    LocalNumberPrefix or the sender's area code (CityCodeLength); then,
//    when the sender has a country code K: the country code's digits get
//    '+', "00" and (for +1) "011" become '+', the national prefix becomes
//    K (after removing MSISDNHeaderDNCode where it stands between the
//    offsets), anything else gets K in front. Writes "Normalized %s to "
//    and the result to the debug log (tag NormalizePhoneNumber) when the
//    country step ran. The result is at most kNumberBufferMax characters.
//  - ApplyPrefixConvert(list, number): the first entry "F:T" of the list
//    (',' between entries, blanks after a comma skipped, entries without
//    ':' ignored) whose F begins the number (without regard to case; an
//    empty F begins every number) replaces F by T. An empty number or list
//    changes nothing. ApplyRecipientPrefixConvert uses the settings'
//    MSISDNRecipientPrefixConvert (the MSISDN header uses its own list).
//  - IsHomeCountryNumber: MSISDNHeaderDefaultCountryCode set and the number
//    is '+' followed by it. ConvertToLocalNumber: a home-country number as
//    MSISDNHeaderLocalPrefix followed by the rest, any other unchanged.
//  - The forms without settings use CurrentMMSCSettings(). Any thread may
//    call; nothing here keeps state.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

inline constexpr size_t kCountryCodeCount = 270;
inline constexpr size_t kNumberBufferMax = 499;  // characters of a number being routed

extern const std::array<std::string_view, kCountryCodeCount> CountryCodeTable;

std::string GetCountryCodePrefix(std::string_view number);
std::string GetCountryLocalPrefix(const MMSCSettings& settings, std::string_view countryCode);

std::string NormalizePhoneNumber(const MMSCSettings& settings, std::string_view sender, std::string_view number);
std::string NormalizePhoneNumber(std::string_view sender, std::string_view number);

std::string ApplyPrefixConvert(std::string_view list, std::string_view number);
std::string ApplyRecipientPrefixConvert(const MMSCSettings& settings, std::string_view number);
std::string ApplyRecipientPrefixConvert(std::string_view number);

bool IsHomeCountryNumber(const MMSCSettings& settings, std::string_view number);
std::string ConvertToLocalNumber(const MMSCSettings& settings, std::string_view number);

}  // namespace mmsc
