// web_handlers: the request handlers that the web server's route table
// (web_routes.h) names.
//
// Contract: each handler takes the request context, writes its complete
// reply on the context's socket or TLS session itself, sets the handled
// flag and never closes the connection. The route table clears keep-alive
// before /ADMIN, /PROVISION and /INBOX, whose connections close after
// them.
//  - /ADMIN and /PROVISION: ProcessAdminRequest and ProcessProvisionRequest
//    of the administration room (gateway/admin/), installed by main.
//  - /INBOX (logged-in users only): the web user's inbox of the
//    administration room (gateway/admin/admin_inbox.h), installed by main.
//  - ProcessPHPRequest (/PHP/ with PHPEnable): the PHP pages (php_pages.h).
//  - ParsePushRequest (/PAP, /PPG): the PAP push interface (pap_push.cpp).
//    Its requests are at most kMaxPAPRequestBytes (a push is at most 32 KB
//    of PDU): a larger Content-Length is refused before the body is read.
//  - ServeDistributionLists (/DLists), ServeAddressBook (/AddrBook).
//  - ProcessSendAPIRequest (everything else) serves a request with a Phone,
//    PhoneNumber or ReceiptMessageId parameter and hands any other to
//    ServeWebMenuFile.
#pragma once
#include <cstddef>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

inline constexpr size_t kMaxPAPRequestBytes = 1024 * 1024;

void ProcessPHPRequest(WebRequestContext& ctx);

void ParsePushRequest(WebRequestContext& ctx);
void ServeDistributionLists(WebRequestContext& ctx);
void ServeAddressBook(WebRequestContext& ctx);
void ProcessSendAPIRequest(WebRequestContext& ctx);

}  // namespace gw
