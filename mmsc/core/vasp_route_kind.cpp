// vasp_route_kind: the route kinds' names and defaults (see vasp_route_kind.h).
#include "mmsc/core/vasp_route_kind.h"

#include <strings.h>

#include <cstddef>
#include <iterator>
#include <string>

namespace mmsc {

namespace {

// Maps a route's Protocol text and dialect switches to a route kind, and a kind back to its
// protocol and default recipient limit. One constant table serves both directions: RouteKindFor
// searches it by text, while the other two functions index it by the enum value, which is why its
// order is checked at compile time.
struct KindFacts {
  RouteKind kind;
  const char* protocol;
  uint32_t defaultMaxRecips;
};

// In the order of RouteKind.
constexpr KindFacts kKinds[] = {
    {RouteKind::MM7, "MM7", 100},       {RouteKind::EricssonMM7, "EricssonMM7", 100},
    {RouteKind::AnnyWay, "MM7", 100},   {RouteKind::LogicaCMG, "MM7", 1},
    {RouteKind::PHPPost, "MM7", 100},   {RouteKind::MM4, "MM4", 1},
    {RouteKind::MM1, "MM1", 5},         {RouteKind::EAIF, "EAIF", 10},
    {RouteKind::SMS, "SMS", 100},
};

constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  // Catches a kind added without its row. SMS has to stay the last enumerator for this count to
  // hold.
  return std::size(kKinds) == static_cast<size_t>(RouteKind::SMS) + 1;
}
static_assert(InKindOrder(), "one entry per route kind, in the order of RouteKind");

// When several switches are set the first one tested wins: annyWay with logicaCMG gives AnnyWay.
RouteKind MM7Dialect(const RouteDialectSwitches& switches) {
  if (switches.annyWay) return RouteKind::AnnyWay;
  if (switches.logicaCMG) return RouteKind::LogicaCMG;
  if (switches.phpMultipartPost) return RouteKind::PHPPost;
  return RouteKind::MM7;
}

}  // namespace

std::optional<RouteKind> RouteKindFor(std::string_view protocol, const RouteDialectSwitches& switches) {
  // The copy supplies the closing NUL that strcasecmp needs and a string_view may lack.
  std::string text(protocol);
  // The first entry of a Protocol is its plain kind; MM7's dialects follow.
  for (const KindFacts& entry : kKinds) {
    if (strcasecmp(entry.protocol, text.c_str()) != 0) continue;
    if (entry.kind == RouteKind::MM7) return MM7Dialect(switches);
    return entry.kind;
  }
  return std::nullopt;
}

// The kind is used as an index without a range check, so it must be one of the enumerators.
uint32_t RouteKindDefaultMaxRecips(RouteKind kind) { return kKinds[static_cast<size_t>(kind)].defaultMaxRecips; }

const char* RouteKindProtocol(RouteKind kind) { return kKinds[static_cast<size_t>(kind)].protocol; }

}  // namespace mmsc
