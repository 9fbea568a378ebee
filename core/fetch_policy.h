// fetch_policy: where the gateway may fetch a URL that someone outside
// chose (a received MMS notification's Content-Location, a URL handed to
// the send API), so that such a URL never reaches this host's own or the
// operator's inside services.
//
// Contract:
//  - Internal addresses: loopback (127.0.0.0/8, ::1), unspecified
//    (0.0.0.0/8, ::), link-local (169.254.0.0/16, fe80::/10) and private
//    (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7), and the
//    IPv4-mapped and IPv4-compatible IPv6 forms of the IPv4 ones. Every
//    other address is public.
//  - A fetch under a FetchPolicy goes to a public address, to an internal
//    address inside one of the policy's allowed ranges, or to any address
//    when the URL's host name is the policy's trusted host (the configured
//    MMSC's host, compared ignoring case, any port).
//  - ResolveFetchTarget resolves the host (numeric forms included, as the
//    system resolver reads them) to one IPv4 address, checks that address
//    and hands it back: the caller connects to exactly that address, so a
//    name that resolves differently a moment later changes nothing. An
//    IPv6 host is checked but cannot be fetched (the HTTP client speaks
//    IPv4): "DNS Lookup failed for <host>". A refusal's error text starts
//    with kFetchRefusedText (IsFetchRefusal tells it apart from a failure
//    worth retrying).
//  - ParseAddressRanges reads "a, b/len; c d" (IPv4 or IPv6, brackets
//    allowed, no length: the one address); entries it cannot read are
//    listed in `rejected` and left out.
//  - The allowed ranges of the program (the gateway's [KORVEL]
//    FetchAllowedAddresses) are handed in by main at every settings publish
//    (SetFetchAllowedRanges) and read by FetchPolicyFor from any thread.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// One address range; IPv4 ranges are kept as IPv4-mapped IPv6 (::ffff:a.b.c.d,
// length + 96), so one comparison serves both families.
struct AddressRange {
  uint8_t bytes[16] = {};
  unsigned prefix = 0;
};

struct AddressRangeList {
  std::vector<AddressRange> ranges;
  std::vector<std::string> rejected;
};
AddressRangeList ParseAddressRanges(std::string_view text);

struct FetchPolicy {
  std::string trustedHost;  // empty: none
  std::vector<AddressRange> allowed;
};

// The 16 bytes of an address (IPv4 mapped); false for another family.
bool AddressBytes(const sockaddr* address, uint8_t (&bytes)[16]);
bool IsInternalAddress(const uint8_t (&bytes)[16]);
bool IsAddressInRanges(const uint8_t (&bytes)[16], const std::vector<AddressRange>& ranges);

inline constexpr const char* kFetchRefusedText = "Fetch refused by the address policy: ";
bool IsFetchRefusal(const std::string& errorText);

struct FetchTarget {
  bool ok = false;
  sockaddr_in address{};  // when ok: where to connect (port set)
  std::string error;      // when not ok
};
// host: as the URL names it ("name", "1.2.3.4" or "[v6]").
FetchTarget ResolveFetchTarget(const FetchPolicy& policy, const std::string& host, unsigned port);

// The program's allowed internal ranges.
void SetFetchAllowedRanges(const std::vector<AddressRange>& ranges);
// The policy for fetches on behalf of outside parties: trustedURL's host
// (a URL or host[:port]; empty for none) and the program's allowed ranges.
FetchPolicy FetchPolicyFor(const std::string& trustedURL);

}  // namespace core
