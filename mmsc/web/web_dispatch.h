// web_dispatch: one request of the MMS service centre's web server: the
// route it takes, the replies the loop writes itself, and what the debug
// log shows of it.
//
// Contract:
//  - DecideWebRoute(request, length): the route of one whole request
//    (NUL-terminated text as ProcessRead returns it), first match:
//      * a POST (first five characters "POST ", any case) whose Content-Type
//        begins "application/vnd.wap.mms-message" and whose body holds an
//        X-Mms-Message-Type field: kMMSPdu;
//      * any other POST with a Content-Type, and an MMS post without a
//        message type: /ADMIN, /PASSWORD, /SIGNUP, /USER (connection closed
//        after), /mm7; any other path kUnknownPost (closed after);
//      * other requests: /ADMIN, /PASSWORD, /SIGNUP, /USER, /PROVISION?
//        (closed after), /mm7, else kRetrieval.
//    Paths are compared as prefixes without regard to case, after the
//    "http://" or "https://" and host of an absolute target. Only the
//    header block is searched for Content-Type; a request without an empty
//    line has no headers to find. Never reads past length.
//  - ServeWebRequest(ex, peer): dispatches one request read by the shared
//    loop (http_serve.h): the masked request head to the debug log, the
//    route's handler (web_routes.h), or, when none is installed,
//    "%s 404 Not Found" with Content-Length 0; kUnknownPost gets the 500
//    "Unknown Request" page. ex.keepAlive ends false when the route or the
//    handler closes the connection.
//  - SendForbiddenPage(sock, session, peer): the 403 lines of a peer that
//    MMSCIPRestrict refuses.
//  - MaskedRequestHead: the header block as the log may show it: the
//    password of a "/user=password" target (also after mm1/, mm7/ or eaif/), the
//    values of query parameters named like passwords and every
//    Authorization value are "****"; a body is shown by its length only.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/http_serve.h"
#include "mmsc/core/web_routes.h"

namespace mmsc {

struct WebRouteDecision {
  WebRoute route = WebRoute::kRetrieval;
  bool post = false;
  bool closesConnection = false;  // the route ends keep-alive
};

WebRouteDecision DecideWebRoute(const char* request, size_t length);
void ServeWebRequest(core::HTTPExchange& ex, const char* peer);
void SendForbiddenPage(int sock, SSLSession session, const char* peer);
std::string MaskedRequestHead(const char* request, size_t length);
// The request target without the scheme and host of an absolute form.
std::string_view RequestPathOf(const char* request, size_t length);

}  // namespace mmsc
