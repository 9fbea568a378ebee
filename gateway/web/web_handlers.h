// web_handlers: the request handlers the web server's dispatch hands
// requests to, besides the web menu.
//
// Contract: each handler writes its complete reply on the socket or TLS
// session itself and never closes the connection.
//  - ProcessAdminRequest, ProcessProvisionRequest, ProcessInboxRequest and
//    ProcessPHPRequest take the raw request, its header block length and
//    its whole length; the caller has already cleared keep-alive where the
//    connection is to close after them.
//  - ParsePushRequest (/PAP, /PPG), ServeDistributionLists (/DLists),
//    ServeAddressBook (/AddrBook) and ProcessSendAPIRequest (everything
//    else) take the request context and set its handled flag.
//    ProcessSendAPIRequest serves a request with a Phone, PhoneNumber or
//    ReceiptMessageId parameter and hands any other to ServeWebMenuFile.
#pragma once
#include <cstddef>

#include "gateway/web/web_connection.h"

namespace gw {

void ProcessAdminRequest(int sock, SSLSession session, char* request, size_t headerLength, size_t requestLength);
void ProcessProvisionRequest(int sock, SSLSession session, char* request, size_t headerLength, size_t requestLength);
void ProcessInboxRequest(const char* userName, int sock, SSLSession session, char* request, size_t headerLength,
                         size_t requestLength);
void ProcessPHPRequest(int sock, SSLSession session, char* request, size_t headerLength, size_t requestLength,
                       int http11, int keepAlive);

void ParsePushRequest(WebRequestContext& ctx);
void ServeDistributionLists(WebRequestContext& ctx);
void ServeAddressBook(WebRequestContext& ctx);
void ProcessSendAPIRequest(WebRequestContext& ctx);

}  // namespace gw
