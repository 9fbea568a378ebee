// phone_numbers: country codes and number normalisation (see
// phone_numbers.h).
#include "mmsc/routing/phone_numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "mmsc/routing/address_forms.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// The zone structure by its first two digits: each stem "dd" is either a
// two-digit country code or the ten three-digit codes "dd0".."dd9"; +1 and
// +7 are the one-digit codes (no stem begins with 1 or 7).
constexpr std::string_view kTwoDigitCodes[] = {
    "20", "27", "28", "30", "31", "32", "33", "34", "36", "39", "40", "41", "42", "43", "44", "45",
    "46", "47", "48", "49", "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63",
    "64", "65", "66", "81", "82", "83", "84", "86", "89", "90", "91", "92", "93", "94", "95", "98"};
// Each stem stands for ten codes, so 22 stems give 220; with the 48 two-digit codes, +1 and +7
// that makes 270, which has to equal kCountryCodeCount. After a change to either list the constant
// must follow: one code too many stops the build, because BuildCodes runs at compile time, and too
// few would leave blank entries in the table.
constexpr std::string_view kThreeDigitStems[] = {"21", "22", "23", "24", "25", "26", "29", "35",
                                                 "37", "38", "50", "59", "67", "68", "69", "80",
                                                 "85", "87", "88", "96", "97", "99"};

// A '+' and one to three digits, zero-filled behind. View takes the length from the first zero:
// "+1" gives 2, "+44" gives 3, "+353" gives 4. The view points into the object, so the object must
// outlive it.
struct CodeText {
  char text[5] = {};
  constexpr std::string_view View() const { return std::string_view(text, text[3] ? 4 : text[2] ? 3 : 2); }
};

constexpr std::array<CodeText, kCountryCodeCount> BuildCodes() {
  std::array<CodeText, kCountryCodeCount> codes{};
  size_t n = 0;
  auto add = [&](std::string_view digits, char last) {
    CodeText& c = codes[n++];
    c.text[0] = '+';
    for (size_t i = 0; i < digits.size(); ++i) c.text[1 + i] = digits[i];
    // A last of 0 means the code is complete; a stem gets its third digit here, "35" and '3'
    // becoming "+353".
    if (last) c.text[1 + digits.size()] = last;
  };
  add("1", 0);
  add("7", 0);
  for (std::string_view d : kTwoDigitCodes) add(d, 0);
  for (std::string_view d : kThreeDigitStems) {
    for (char x = '0'; x <= '9'; ++x) add(d, x);
  }
  // GetCountryCodePrefix searches the table by halves, which needs exactly this text order.
  std::sort(codes.begin(), codes.end(), [](const CodeText& a, const CodeText& b) { return a.View() < b.View(); });
  return codes;
}

// The views of CountryCodeTable point into this array, so it has to be a static object and not a
// local of CodeViews.
constexpr std::array<CodeText, kCountryCodeCount> kCodes = BuildCodes();

constexpr std::array<std::string_view, kCountryCodeCount> CodeViews() {
  std::array<std::string_view, kCountryCodeCount> out{};
  for (size_t i = 0; i < kCountryCodeCount; ++i) out[i] = kCodes[i].View();
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Capped(std::string text) {
  if (text.size() > kNumberBufferMax) text.resize(kNumberBufferMax);
  return text;
}

// Step 3: a local number gets the local prefix or the sender's area code.
std::string ApplyLocalNumberRules(const MMSCSettings& s, std::string_view sender, std::string number) {
  // Zero or less switches off both the local prefix and the area code rule.
  if (s.LocalNumberMaxLength <= 0) return number;
  size_t digits = CountNumberDigits(number);
  size_t maxLength = static_cast<size_t>(s.LocalNumberMaxLength);
  // The configured prefix goes before the area code rule and takes shorter numbers too; the area
  // code is added for numbers of exactly the maximum length.
  if (s.LocalNumberPrefix[0] && digits <= maxLength) return s.LocalNumberPrefix + number;
  if (s.CityCodeLength <= 0 || digits != maxLength) return number;
  std::string_view national = sender.substr(GetCountryCodePrefix(sender).size());
  size_t city = static_cast<size_t>(s.CityCodeLength);
  // The sender's number must split exactly into area code and local number. With a maximum of 7
  // and a city length of 3, the sender +12125550100 leaves "2125550100", 10 digits, so "5550199"
  // becomes "2125550199".
  if (CountNumberDigits(national) != maxLength + city) return number;
  return std::string(national.substr(0, city)) + number;
}

// Step 5.4: the national prefix L becomes K, after the DN code is removed
// where it stands between the offsets.
std::string ReplaceNationalPrefix(const MMSCSettings& s, std::string number, const std::string& local,
                                  const std::string& country) {
  std::string_view dn = s.MSISDNHeaderDNCode;
  if (!dn.empty()) {
    // The first occurrence alone is judged, its position counted from 0 with the national prefix
    // included and both offsets allowed. With prefix "0", DN code "15" and offsets 1 to 5,
    // "01512345678" has the code at 1 and becomes "012345678", then "+4912345678" for country
    // "+49".
    size_t p = number.find(dn);
    if (p != std::string::npos && static_cast<long>(p) >= s.MSISDNHeaderDNOffsetMin &&
        static_cast<long>(p) <= s.MSISDNHeaderDNOffsetMax) {
      number.erase(p, dn.size());
    }
  }
  // A DN code that overlapped the prefix leaves no prefix to replace.
  if (StartsWith(number, local)) return country + number.substr(local.size());
  return country + number;
}

}  // namespace

const std::array<std::string_view, kCountryCodeCount> CountryCodeTable = CodeViews();

std::string GetCountryCodePrefix(std::string_view number) {
  if (number.empty() || number.front() != '+') return "";
  // The lengths 2 to 4 cover '+' with one to three digits. No entry begins another, so the first
  // hit is the sole one: for "+4479" the head "+4" is not in the table and "+44" is.
  for (size_t length = 2; length <= 4 && length <= number.size(); ++length) {
    std::string_view head = number.substr(0, length);
    if (std::binary_search(CountryCodeTable.begin(), CountryCodeTable.end(), head)) return std::string(head);
  }
  return "";
}

std::string GetCountryLocalPrefix(const MMSCSettings& s, std::string_view countryCode) {
  while (!countryCode.empty() && countryCode.front() == '+') countryCode.remove_prefix(1);
  if (countryCode.empty()) return s.MSISDNHeaderLocalPrefix;
  // Country codes are 1 to 3 digits without a leading zero; any other
  // code has no key of its own.
  if (countryCode.size() > 9 || countryCode.front() == '0' ||
      !std::all_of(countryCode.begin(), countryCode.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return s.MSISDNHeaderLocalPrefix;
  }
  // The key name has 23 characters and the code at most 9 digits, so 33 bytes with the final zero
  // fit. Nine digits also stay within an unsigned int, so the conversion cannot overflow.
  char key[40];
  std::snprintf(key, sizeof key, "MSISDNHeaderLocalPrefix%u", static_cast<unsigned>(std::stoul(std::string(countryCode))));
  char value[40] = {};
  MMSCIniGetProfileString("MMSC", key, s.MSISDNHeaderLocalPrefix, value, sizeof value);
  return value;
}

std::string NormalizePhoneNumber(const MMSCSettings& s, std::string_view sender, std::string_view number) {
  std::string n(number.substr(0, kNumberBufferMax));
  if (!n.empty() && n.front() == '+') return n;
  // Short codes must leave before the local rules, which would otherwise put a prefix or area code
  // in front of them.
  if (s.ShortCodeMaxLength > 0 && CountNumberDigits(n) <= static_cast<size_t>(s.ShortCodeMaxLength)) return n;
  n = Capped(ApplyLocalNumberRules(s, sender, std::move(n)));
  // Without an international sender there is no country to judge by, but the result of the local
  // rules is kept.
  if (sender.empty() || sender.front() != '+') return n;
  std::string country = GetCountryCodePrefix(sender);
  if (country.empty()) return n;
  std::string_view digits = std::string_view(country).substr(1);
  std::string before = n;
  // The order of these cases matters. A national prefix of "0" also begins "00" numbers, so the
  // international forms are tested first: for a sender in +44, "0033" gives "+33", "4479" gives
  // "+4479", and "079" with prefix "0" gives "+4479".
  if (StartsWithNoCase(n, digits)) {
    n = "+" + n;
  } else if (StartsWith(n, "00")) {
    n = "+" + n.substr(2);
  } else if (StartsWith(n, "011") && country == "+1") {
    n = "+" + n.substr(3);
  } else {
    std::string local = GetCountryLocalPrefix(s, country);
    if (!local.empty() && StartsWith(n, local)) {
      n = ReplaceNationalPrefix(s, std::move(n), local, country);
    } else {
      n = country + n;
    }
  }
  // The country code can push a number of full length past the limit again.
  n = Capped(std::move(n));
  core::WriteDebugLogF("NormalizePhoneNumber", "Normalized %s to %s", before.c_str(), n.c_str());
  return n;
}

std::string NormalizePhoneNumber(std::string_view sender, std::string_view number) {
  auto s = CurrentMMSCSettings();
  // With no current settings the number goes back unchanged and uncut.
  return s ? NormalizePhoneNumber(*s, sender, number) : std::string(number);
}

std::string ApplyPrefixConvert(std::string_view list, std::string_view number) {
  std::string n(number);
  if (n.empty()) return n;
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a comma this takes the whole rest, and the list then becomes empty and ends the
    // loop.
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!list.empty() && (list.front() == ' ' || list.front() == '\t')) list.remove_prefix(1);
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view from = entry.substr(0, colon);
    std::string_view to = entry.substr(colon + 1);
    if (!StartsWithNoCase(n, from)) continue;
    // The first match ends the search, so longer prefixes belong before shorter ones. With "00:+,
    // 0:+49", "0044" becomes "+44" and "0171" becomes "+49171"; in the other order "0044" would
    // become "+49044".
    return Capped(std::string(to) + n.substr(from.size()));
  }
  return n;
}

std::string ApplyRecipientPrefixConvert(const MMSCSettings& s, std::string_view number) {
  return ApplyPrefixConvert(s.MSISDNRecipientPrefixConvert, number);
}

std::string ApplyRecipientPrefixConvert(std::string_view number) {
  auto s = CurrentMMSCSettings();
  return s ? ApplyRecipientPrefixConvert(*s, number) : std::string(number);
}

bool IsHomeCountryNumber(const MMSCSettings& s, std::string_view number) {
  std::string_view code = s.MSISDNHeaderDefaultCountryCode;
  // The setting is compared with the text after the '+', so it has to hold the digits without one.
  return !code.empty() && number.size() > 0 && number.front() == '+' && StartsWithNoCase(number.substr(1), code);
}

std::string ConvertToLocalNumber(const MMSCSettings& s, std::string_view number) {
  if (!IsHomeCountryNumber(s, number)) return std::string(number);
  // The 1 skips the '+': with country code "49" and local prefix "0", "+49171" becomes "0171".
  return s.MSISDNHeaderLocalPrefix + std::string(number.substr(1 + std::strlen(s.MSISDNHeaderDefaultCountryCode)));
}

}  // namespace mmsc
