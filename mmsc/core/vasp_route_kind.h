// vasp_route_kind: which kind of outbound route a VASP.INI names, and the
// facts of each kind that the route's settings already need.
//
// Contract:
//  - RouteKindFor: the kind for [VASP] Protocol (any case) and, for "MM7",
//    the dialect switches, in their order: AnnyWay, else LogicaCMG, else
//    PHPMultipartPost, else 3GPP MM7 (FirstHop is a form of 3GPP MM7, not
//    a kind). Any other Protocol names no kind (an invalid route).
//  - RouteKindDefaultMaxRecips: recipients per request when MaxRecips is
//    0: MM1 5, EAIF 10, MM4 and LogicaCMG 1, every other kind 100.
//  - RouteKindProtocol: the Protocol text naming the kind ("MM7" for the
//    dialects too).
//  - Constant data; any thread may call.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace mmsc {

enum class RouteKind { MM7, EricssonMM7, AnnyWay, LogicaCMG, PHPPost, MM4, MM1, EAIF, SMS };

// The [VASP] switches that choose an MM7 dialect.
struct RouteDialectSwitches {
  bool annyWay = false;
  bool logicaCMG = false;
  bool phpMultipartPost = false;
};

std::optional<RouteKind> RouteKindFor(std::string_view protocol, const RouteDialectSwitches& switches);
uint32_t RouteKindDefaultMaxRecips(RouteKind kind);
const char* RouteKindProtocol(RouteKind kind);

}  // namespace mmsc
