// route_kinds: the table of outbound route kinds and their choice.
#include "mmsc/vasp/route_kinds.h"

#include <cstddef>
#include <iterator>
#include <optional>

#include "mmsc/vasp/eaif_route_send.h"
#include "mmsc/vasp/mm1_route_send.h"
#include "mmsc/vasp/mm4_route_send.h"
#include "mmsc/vasp/mm7_client_send.h"
#include "mmsc/vasp/mm7_dialects_send.h"
#include "mmsc/vasp/mmssms_server.h"

namespace mmsc {

namespace {

// In the order of RouteKind. Each kind: kind, kept connection, reports
// carried; then its steps: send, idle end, serve. The
// steps come with each kind's protocol code.
constexpr RouteKindOps kRouteKinds[] = {
    {RouteKind::MM7, true, RouteReports::All, SendMM7Batch, nullptr, nullptr},
    {RouteKind::EricssonMM7, false, RouteReports::None, SendEricssonMM7Batch, nullptr, nullptr},
    {RouteKind::AnnyWay, false, RouteReports::None, SendAnnyWayBatch, nullptr, nullptr},
    {RouteKind::LogicaCMG, false, RouteReports::None, SendLogicaCMGBatch, nullptr, nullptr},
    {RouteKind::PHPPost, false, RouteReports::None, SendPHPPostBatch, nullptr, nullptr},
    {RouteKind::MM4, true, RouteReports::All, SendMM4Batch, EndMM4IdleConnection, nullptr},
    // Directly over HTTP, or through a WAP gateway (optionally dialled up).
    {RouteKind::MM1, false, RouteReports::None, SendMM1Batch, nullptr, nullptr},
    {RouteKind::EAIF, true, RouteReports::DeliveryWhenEnabled, SendEAIFBatch, nullptr, nullptr},
    // Sends nothing itself: its thread serves the retrieval pages.
    {RouteKind::SMS, false, RouteReports::None, nullptr, nullptr, ServeSMSRoute},
};

constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kRouteKinds); ++i)
    if (static_cast<size_t>(kRouteKinds[i].kind) != i) return false;
  return std::size(kRouteKinds) == static_cast<size_t>(RouteKind::SMS) + 1;
}
static_assert(InKindOrder(), "one entry per route kind, in the order of RouteKind");

}  // namespace

const RouteKindOps& RouteKindEntry(RouteKind kind) { return kRouteKinds[static_cast<size_t>(kind)]; }

const RouteKindOps* ChooseRouteKind(std::string_view protocol, const RouteDialectSwitches& switches) {
  std::optional<RouteKind> kind = RouteKindFor(protocol, switches);
  return kind ? &RouteKindEntry(*kind) : nullptr;
}

}  // namespace mmsc
