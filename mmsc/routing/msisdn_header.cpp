// msisdn_header: the subscriber's number from a WAP gateway's header (see
// msisdn_header.h).
#include "mmsc/routing/msisdn_header.h"

#include <algorithm>

#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/util/strutil.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/routing/phone_numbers.h"

namespace mmsc {

namespace {

// Finds a subscriber's phone number in the headers of a request and brings it into international
// form. IdentifyMsisdnSubscriber runs the whole chain: the peer must match a gateway pattern
// before the headers are looked at, then ParseMsisdnHeader tries each configured name in turn.
// Each occurrence of a name passes through CopyValue, the format step chosen in the settings and
// the prefix rewrite, and an empty string at any stage means "no number, keep looking".
// MakeMSISDNInternational comes last, and its result is checked once more.
constexpr const char* kTag = "ParseMsisdnHeader";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

void TrimTrailingBlanks(std::string& text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
}

// The header block: the request up to its first empty line.
std::string_view HeaderBlock(std::string_view request) {
  size_t crlf = request.find("\r\n\r\n");
  size_t lf = request.find("\n\n");
  // The end of the last header line stays in the block, and the earlier of the two kinds of empty
  // line wins. With neither present the whole request is searched.
  size_t end = std::min(crlf == std::string_view::npos ? request.size() : crlf + 2,
                        lf == std::string_view::npos ? request.size() : lf + 1);
  return request.substr(0, end);
}

bool IsDottedIPv4(const std::string& text) {
  // The dot is asked for first, so a plain run of digits never reaches CanonicalizeIPAddress and
  // stays a number.
  return text.find('.') != std::string::npos && CanonicalizeIPAddress(text).has_value();
}

// The number of a Nokia-form value ("<field>, <number>"), empty when none.
std::string NokiaNumber(const std::string& value) {
  core::WriteDebugLogF(kTag, "Parsing Nokia MSISDN Format %s", value.c_str());
  size_t comma = value.find(',');
  std::string_view rest = comma == std::string::npos ? std::string_view() : SkipBlanks(std::string_view(value).substr(comma + 1));
  if (rest.empty() || !(IsDigit(rest.front()) || rest.front() == '+')) {
    core::WriteDebugLog(kTag, "Phone number not present in header (2)");
    return "";
  }
  // Further fields are dropped: "x, +4479 , y" gives "+4479" once the trailing blank is trimmed.
  std::string field(rest.substr(0, rest.find(',')));
  TrimTrailingBlanks(field);
  if (IsDottedIPv4(field)) {
    core::WriteDebugLog(kTag, "No MSISDN is present, header contains IP address");
    return "";
  }
  std::string_view digits = field;
  // front() is valid: the field begins with the digit or '+' tested above, so neither the cut at
  // the comma nor the trim can empty it.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit)) {
    core::WriteDebugLogF(kTag, "%s", field.c_str());
    return field;
  }
  core::WriteDebugLog(kTag, "Phone number not present in header");
  return "";
}

// The number of an Ericsson-form value ("[<IPv4> ]<number or its hex>").
std::string EricssonNumber(std::string value) {
  core::WriteDebugLogF(kTag, "Parsing Ericsson MSISDN Format %s", value.c_str());
  size_t blank = value.find(' ');
  if (blank != std::string::npos && IsDottedIPv4(value.substr(0, blank))) {
    core::WriteDebugLog(kTag, "Valid IP Address at start of MSISDN");
    // The rest is copied into a new string before the assignment, because the view points into
    // value itself.
    value = std::string(SkipBlanks(std::string_view(value).substr(blank + 1)));
  }
  value = value.substr(0, value.find(' '));
  if (value.empty()) return value;
  core::WriteDebugLogF(kTag, "%s", value.c_str());
  std::string decoded;
  // Two characters make one byte: "2B3434" becomes 0x2B 0x34 0x34, which is "+44". A pair that is
  // not hexadecimal is skipped, and so is an odd last character.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    if (core::IsHexDigit(value[i]) && core::IsHexDigit(value[i + 1])) {
      decoded += static_cast<char>(core::HexDigitValue(value[i]) * 16 + core::HexDigitValue(value[i + 1]));
    }
  }
  // This decides whether the value was hexadecimal at all: in a plain "447911" the first pair
  // decodes to 'D', so the value is returned as it came.
  if (!decoded.empty() && std::all_of(decoded.begin(), decoded.end(), [](char c) { return IsDigit(c) || c == '+'; })) {
    core::WriteDebugLogF(kTag, "%s", decoded.c_str());
    return decoded;
  }
  return value;  // as received; the caller checks it is a number
}

// The value that begins after a header name, at pos.
std::string CopyValue(const MMSCSettings& s, std::string_view block, size_t pos, size_t maxChars) {
  std::string_view rest = SkipBlanks(block.substr(pos));
  bool blanksCount = s.MSISDNHeaderNokiaFormat || s.MSISDNHeaderEricssonFormat;
  size_t n = 0;
  while (n < rest.size() && n < maxChars) {
    unsigned char c = static_cast<unsigned char>(rest[n]);
    if (c < 0x20 || (c == 0x20 && !blanksCount)) break;
    ++n;
  }
  return std::string(rest.substr(0, n));
}

// The number one occurrence's value gives after the format steps and the
// prefix rewrite, empty when it gives none.
std::string NumberOfValue(const MMSCSettings& s, std::string value) {
  if (value.empty()) return value;
  // The Nokia form wins when both flags are set.
  if (s.MSISDNHeaderNokiaFormat) {
    value = NokiaNumber(value);
  } else if (s.MSISDNHeaderEricssonFormat) {
    value = EricssonNumber(value);
  }
  // The rewrite sees the number after decoding, so its entries are matched against digits and not
  // against the raw header text.
  if (!value.empty() && s.MSISDNHeaderPrefixConvert[0]) value = ApplyPrefixConvert(s.MSISDNHeaderPrefixConvert, value);
  if (value.empty() || IsUsableMsisdn(value)) return value;
  // The value comes from the request, so it is shortened and stripped of control characters before
  // it reaches the log.
  core::WriteDebugLogF(kTag, "Not a phone number: %s", core::WithoutControlChars(value.substr(0, 100)).c_str());
  return "";
}

// The first usable number under one header name (with its ':').
std::string NumberOfName(const MMSCSettings& s, std::string_view block, const std::string& name, size_t maxChars) {
  for (size_t from = 0; from + name.size() <= block.size(); ++from) {
    if (!core::EqualNoCase(block.substr(from, name.size()), name)) continue;
    // This keeps a name from matching inside a longer one or inside another header's value. Offset
    // 0 has no byte before it and counts as a line start.
    if (from > 0 && static_cast<unsigned char>(block[from - 1]) >= 0x20) continue;  // not at a line start
    std::string number = NumberOfValue(s, CopyValue(s, block, from + name.size(), maxChars));
    if (!number.empty()) return number;
  }
  return "";
}

}  // namespace

bool IsUsableMsisdn(std::string_view number) {
  // The '+' is taken off before the length test, so 20 digits with a '+' still pass.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return !number.empty() && number.size() <= kMsisdnMaxDigits && std::all_of(number.begin(), number.end(), IsDigit);
}

bool CheckMSISDNHeaderGateways(const MMSCSettings& s, const char* peerAddress) {
  if (!peerAddress) return false;
  for (const std::string& pattern : SettingsListEntries(s.MSISDNHeaderGateways)) {
    if (core::MatchIPAddressPattern(pattern.c_str(), peerAddress)) return true;
  }
  return false;
}

std::string ParseMsisdnHeader(const MMSCSettings& s, std::string_view request, std::string_view names,
                              size_t maxChars) {
  std::string_view block = HeaderBlock(request);
  names = names.substr(0, 500);
  while (true) {
    size_t comma = names.find(',');
    std::string name(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : SkipBlanks(names.substr(comma + 1));
    if (name.empty()) return "";
    // The colon makes the match cover the whole name: "x-num" does not match a line that begins
    // "x-num-type:".
    if (name.back() != ':') name += ':';
    std::string number = NumberOfName(s, block, name, maxChars);
    if (!number.empty()) return number;
    if (comma == std::string_view::npos) return "";
  }
}

std::string MakeMSISDNInternational(const MMSCSettings& s, std::string_view number) {
  std::string_view code = s.MSISDNHeaderDefaultCountryCode;
  if ((!number.empty() && number.front() == '+') || code.empty()) return std::string(number);
  std::string local = GetCountryLocalPrefix(s, code);
  if (!local.empty()) {
    // One character goes per round and the test is repeated: with country code 44 and local prefix
    // "0", "007911" shrinks to "7911" and ends as "+447911".
    while (!number.empty() && number.size() >= local.size() &&
           core::EqualNoCase(number.substr(0, local.size()), local)) {
      number.remove_prefix(1);
    }
  }
  // A number that already starts with the country code is not given it twice: "447911" becomes
  // "+447911".
  if (number.substr(0, code.size()) == code) return "+" + std::string(number);
  return "+" + std::string(code) + std::string(number);
}

std::string IdentifyMsisdnSubscriber(const MMSCSettings& s, std::string_view request, const char* peerAddress,
                                     size_t maxChars) {
  if (!s.MSISDNHeader[0] || !CheckMSISDNHeaderGateways(s, peerAddress)) return "";
  std::string number = ParseMsisdnHeader(s, request, s.MSISDNHeader, maxChars);
  if (number.empty()) return "";
  number = MakeMSISDNInternational(s, number);
  // Checked again because the country code adds digits: 19 digits pass in ParseMsisdnHeader, but
  // with "44" in front they are 21 and are refused.
  return IsUsableMsisdn(number) ? number : "";
}

}  // namespace mmsc
