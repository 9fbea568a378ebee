// outbound_routing: the [Outbound MMS Routing] table of MMSC.INI, the
// preferred senders of the outbound routes and the choice of a route for a
// recipient.
//
// Contract:
//  - OutboundRoutingTable is an immutable snapshot of the section: one
//    OutboundMMSRoute per "route=pattern,pattern" line in file order (each
//    line cut to 8191 characters; patterns split at ',' only, so a blank
//    after a comma belongs to the next pattern). CurrentOutboundRoutingTable
//    looks at MMSC.INI's stamp at most once per 15 seconds (tick seam) and
//    builds a new snapshot when it changed ("Reloading Outbound MMS Routing
//    Table\r\n" on the standard error stream); a missing file keeps the
//    table. A reader keeps the snapshot it took, so a reload never frees a
//    table in use. Lines whose route is no route text (IsRouteText) are
//    left out with a debug line.
//  - IsRouteText: the route words and route names a suffix may carry: one
//    or more ':'-joined folder names (IsAccountFolderName), or "SMS::" and
//    one. Nothing else ever builds a VASPOUT path.
//  - FindPreferredSenderRoute(sender, route): the route of the first entry
//    of the preferred-sender list whose address equals the sender (without
//    regard to case) and, when route is not empty, whose route is route.
//  - CheckOutboundRouting(sender, recipient, wanted, join, defaults): the
//    recipient (250 characters, cut at "/TYPE=") is an e-mail recipient
//    when it holds '@' (then its bare address, compared only with patterns
//    holding '@', never a default). A phone recipient of a preferred sender
//    gets that route, and patterns count for it only when their route is
//    one of the sender's. The longest matching pattern wins; with join,
//    routes of equally long patterns are ':'-joined; a wanted route wins a
//    tie. Without a match, defaults gives a phone recipient [MMSC]
//    DefaultOutboundRoute, else "SMSPush" (SMSPushToExternalUsers), else
//    "WAPPush" (WAPPushToExternalUsers), read at every call. The route
//    chosen, or nothing; with a wanted route, nothing unless that route was
//    chosen.
//  - Any thread may call.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kRoutingLineMax = 8191;

struct OutboundMMSRoute {
  std::string route;
  std::vector<std::string> patterns;
};

struct OutboundRoutingTable {
  std::vector<OutboundMMSRoute> routes;
};

std::shared_ptr<const OutboundRoutingTable> CurrentOutboundRoutingTable();
// The table of a section's lines ("route=patterns"), as the loader builds it.
OutboundRoutingTable ParseOutboundRoutingSection(const std::vector<std::pair<std::string, std::string>>& lines);
// Forgets the table and its last check (tests).
void ResetOutboundRoutingTableForTests();

bool IsRouteText(std::string_view route);

std::optional<std::string> FindPreferredSenderRoute(std::string_view sender, std::string_view route = {});

std::optional<std::string> CheckOutboundRouting(std::string_view sender, std::string_view recipient,
                                                std::string_view wanted, bool join, bool defaults);

}  // namespace mmsc
