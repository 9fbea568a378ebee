// web_routes: the web server's dispatch table (see web_routes.h).
#include "gateway/web/web_routes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "core/http_io.h"
#include "core/http_serve.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/web/web_handlers.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Order matters within a stage: the first route that applies wins.
constexpr WebRoute kRoutes[] = {
    {"/ADMIN", WebStage::kBeforeLogin, nullptr, kRouteCloses},  // installed by main
    {"/PROVISION", WebStage::kBeforeLogin, nullptr, kRouteCloses},  // installed by main
    {"/PHP/", WebStage::kBeforeLogin, ProcessPHPRequest, kRouteNeedsPHP},
    // Browsers ask for it beside any page (the XML status too): no icon, and
    // no login prompt for it.
    {"/favicon.ico", WebStage::kBeforeLogin, SendWebNotFound, 0},
    {"/INBOX", WebStage::kAfterLogin, nullptr, kRouteCloses | kRouteNeedsUser},  // installed by main
    {"/PAP", WebStage::kApi, ParsePushRequest, 0, kMaxPAPRequestBytes},
    {"/PPG", WebStage::kApi, ParsePushRequest, 0, kMaxPAPRequestBytes},
    {"/DLists", WebStage::kApi, ServeDistributionLists, 0},
    {"/AddrBook", WebStage::kApi, ServeAddressBook, 0},
    {"", WebStage::kApi, ProcessSendAPIRequest, 0},
};

// Handlers installed at start-up for the routes that name none.
std::atomic<WebHandler> InstalledHandlers[std::size(kRoutes)];

bool PHPEnabled() {
  char buf[16];
  SMSIniGetProfileString("KORVEL", "PHPEnable", "", buf, sizeof buf);
  return IsTrueValue(buf) != 0;
}

bool Applies(const WebRoute& r, const WebRequestContext& ctx) {
  if (!StartsWithNoCase(ctx.target, r.prefix)) return false;
  if ((r.flags & kRouteNeedsUser) && !ctx.userName[0]) return false;
  return !(r.flags & kRouteNeedsPHP) || PHPEnabled();
}

}  // namespace

std::span<const WebRoute> WebRoutes() { return kRoutes; }

const WebRoute* FindWebRoute(WebStage stage, const WebRequestContext& ctx) {
  for (const WebRoute& r : kRoutes) {
    if (r.stage == stage && Applies(r, ctx)) return &r;
  }
  return nullptr;
}

bool SetWebRouteHandler(const char* prefix, WebHandler handler) {
  for (size_t i = 0; i < std::size(kRoutes); ++i) {
    if (!kRoutes[i].handler && strcmp(kRoutes[i].prefix, prefix) == 0) {
      InstalledHandlers[i].store(handler);
      return true;
    }
  }
  return false;
}

size_t WebRequestSizeLimit(const char* head, size_t generalLimit) {
  char target[1025];
  RequestTarget(head, target, sizeof target);
  for (const WebRoute& r : kRoutes) {
    if (StartsWithNoCase(target, r.prefix)) return r.maxRequest ? std::min(r.maxRequest, generalLimit) : generalLimit;
  }
  return generalLimit;
}

void InstallWebRequestLimits() { RequestSizeLimitHook.store(WebRequestSizeLimit); }

void RunWebRoute(const WebRoute& route, WebRequestContext& ctx) {
  if (route.flags & kRouteCloses) ctx.keepAlive = 0;
  WebHandler handler = route.handler;
  if (!handler) handler = InstalledHandlers[&route - kRoutes].load();
  if (handler) {
    handler(ctx);
  } else {
    SendWebNotFound(ctx);
  }
  ctx.handled = 1;
}

}  // namespace gw
