// address_util: phone numbers, prefix rules and host:port texts (see
// address_util.h).
#include "core/address_util.h"

#include <cstring>

#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/quillet/quillet.h"

namespace core {

// Entries are tried in list order, so a longer prefix must stand before a shorter one that also
// fits. With "00:+,0:+36" the number 0612 skips the first entry, matches the second and becomes
// +36612.
void ApplyPrefixConversion(std::string& number, const char* rules) {
  if (number.empty() || !rules || !*rules) return;
  std::string list(rules, strnlen(rules, 1000));
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string entry = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      std::string from = entry.substr(0, colon);
      if (StartsWithNoCase(number.c_str(), from.c_str())) {
        // The match shows that number is at least as long as from, so substr stays in range. The
        // digits after the prefix are kept as typed.
        number = entry.substr(colon + 1) + number.substr(from.size());
        return;
      }
    }
    if (comma == std::string::npos) return;
    pos = comma + 1;
    while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t')) ++pos;
  }
}

// "+36 1/234:8080" leaves +361234 and hands 8080 to portOut. With several colons only the text
// after the last one is the port, and digits before it stay: 1:2:3 gives 12 and port 3.
void CleanPhoneNumber(std::string& number, std::string* portOut, bool allowAlpha) {
  if (allowAlpha) return;
  size_t start = (!number.empty() && number[0] == '+') ? 1 : 0;
  size_t colon = number.rfind(':');
  if (colon != std::string::npos && colon >= start) {
    if (portOut && portOut->empty()) *portOut = number.substr(colon + 1);
    number.resize(colon);
  }
  std::string out = number.substr(0, start);
  for (size_t i = start; i < number.size(); ++i)
    if (number[i] >= '0' && number[i] <= '9') out += number[i];
  number.swap(out);
}

void ParseHostAndPort(const char* text, std::string& host, unsigned& port, bool secure) {
  host = text ? text : "";
  if (EqualNoCase(host, "orvosmslocal")) {
    host = "127.0.0.1";
    char value[32];
    SMSIniGetProfileString("KORVEL", secure ? "WebPortSSL" : "WebPort", "8800", value, sizeof value);
    int32_t n = ParseIniNumber(value);
    port = n > 0 ? static_cast<unsigned>(n) : 8800u;
    return;
  }
  size_t colon = host.find(':');
  if (colon == std::string::npos) return;
  // The port must be read before the resize below cuts its text out of host. A value that is not
  // positive gives 0 here, not 8800 as for the alias.
  int32_t n = ParseIniNumber(host.c_str() + colon + 1);
  port = n > 0 ? static_cast<unsigned>(n) : 0u;
  host.resize(colon);
}

std::string GetHostFromURL(const char* url) {
  std::string host = url ? url : "";
  if (StartsWithNoCase(host.c_str(), "http://")) {
    host.erase(0, 7);
  } else if (StartsWithNoCase(host.c_str(), "https://")) {
    host.erase(0, 8);
  }
  // Only a slash or backslash ends the host, so a port stays in the result: host:81/send gives
  // host:81.
  size_t cut = host.find_first_of("\\/");
  if (cut != std::string::npos) host.resize(cut);
  return host;
}

}  // namespace core
