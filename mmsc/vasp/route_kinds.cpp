// route_kinds: the table of outbound route kinds and their choice.
#include "mmsc/vasp/route_kinds.h"

#include <strings.h>

#include <cstddef>
#include <iterator>
#include <string>

namespace mmsc {

namespace {

// In the order of RouteKind. Each kind: kind, Protocol, recipients per request by default, kept
// connection, reports carried; then its steps: send, idle end, serve. The
// steps come with each kind's protocol code.
constexpr RouteKindOps kRouteKinds[] = {
    {RouteKind::MM7, "MM7", 100, true, RouteReports::All, nullptr, nullptr, nullptr},
    {RouteKind::EricssonMM7, "EricssonMM7", 100, false, RouteReports::None, nullptr, nullptr, nullptr},
    {RouteKind::AnnyWay, "MM7", 100, false, RouteReports::None, nullptr, nullptr, nullptr},
    {RouteKind::LogicaCMG, "MM7", 1, false, RouteReports::None, nullptr, nullptr, nullptr},
    {RouteKind::PHPPost, "MM7", 100, false, RouteReports::None, nullptr, nullptr, nullptr},
    {RouteKind::MM4, "MM4", 1, true, RouteReports::All, nullptr, nullptr, nullptr},
    // Directly over HTTP, or through a WAP gateway (optionally dialled up).
    {RouteKind::MM1, "MM1", 5, false, RouteReports::None, nullptr, nullptr, nullptr},
    {RouteKind::EAIF, "EAIF", 10, true, RouteReports::DeliveryWhenEnabled, nullptr, nullptr, nullptr},
    // Sends nothing itself: its thread serves the retrieval pages.
    {RouteKind::SMS, "SMS", 100, false, RouteReports::None, nullptr, nullptr, nullptr},
};

constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kRouteKinds); ++i)
    if (static_cast<size_t>(kRouteKinds[i].kind) != i) return false;
  return std::size(kRouteKinds) == static_cast<size_t>(RouteKind::SMS) + 1;
}
static_assert(InKindOrder(), "one entry per route kind, in the order of RouteKind");

RouteKind MM7Dialect(const RouteDialectSwitches& switches) {
  if (switches.annyWay) return RouteKind::AnnyWay;
  if (switches.logicaCMG) return RouteKind::LogicaCMG;
  if (switches.phpMultipartPost) return RouteKind::PHPPost;
  return RouteKind::MM7;
}

}  // namespace

const RouteKindOps& RouteKindEntry(RouteKind kind) { return kRouteKinds[static_cast<size_t>(kind)]; }

const RouteKindOps* ChooseRouteKind(std::string_view protocol, const RouteDialectSwitches& switches) {
  std::string text(protocol);
  // The first entry of a Protocol is its plain kind; MM7's dialects follow.
  for (const RouteKindOps& entry : kRouteKinds) {
    if (strcasecmp(entry.protocol, text.c_str()) != 0) continue;
    if (entry.kind == RouteKind::MM7) return &RouteKindEntry(MM7Dialect(switches));
    return &entry;
  }
  return nullptr;
}

}  // namespace mmsc
