// web_routes: see web_routes.h.
#include "mmsc/core/web_routes.h"

#include <atomic>

namespace mmsc {
namespace {

std::atomic<WebHandler> g_handlers[static_cast<int>(WebRoute::kCount)];

}  // namespace

// A value outside the table, kCount included, is ignored here and gives null in WebHandlerFor, so
// a bad cast cannot reach past the end of the array.
void InstallWebHandler(WebRoute route, WebHandler handler) {
  int i = static_cast<int>(route);
  if (i >= 0 && i < static_cast<int>(WebRoute::kCount)) g_handlers[i].store(handler);
}

WebHandler WebHandlerFor(WebRoute route) {
  int i = static_cast<int>(route);
  if (i < 0 || i >= static_cast<int>(WebRoute::kCount)) return nullptr;
  return g_handlers[i].load();
}

}  // namespace mmsc
