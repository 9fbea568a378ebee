// fetch_policy: the address rule of fetches made for outside parties (see
// fetch_policy.h).
#include "core/fetch_policy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "core/util/published.h"
#include "core/util/strutil.h"

namespace core {

namespace {

// The internal ranges, as text read once.
constexpr const char* kInternalRanges =
    "0.0.0.0/8 10.0.0.0/8 127.0.0.0/8 169.254.0.0/16 172.16.0.0/12 192.168.0.0/16 ::/128 ::1/128 fc00::/7 "
    "fe80::/10";

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "1.2.3.4", "::1" or "[::1]" to 16 bytes; isV4 tells which.
bool ReadAddress(std::string text, uint8_t (&bytes)[16], bool& isV4) {
  // Brackets are cut off first because inet_pton does not read them: "[::1]" is parsed as "::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memcpy(bytes, kMappedPrefix, 12);
    std::memcpy(bytes + 12, &v4, 4);
    isV4 = true;
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(bytes, &v6, 16);
    isV4 = false;
    return true;
  }
  return false;
}

// Reads "address" or "address/length". Without a slash the length is the full width, so the entry
// stands for one address.
bool ReadRange(const std::string& entry, AddressRange& range) {
  size_t slash = entry.find('/');
  bool isV4 = false;
  if (!ReadAddress(entry.substr(0, slash), range.bytes, isV4)) return false;
  unsigned width = isV4 ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string::npos) {
    std::string digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = static_cast<unsigned>(std::stoul(digits));
    if (prefix > width) return false;
  }
  range.prefix = isV4 ? prefix + 96 : prefix;
  return true;
}

bool InRange(const uint8_t (&bytes)[16], const AddressRange& r) {
  unsigned whole = r.prefix / 8;
  if (std::memcmp(bytes, r.bytes, whole) != 0) return false;
  unsigned rest = r.prefix % 8;
  // Also keeps a prefix of 128 from going on to read bytes[16], one past the end.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (r.bytes[whole] & mask);
}

// Parsed on the first call and kept until the process ends, so the returned reference stays valid
// for every thread.
const std::vector<AddressRange>& InternalRanges() {
  static const std::vector<AddressRange>* ranges = new std::vector<AddressRange>(ParseAddressRanges(kInternalRanges).ranges);
  return *ranges;
}

// IPv4-compatible (::a.b.c.d, not :: or ::1) and NAT64-free forms folded to
// the mapped form, so the IPv4 rules apply to them.
void FoldIPv4Forms(uint8_t (&bytes)[16]) {
  static const uint8_t zeros[12] = {};
  if (std::memcmp(bytes, zeros, 12) != 0) return;
  uint32_t tail = 0;
  std::memcpy(&tail, bytes + 12, 4);
  if (ntohl(tail) <= 1) return;
  bytes[10] = bytes[11] = 0xFF;
}

// The host name of a URL or of "[user@]host[:port]".
std::string HostOfURL(const std::string& url) {
  std::string rest = url;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest.erase(0, scheme + 3);
  // The path is cut off before the search for '@', so an '@' in a path or query is not taken for
  // the end of credentials.
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  // Brackets stay on, as in the host that ResolveFetchTarget compares: "[::1]:8080" gives "[::1]".
  if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

Published<std::vector<AddressRange>>& AllowedSlot() {
  static auto* slot = new Published<std::vector<AddressRange>>;
  return *slot;
}

FetchTarget Refused(const std::string& host, const char* address) {
  FetchTarget t;
  t.error = std::string(kFetchRefusedText) + host + " (" + address + ") is a loopback, link-local or private address";
  return t;
}

}  // namespace

AddressRangeList ParseAddressRanges(std::string_view text) {
  AddressRangeList out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > at) {
      std::string entry(text.substr(at, end - at));
      AddressRange range;
      if (ReadRange(entry, range))
        out.ranges.push_back(range);
      else
        out.rejected.push_back(entry);
    }
    at = end;
  }
  return out;
}

bool AddressBytes(const sockaddr* address, uint8_t (&bytes)[16]) {
  if (address->sa_family == AF_INET) {
    std::memcpy(bytes, kMappedPrefix, 12);
    std::memcpy(bytes + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    FoldIPv4Forms(bytes);
    return true;
  }
  return false;
}

// An empty list matches nothing, so a policy without allowed ranges opens no internal address.
bool IsAddressInRanges(const uint8_t (&bytes)[16], const std::vector<AddressRange>& ranges) {
  for (const AddressRange& r : ranges)
    if (InRange(bytes, r)) return true;
  return false;
}

bool IsInternalAddress(const uint8_t (&bytes)[16]) { return IsAddressInRanges(bytes, InternalRanges()); }

bool IsFetchRefusal(const std::string& errorText) { return errorText.rfind(kFetchRefusedText, 0) == 0; }

FetchTarget ResolveFetchTarget(const FetchPolicy& policy, const std::string& host, unsigned port) {
  // The test for an empty name comes first, so a policy without a trusted host cannot match an
  // empty host.
  const bool trusted = !policy.trustedHost.empty() && EqualNoCase(host, policy.trustedHost);
  uint8_t bytes[16];
  bool isV4 = false;
  if (host.size() > 2 && host.front() == '[') {
    // An IPv6 literal: judged, but never connected to.
    if (ReadAddress(host, bytes, isV4)) {
      FoldIPv4Forms(bytes);
      if (!trusted && IsInternalAddress(bytes) && !IsAddressInRanges(bytes, policy.allowed))
        return Refused(host, host.c_str());
    }
    FetchTarget t;
    t.error = "DNS Lookup failed for " + host;
    return t;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    FetchTarget t;
    t.error = "DNS Lookup failed for " + host;
    return t;
  }
  FetchTarget t;
  // The first address found is copied out before the list is freed. The same copy is judged below
  // and handed back.
  t.address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  t.address.sin_port = htons(static_cast<uint16_t>(port));
  AddressBytes(reinterpret_cast<const sockaddr*>(&t.address), bytes);
  if (!trusted && IsInternalAddress(bytes) && !IsAddressInRanges(bytes, policy.allowed)) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &t.address.sin_addr, text, sizeof text);
    return Refused(host, text);
  }
  t.ok = true;
  return t;
}

void SetFetchAllowedRanges(const std::vector<AddressRange>& ranges) { AllowedSlot().Set(ranges); }

FetchPolicy FetchPolicyFor(const std::string& trustedURL) {
  FetchPolicy policy;
  // The port is dropped with the rest of the URL, so the trusted host counts on whatever port it
  // is reached.
  policy.trustedHost = trustedURL.empty() ? std::string() : HostOfURL(trustedURL);
  policy.allowed = AllowedSlot().Get();
  return policy;
}

}  // namespace core
