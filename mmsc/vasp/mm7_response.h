// mm7_response: the answers of the MM7 server in each request dialect, and
// the 401 and 403 pages of its logins.
//
// Contract:
//  - MM7Dialect: the request forms the server tells apart.
//  - BuildMM7Response: the document of the dialect (declared once each as
//    data in mm7_response.cpp), success when error is empty, else the
//    dialect's error form with the error text. Every value put into a
//    document (transaction id, push id, message id, error text, version,
//    service code, schema) is XML-escaped. The message id is escaped
//    (EscapeMM7MessageID) where the account uses escaped ids, except in
//    the MultiMedia dialects; SubmitRsp carries it only when the account's
//    schema allows. Status: 500 for an error of the REL-5/6 forms, 202 for
//    PAP, else 200; content type application/xml for PAP, else text/xml.
//    With stripWhiteSpace the document loses its line breaks.
//  - SendMM7Response / SendMM7Page: the status line follows the request's
//    version ("HTTP/1.1" or "HTTP/1.0"), Content-Length counts exactly the
//    bytes of the body sent, "Connection: close" unless kept alive. The
//    401 page carries "WWW-Authenticate: Basic realm=MM7" (and Retry-After
//    while the client is held). Header and document go to the debug log
//    (tag ProcessMM7Request) when it is wanted.
//  - Any thread may call.
#pragma once
#include <string>

#include "mmsc/core/web_routes.h"
#include "mmsc/vasp/mm7_account.h"

namespace mmsc {

enum class MM7Dialect {
  kSubmitReq,          // REL-5/6 SubmitReq, and a request naming none
  kDeliverReq,         // REL-5/6 DeliverReq
  kDeliveryReportReq,  // REL-5/6 text/xml
  kReadReplyReq,       // REL-5/6 text/xml
  kLowerDeliver,       // 5.3.0 deliverRequest
  kLowerSubmit,        // 5.3.0 submitRequest
  kMultiMediaDeliver,  // 5.3.0 MultiMediaDeliver
  kMultiMediaSubmit,   // 5.3.0 MultiMediaSubmit
  kPAP,                // PAP 2.0 push-message
};

struct MM7Reply {
  MM7Dialect dialect = MM7Dialect::kSubmitReq;
  std::string transactionId;  // empty: "unknown"
  std::string pushId;         // PAP; empty: "unknown"
  std::string messageId;      // the external id (success of a message)
  std::string error;          // empty: success
  bool stripWhiteSpace = false;
};

struct MM7Document {
  int status = 200;
  const char* statusText = "OK";
  const char* contentType = "text/xml";
  std::string body;
};

MM7Document BuildMM7Response(const MM7Reply& reply, const MM7AccountConfig& account);
void SendMM7Response(WebRequest& req, const MM7Document& doc);
// 403 "Connection not allowed" with the reason.
void SendMM7Forbidden(WebRequest& req, const std::string& reason);
// 401 "Auth Required"; retryAfter seconds while the client is held (0 none).
void SendMM7AuthRequired(WebRequest& req, unsigned retryAfter);

}  // namespace mmsc
