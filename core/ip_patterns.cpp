// ip_patterns: IPv4 address texts and patterns (see ip_patterns.h).
#include "core/ip_patterns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/reload_lists.h"
#include "core/util/strutil.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr size_t kMaxPatternText = 249;
constexpr int kMaxHostAddresses = 100;

// The text between leading blanks and trailing characters of 0x20 and below.
std::string TrimmedAddressText(const char* text, size_t maxLength) {
  if (!text) return "";
  while (*text == ' ' || *text == '\t') ++text;
  // The limit is counted after the leading blanks are skipped, and strnlen reads no further than
  // that limit.
  size_t n = strnlen(text, maxLength);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 0x20) --n;
  return std::string(text, n);
}

// Dotted texts of the first addresses of this host's own name.
std::vector<std::string> HostAddresses() {
  std::vector<std::string> out;
  char host[256] = {0};
  // The last byte of the zeroed buffer is never offered to gethostname, so a truncated name is
  // still terminated.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return out;
  addrinfo hints{};
  // IPv4 only, which is what makes the sockaddr_in cast below valid. The socket type keeps the
  // resolver from listing an address once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a && static_cast<int>(out.size()) < kMaxHostAddresses; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.push_back(text);
  }
  freeaddrinfo(list);
  return out;
}

bool MatchesAnyEntry(const ListSnapshot& list, const char* address) {
  for (const std::string& entry : *list) {
    if (MatchIPAddressPattern(entry.c_str(), address)) return true;
  }
  return false;
}

}  // namespace

int IsValidIPAddress(char* text) {
  if (!text) return 0;
  TrimTrailingWhitespace(text);
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return 0;
  int dots = 0;
  unsigned field = 0;
  unsigned first = 0;
  for (; *p; ++p) {
    if (*p == '.') {
      if (dots == 0) first = field;
      ++dots;
      field = 0;
    } else if (*p >= '0' && *p <= '9') {
      field = field * 10 + static_cast<unsigned>(*p - '0');
      // Testing after every digit keeps field at 255 or less before the next multiplication, so a
      // long run of digits cannot overflow; "256" is refused at the 6.
      if (field > 255) return 0;
    } else {
      return 0;
    }
  }
  return dots == 3 && first != 0 ? 1 : 0;
}

int ParseIPAddressPattern(const char* text, int fields[4]) {
  for (int i = 0; i < 4; ++i) fields[i] = 0;
  std::string s = TrimmedAddressText(text, kMaxPatternText);
  int index = 0;
  bool ok = !s.empty();
  size_t start = 0;
  while (ok) {
    size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Tested before anything is stored, as fields has four elements. "1.2.3.4." fails here,
    // because the text after its last dot counts as a fifth, empty part.
    if (index > 3) {
      ok = false;
      break;
    }
    if (part == "*") {
      fields[index] = -1;
    } else {
      int value = 0;
      for (char c : part) {
        // The condition also accumulates the value, and stops as soon as it passes 255. An empty
        // part skips the loop and stores 0, so "10..5" gives 10, 0, 5, 0.
        if (c < '0' || c > '9' || (value = value * 10 + (c - '0')) > 255) {
          ok = false;
          break;
        }
      }
      fields[index] = value;
    }
    ++index;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!ok) {
    // Overwrites the fields already parsed. -2 equals neither a number nor the -1 of '*', so a
    // caller that ignores the result cannot take them for a real pattern.
    for (int i = 0; i < 4; ++i) fields[i] = -2;
    return 0;
  }
  return 1;
}

int MatchIPAddressPattern(const char* pattern, const char* address) {
  int want[4];
  int have[4];
  if (!ParseIPAddressPattern(pattern, want) || !ParseIPAddressPattern(address, have)) return 0;
  for (int i = 0; i < 4; ++i) {
    if (want[i] != -1 && want[i] != have[i]) return 0;
  }
  return 1;
}

int IsIPAddressAllowed(const char* clientAddress) {
  if (TrimmedAddressText(clientAddress, kMaxPatternText) == "127.0.0.1") return 1;
  // Blocked is consulted before Allowed, so an address matching both lists is refused.
  if (MatchesAnyEntry(GetBlockedList(), clientAddress)) return 0;
  // One snapshot serves both the empty test and the match, so the two decisions rest on the same
  // list.
  ListSnapshot allowed = GetAllowedList();
  if (allowed->empty()) return 1;
  return MatchesAnyEntry(allowed, clientAddress) ? 1 : 0;
}

int IsLocalIPAddress(const char* address) {
  std::string a = TrimmedAddressText(address, kMaxPatternText);
  if (a == "127.0.0.1") return 1;
  if (a.empty()) return 0;
  // The loopback and empty cases return earlier because this asks the system resolver on every
  // call, which can take time.
  for (const std::string& own : HostAddresses()) {
    if (strcasecmp(own.c_str(), a.c_str()) == 0) return 1;
  }
  return 0;
}

int IsIPAddressInList(const char* address, const char* list) {
  std::string text;
  // Blanks are dropped before counting, so they do not use up the 500 characters. A longer list is
  // cut there, possibly in the middle of a pattern.
  for (const char* p = list ? list : ""; *p && text.size() < 500; ++p) {
    if (*p != ' ') text += *p;
  }
  bool anyPattern = false;
  size_t start = 0;
  // The <= lets a trailing separator yield one last empty part, which is skipped; start then
  // becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string pattern = text.substr(start, end - start);
    if (!pattern.empty()) {
      // Set even for a pattern that does not parse, so a list holding only malformed entries
      // matches nobody, whereas "" or ",;" lets every address through.
      anyPattern = true;
      if (MatchIPAddressPattern(pattern.c_str(), address)) return 1;
    }
    start = end + 1;
  }
  return anyPattern ? 0 : 1;
}

uint32_t GetListenIPAddress(const char* configured) {
  std::string setting(configured ? configured : "", configured ? strnlen(configured, kMaxPatternText) : 0);
  if (setting.empty()) return 0;
  for (const std::string& own : HostAddresses()) {
    if (strcasecmp(own.c_str(), setting.c_str()) == 0) {
      in_addr a{};
      // s_addr is already in network order and can go into a sockaddr_in without htonl.
      if (inet_pton(AF_INET, setting.c_str(), &a) == 1) return a.s_addr;
      return 0;
    }
  }
  return 0;
}

uint32_t GetListenIPAddress() {
  char setting[251];
  SMSIniGetProfileString("KORVEL", "IPAddress", "", setting, sizeof setting);
  return GetListenIPAddress(setting);
}

int GetIPNotifyAddress(const char* phoneNumber, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!phoneNumber) return 0;
  // The key is the number without its "/TYPE=" suffix; the caller's text
  // stays as it is.
  std::string key = phoneNumber;
  const char* type = FindStringNoCase(key.c_str(), "/TYPE=");
  // The offset is taken while type still points into key: "4711/TYPE=PLMN" is looked up as "4711".
  if (type) key.resize(static_cast<size_t>(type - key.c_str()));
  char value[250];
  MMSCIniGetProfileString("IPNotify", key.c_str(), "", value, sizeof value);
  // The default is empty, so a missing entry and an empty one both count as not found, and out
  // keeps the empty text set at the start.
  if (!value[0]) return 0;
  if (out && size) {
    // A short buffer cuts the address without changing the result: size 8 keeps 7 characters. With
    // a null out the call is a plain test for an entry.
    size_t n = strnlen(value, size - 1);
    std::memcpy(out, value, n);
    out[n] = '\0';
  }
  return 1;
}

}  // namespace core
