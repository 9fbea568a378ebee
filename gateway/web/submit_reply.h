// submit_reply: the page that answers a send API request whose messages
// were queued.
//
// Contract: SendSubmitReply does nothing when the request is already
// handled; otherwise it sends "200 OK" (text/html, no-cache lines) with
// <program folder>HTML/SUBMITOK.HTM, or the built-in page when that file is
// missing, and sets the handled flag. "@@ContinueURL@@" becomes the
// continue URL, URL-encoded; a continue URL that is not http:// or https://
// is replaced by "javascript:history.back()", so a request can never plant
// script in the link. A template line holding "@@SubmitInfo@@" is repeated
// once per submitted message with the entry HTML-escaped, and dropped when
// there is no list.
#pragma once

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

void SendSubmitReply(WebRequestContext& ctx);

}  // namespace gw
