// The route kind a VASP.INI chooses, and what the sender thread takes from it.
#include "mmsc/vasp/route_kinds.h"

#include <gtest/gtest.h>

#include <optional>

namespace mmsc {
namespace {

struct KindCase {
  const char* protocol;
  RouteDialectSwitches switches;
  std::optional<RouteKind> kind;  // none: an invalid route
  uint32_t recipientsPerRequest;  // with MaxRecips 0
  bool keepsConnection;
};

TEST(RouteKinds, ProtocolAndDialectSwitchesChooseTheKind) {
  const KindCase cases[] = {
      {"MM7", {}, RouteKind::MM7, 100, true},
      // AnnyWay comes first; PHPMultipartPost is not even read then.
      {"mm7", {true, false, true}, RouteKind::AnnyWay, 100, false},
      {"MM7", {false, true, true}, RouteKind::LogicaCMG, 1, false},
      {"Mm7", {false, false, true}, RouteKind::PHPPost, 100, false},
      // The switches belong to MM7 alone.
      {"ericssonmm7", {true, true, true}, RouteKind::EricssonMM7, 100, false},
      {"MM4", {true, false, false}, RouteKind::MM4, 1, true},
      {"MM1", {}, RouteKind::MM1, 5, false},
      {"eaif", {}, RouteKind::EAIF, 10, true},
      {"SMS", {}, RouteKind::SMS, 100, false},
      {"", {}, std::nullopt, 0, false},
      {"MM", {}, std::nullopt, 0, false},
      {"MM7x", {}, std::nullopt, 0, false},
      {"HTTP", {true, false, false}, std::nullopt, 0, false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.protocol);
    const RouteKindOps* kind = ChooseRouteKind(c.protocol, c.switches);
    if (!c.kind) {
      EXPECT_EQ(kind, nullptr);
      continue;
    }
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->kind, *c.kind);
    EXPECT_EQ(&RouteKindEntry(*c.kind), kind);
    EXPECT_EQ(RouteMaxRecipients(*kind, 0), c.recipientsPerRequest);
    EXPECT_EQ(RouteMaxRecipients(*kind, 7), 7u);
    EXPECT_EQ(kind->keepsConnection, c.keepsConnection);
  }
}

}  // namespace
}  // namespace mmsc
