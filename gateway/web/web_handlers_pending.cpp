// web_handlers_pending: stand-ins for the handlers whose pages are not
// built yet. Each answers an empty "404 Not Found". A module that brings a
// real handler removes its stand-in from this file; the route table keeps
// naming the same function.
#include "gateway/web/web_handlers.h"

namespace gw {

void ProcessProvisionRequest(WebRequestContext& ctx) { SendWebNotFound(ctx); }



}  // namespace gw
