// web_routes: the web server's dispatch table.
//
// Contract:
//  - Every handler of the HTTP interface has one form: it takes the
//    request context, writes its complete reply on the context's socket or
//    session, and sets the handled flag. It never closes the connection.
//  - A route names a target prefix (compared ignoring case; "" takes any
//    target), the stage at which it is tried, and conditions: kRouteNeedsUser
//    (a logged-in user name), kRouteNeedsPHP ([KORVEL] PHPEnable on, read
//    for every request) and kRouteCloses (keep-alive is cleared before the
//    handler runs).
//  - Routes are tried in table order within a stage; the first whose
//    conditions hold takes the request. The API stage ends in a route with
//    prefix "" (the send API, which passes requests without recipients to
//    the web menu), so every request that reaches it is served.
//  - A route of a room above the web layer (the administration pages) names
//    no handler in the table: main installs it at start-up with
//    SetWebRouteHandler. Until then the route answers an empty 404.
//  - A route may name the largest request it takes (maxRequest, 0: the
//    general MaxHTTPRequestSize). WebRequestSizeLimit answers for a request
//    head by its target (first route by prefix, any stage);
//    InstallWebRequestLimits makes the readers of requests use it, so an
//    announced body over the route's limit is refused (413) unread.
//  - The table is constant data; FindWebRoute may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

enum class WebStage : uint8_t {
  kBeforeLogin,  // after the HTTPS redirects and the client allow list
  kAfterLogin,   // after the web login, before the API stage
  kApi,          // after the request was logged
};

using WebHandler = void (*)(WebRequestContext&);

inline constexpr uint8_t kRouteCloses = 1;
inline constexpr uint8_t kRouteNeedsUser = 2;
inline constexpr uint8_t kRouteNeedsPHP = 4;

struct WebRoute {
  const char* prefix;
  WebStage stage;
  WebHandler handler;
  uint8_t flags;
  size_t maxRequest = 0;  // bytes; 0: the general limit
};

std::span<const WebRoute> WebRoutes();

// The route that takes the request at this stage, or null.
const WebRoute* FindWebRoute(WebStage stage, const WebRequestContext& ctx);

// Installs the handler of the table's route with this prefix (exact
// spelling); false when the table has no such route.
bool SetWebRouteHandler(const char* prefix, WebHandler handler);

size_t WebRequestSizeLimit(const char* head, size_t generalLimit);
void InstallWebRequestLimits();

// Runs the route: clears keep-alive when the route closes, calls the
// handler and marks the request handled.
void RunWebRoute(const WebRoute& route, WebRequestContext& ctx);

}  // namespace gw
