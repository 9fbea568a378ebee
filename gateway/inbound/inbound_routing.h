// inbound_routing: which local account a received or queued message
// belongs to: one named with it that receives into its own queue
// (RECV.FLG), "~SMSIN", or the section [Inbound SMS Routing] of KORVEL.INI.
//
// Contract:
//  - LookupInboundSMSRouting(recipient, service type, requested account):
//    the requested account when it is "~SMSIN" (any case; returned as
//    given) or has RECV.FLG in its user folder; otherwise the section's
//    answer; empty for none.
//  - An account name, from the network, a queued file or the section,
//    is used only when IsAcceptableAccountName says so (no '\', '/', ':',
//    control characters or leading '.'); any other counts as no account,
//    with a debug line.
//  - The section: "account=element,element,..."; an element is a recipient
//    pattern, "service_type=" and a pattern (keyword in any case), or "!"
//    and either (an exclusion). Patterns are WildcardMatch patterns. An
//    entry is out when an exclusion matches, or when it has service-type
//    elements and none matches. The longest matching recipient pattern
//    wins (earlier entry on equal length); the first entry whose service
//    type matches discards what entries before it chose; a service-type
//    entry without recipient patterns is taken when nothing was chosen.
//    Entries without "=", empty elements, a bare "!" and empty patterns
//    are skipped; an entry's text is cut to 8191 characters.
//  - The section is read at most once per 15 s, and again only when
//    KORVEL.INI's stamp moved and its text differs; a file written in the
//    last two seconds (perhaps read half-written) is read again after one
//    second. Lookups share a reference-counted snapshot, so a reload never
//    frees one in use. Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gw {

using InboundRoutingEntries = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kSMSInDestination = "~SMSIN";

std::string LookupInboundSMSRouting(const char* recipient, const char* serviceType, const char* requestedAccount);

// The section's answer for the entries given (no RECV.FLG involved).
std::string MatchInboundRoutingEntries(const InboundRoutingEntries& entries, const char* recipient,
                                       const char* serviceType);

bool IsAcceptableAccountName(const char* name);

// Tests: the tick source of the 15-second check (null: the monotonic
// clock), and forgetting the cached section.
void SetInboundRoutingTickSource(uint64_t (*tickMs)());
void ResetInboundRoutingCache();

}  // namespace gw
