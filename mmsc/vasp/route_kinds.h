// route_kinds: the kinds of outbound route and the seam between the route
// sender thread and each kind's protocol code.
//  - One fixed table holds one entry per kind: what the sender thread needs
//    to know of it as data (the Protocol that names it, recipients per request
//    when MaxRecips is 0, whether a connection is kept for the next request,
//    which report messages it carries) and its steps. The sender thread's
//    scan, batching, retry keys and bookkeeping are written once over it.
//  - A kind is chosen by RouteKindFor (mmsc/core/vasp_route_kind.h), which
//    also holds each kind's recipients per request when MaxRecips is 0. A
//    Protocol that names no kind makes the route invalid: every batch
//    fails as a connection failure.
//  - Every kind but SMS has a send step; the SMS kind serves instead. A
//    batch that reaches a kind without one fails as an invalid route.
//  - The table is constant; any thread may read it.
#pragma once
#include <cstdint>
#include <string_view>

#include "mmsc/core/vasp_route_kind.h"

namespace mmsc {

// Which report messages (m-delivery-ind, m-read-rec-ind, m-read-orig-ind)
// a kind carries; the others end such a batch with DropRouteReport.
enum class RouteReports {
  None,
  All,
  // m-delivery-ind only, and only with [MMSC] RouteEAIFDeliveryReport on.
  DeliveryWhenEnabled,
};

struct RouteThreadState;  // the sender thread's state, private to it
struct RouteBatch;        // the recipients of one request and their outcome steps

struct RouteKindOps {
  RouteKind kind;
  bool keepsConnection;           // UseKeepAlive applies (else one connection per request)
  RouteReports reports;
  // The protocol send step: sends the batch and ends in exactly one of its
  // outcomes (complete, reject, drop a report, a temporary or a connection
  // failure counted in the thread's state).
  void (*send)(RouteThreadState& thread, RouteBatch& batch);
  // Ends a kept connection that stayed idle past KeepAliveTimeout (MM4 says
  // QUIT first). Null: the thread just closes it.
  void (*endIdleConnection)(RouteThreadState& thread);
  // A kind that serves instead of sending (the SMS route: the retrieval
  // web server): starts serving thread.listenSocket (see route_thread.h)
  // and returns at once, true when the server's thread runs. The sender
  // thread keeps watching the route's settings meanwhile. Null: the
  // sender loop.
  bool (*serve)(RouteThreadState& thread);
};

// The kind for a route's Protocol and dialect switches; null for a Protocol
// that names none (an invalid route).
const RouteKindOps* ChooseRouteKind(std::string_view protocol, const RouteDialectSwitches& switches);

// The table's entry of a kind.
const RouteKindOps& RouteKindEntry(RouteKind kind);

// Recipients per request: MaxRecips, or the kind's default when it is 0.
inline uint32_t RouteMaxRecipients(const RouteKindOps& kind, uint32_t maxRecips) {
  return maxRecips != 0 ? maxRecips : RouteKindDefaultMaxRecips(kind.kind);
}

}  // namespace mmsc
