// mm7_response: the MM7 server's answer documents and pages (see the
// header). Each dialect's document is one template below: a line that
// begins with a mark is written only when its condition holds ([S]
// success, [E] error, [M] a message id is answered, [C] a service code is
// answered); {NAME} stands for an escaped value. Lines end with CR LF,
// except a line ending in "\\" (the service code line).
#include "mmsc/vasp/mm7_response.h"

#include <cstdio>
#include <string_view>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_serve.h"
#include "core/login_throttle.h"
#include "mmsc/core/mm7_ids.h"
#include "mmsc/core/mm7_xml.h"
#include "mmsc/core/mmsc_text_convert.h"

namespace mmsc {

namespace {

// Turns the outcome of one MM7 request into an HTTP answer. BuildMM7Response picks the template
// for the request's dialect, gathers the escaped values and the conditions, and lets Render
// produce the body, from which SendMM7Response then takes the length. The login pages skip the
// templates but share the same head and send helpers. Nothing is kept between calls apart from
// constant text, so the request and reply passed in decide the answer.
constexpr const char* kTag = "ProcessMM7Request";

// The published namespaces.
constexpr const char* kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kXMLSchema1999 = "http://www.w3.org/1999/XMLSchema";
constexpr const char* kXMLSchemaInstance1999 = "http://www.w3.org/1999/XMLSchema-instance";
constexpr const char* kSoap12Envelope = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kPAPSystemId = "http://www.wapforum.org/DTD/pap_2.0.dtd";

// RSP names the response element and TYPE its message type; BuildMM7Response adds both for this
// form. A name in braces without an entry in the fill list is rendered as nothing, so a new
// placeholder needs a new Fill.
constexpr std::string_view kMultiMediaDocument =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"{ENV}\" xmlns:xsi=\"{XSI}\" xmlns:xsd=\"{XSD}\">\n"
    "<SOAP-ENV:Header>\n"
    "<MM7Header SOAP-ENV:encodingStyle=\"{ENC}\" xmlns:ns1=\"urn:xml-MM7Header\">\n"
    "<Transaction-ID xsi:type=\"xsd:string\">{TID}</Transaction-ID>\n"
    "</MM7Header>\n"
    "</SOAP-ENV:Header>\n"
    "<SOAP-ENV:Body>\n"
    "<{RSP} SOAP-ENV:encodingStyle=\"{ENC}\" xmlns=\"urn:{TYPE}\">\n"
    "<Version xsi:type=\"xsd:string\">5.3.0</Version>\n"
    "<Message-Type xsi:type=\"xsd:string\">{TYPE}</Message-Type>\n"
    "[M]<Message-ID xsi:type=\"xsd:string\">{ID}</Message-ID>\n"
    "[S]<Request-Status xsi:type=\"xsd:string\">1000</Request-Status>\n"
    "[S]<Request-Status-Text xsi:type=\"xsd:string\">OK</Request-Status-Text>\n"
    "[E]<Request-Status xsi:type=\"xsd:string\">4003</Request-Status>\n"
    "[E]<Request-Status-Text xsi:type=\"xsd:string\">Unsupported request -{ERR}</Request-Status-Text>\n"
    "</{RSP}>\n"
    "</SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

constexpr std::string_view kLowerCaseDocument =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"{ENV}\" xmlns:xsi=\"{XSI}\" xmlns:env=\"{ENV2}\" xmlns:xsd=\"{XSD}\">\n"
    "<SOAP-ENV:Header>\n"
    "<mm7:Transaction-ID xmlns:mm7=\"{EARLY}\" SOAP-ENV:mustUnderstand=\"1\">{TID}</mm7:Transaction-ID>\n"
    "</SOAP-ENV:Header>\n"
    "<SOAP-ENV:Body>\n"
    "<mm7:{RSP} xmlns=\"{EARLY}\" xmlns:mm7=\"{EARLY}\">\n"
    "<MM7-Version>{VER}</MM7-Version>\n"
    "[S]<Request-Status>1000</Request-Status>\n"
    "[S]<Status-Text>Success - OK</Status-Text>\n"
    "[E]<Request-Status>4003</Request-Status>\n"
    "[E]<Status-Text>Unsupported Operation - {ERR}</Status-Text>\n"
    "[M]<Message-ID>{ID}</Message-ID>\n"
    "</mm7:{RSP}>\n"
    "</SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

// The message id sits on the success line itself, so it is written for each success, even when its
// value is empty.
constexpr std::string_view kPAPDocument =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"{PAPDTD}\">\n"
    "<pap>\n"
    "<push-response push-id=\"{PUSHID}\">\n"
    "[S]<response-result code=\"1000\" message-id=\"{ID}\"/>\n"
    "[E]<response-result code=\"2000\" desc=\"{ERR}\"/>\n"
    "</push-response>\n"
    "</pap>\n";

// On an error the [E] lines wrap the response element in a SOAP fault and its detail; on success
// the same element stands directly in the body. Opening and closing [E] lines must stay paired, or
// one of the two outcomes is no longer well-formed.
constexpr std::string_view kRel5Document =
    "<?xml version=\"1.0\" ?>\n"
    "<env:Envelope xmlns:env=\"{ENV}\">\n"
    "<env:Header>\n"
    "<TransactionID xmlns=\"{SCHEMA}\" env:mustUnderstand=\"1\">{TID}</TransactionID>\n"
    "</env:Header>\n"
    "<env:Body>\n"
    "[E]<env:Fault>\n"
    "[E]<faultcode>env:Client</faultcode>\n"
    "[E]<faultstring>{ERR}</faultstring>\n"
    "[E]<detail>\n"
    "<{RSP} xmlns=\"{SCHEMA}\">\n"
    "<MM7Version>{VER}</MM7Version>\n"
    "<Status>\n"
    "[S]<StatusCode>1000</StatusCode>\n"
    "[S]<StatusText>Success</StatusText>\n"
    "[E]<StatusCode>4003</StatusCode>\n"
    "[E]<StatusText>Unsupported Operation</StatusText>\n"
    "[E]<Details>{ERR}</Details>\n"
    "</Status>\n"
    "[C]<ServiceCode>{SC}</ServiceCode>\\\n"
    "[M]<MessageID>{ID}</MessageID>\n"
    "</{RSP}>\n"
    "[E]</detail>\n"
    "[E]</env:Fault>\n"
    "</env:Body>\n"
    "</env:Envelope>\n";

// Control characters turn into spaces before the markup is escaped, so a line break in an error
// text cannot split a line of the document: "a", CR, LF, "b" becomes "a", two spaces, "b". Bytes
// from 0x80 up pass, which keeps UTF-8 intact.
std::string XMLEscape(std::string_view s) {
  std::string out(s);
  // Control characters have no place in an XML 1.0 document.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  EscapeXMLText(out);
  return out;
}

struct Fill {
  std::string_view name;
  std::string value;  // escaped already
};

// Answers to the [S]/[E], [M] and [C] marks; [E] has no member of its own because it is the
// negation of success.
struct Conditions {
  bool success, messageId, serviceCode;
};

// Walks the template line by line and drops lines whose mark does not hold. Each template must end
// with '\n': at npos, e + 1 would wrap to 0 and the walk would start again. Each '{' also needs
// its '}' on the same line.
std::string Render(std::string_view doc, const Conditions& c, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(doc.size() + 512);
  for (size_t i = 0; i < doc.size();) {
    size_t e = doc.find('\n', i);
    std::string_view line = doc.substr(i, e - i);
    i = e + 1;
    bool keep = true;
    if (line.starts_with("[S]")) keep = c.success;
    else if (line.starts_with("[E]")) keep = !c.success;
    else if (line.starts_with("[M]")) keep = c.messageId;
    else if (line.starts_with("[C]")) keep = c.serviceCode;
    if (!keep) continue;
    // Each mark is three characters long. No template line may begin with '[' for another reason,
    // or its first three characters would be lost.
    if (line.starts_with("[")) line.remove_prefix(3);
    bool joined = line.ends_with("\\");
    // The backslash is removed and no CR LF is added, so ServiceCode and a following MessageID
    // share one line.
    if (joined) line.remove_suffix(1);
    for (size_t k = 0; k < line.size();) {
      size_t open = line.find('{', k);
      if (open == std::string_view::npos) {
        out.append(line.substr(k));
        break;
      }
      out.append(line.substr(k, open - k));
      size_t close = line.find('}', open);
      std::string_view name = line.substr(open + 1, close - open - 1);
      // The first entry with the name wins. Its value is appended without being scanned again, so
      // a '{' that came in with a request stays plain text.
      for (const Fill& f : fills)
        if (f.name == name) {
          out += f.value;
          break;
        }
      k = close + 1;
    }
    if (!joined) out += "\r\n";
  }
  return out;
}

bool IsDeliver(MM7Dialect d) {
  return d == MM7Dialect::kDeliverReq || d == MM7Dialect::kLowerDeliver || d == MM7Dialect::kMultiMediaDeliver;
}

// An error is named by the side that answers, not by the operation: only DeliverReq gets
// VASPErrorRsp, while a refused submit, delivery report or read reply gets RSErrorRsp.
const char* Rel5ResponseName(MM7Dialect d, bool success) {
  if (!success) return d == MM7Dialect::kDeliverReq ? "VASPErrorRsp" : "RSErrorRsp";
  switch (d) {
    case MM7Dialect::kReadReplyReq: return "ReadReplyRsp";
    case MM7Dialect::kDeliveryReportReq: return "DeliveryReportRsp";
    case MM7Dialect::kDeliverReq: return "DeliverRsp";
    default: return "SubmitRsp";
  }
}

void SendHeadAndBody(WebRequest& req, const std::string& head, const std::string& body) {
  if (core::DebugLogWanted()) {
    core::WriteDebugLog(kTag, head.c_str());
    core::WriteDebugLog(kTag, body.c_str());
  }
  // Header and body are joined so that they leave in one SendData call.
  std::string all = head + body;
  core::SendData(req.socket, req.session, all.data(), all.size());
}

// The caller's extra lines must each end with CR LF, since they are inserted as they are. The
// length is that of the body alone, and the last CR LF forms the empty line that ends the header.
// The longest length line, with 20 digits, takes 38 characters and fits the buffer.
std::string Head(const WebRequest& req, const char* status, const std::string& extra, size_t length) {
  char line[64];
  snprintf(line, sizeof line, "Content-Length: %zu\r\n", length);
  return std::string(core::HTTPVersionText(req.http11)) + " " + status + "\r\n" + extra + line +
         (req.keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

}  // namespace

MM7Document BuildMM7Response(const MM7Reply& r, const MM7AccountConfig& account) {
  MM7Document doc;
  bool success = r.error.empty();
  // A PAP push counts as a submit here, as does a request that named no dialect, because MM7Reply
  // starts as kSubmitReq.
  bool submit = !IsDeliver(r.dialect) && r.dialect != MM7Dialect::kDeliveryReportReq &&
                r.dialect != MM7Dialect::kReadReplyReq;
  bool multiMedia = r.dialect == MM7Dialect::kMultiMediaDeliver || r.dialect == MM7Dialect::kMultiMediaSubmit;
  // The MultiMedia dialects never escape the id.
  std::string id = account.escapedIds && !multiMedia ? EscapeMM7MessageID(r.messageId) : r.messageId;
  // One list serves all the templates; values a template does not mention are simply unused. Text
  // from the account or the request must pass XMLEscape here, as Render inserts it unchanged.
  std::vector<Fill> fills = {
      {"ENV", kSoapEnvelope},
      {"ENC", kSoapEncoding},
      {"XSD", kXMLSchema1999},
      {"XSI", kXMLSchemaInstance1999},
      {"ENV2", kSoap12Envelope},
      {"EARLY", kMM7SchemaEarly},
      {"PAPDTD", kPAPSystemId},
      {"SCHEMA", XMLEscape(account.mm7Schema)},
      {"VER", XMLEscape(account.mm7Version)},
      {"SC", XMLEscape(account.serviceCode)},
      {"TID", XMLEscape(r.transactionId.empty() ? "unknown" : r.transactionId)},
      {"PUSHID", XMLEscape(r.pushId.empty() ? "unknown" : r.pushId)},
      {"ERR", XMLEscape(r.error)},
      {"ID", XMLEscape(id)},
  };
  // An id is answered only for a message that was accepted; deliver requests and reports get none.
  // The REL-5/6 branch below narrows this further by the account's setting.
  Conditions c{success, success && submit && !r.messageId.empty(), false};
  switch (r.dialect) {
    case MM7Dialect::kMultiMediaDeliver:
    case MM7Dialect::kMultiMediaSubmit: {
      bool deliver = r.dialect == MM7Dialect::kMultiMediaDeliver;
      fills.push_back({"RSP", deliver ? "MultiMediaDeliverResponse" : "MultiMediaSubmitResponse"});
      fills.push_back({"TYPE", deliver ? "MM7Deliver.Res" : "MM7Submit.Res"});
      doc.body = Render(kMultiMediaDocument, c, fills);
      break;
    }
    case MM7Dialect::kLowerDeliver:
    case MM7Dialect::kLowerSubmit:
      fills.push_back({"RSP", r.dialect == MM7Dialect::kLowerDeliver ? "deliverResponse" : "submitResponse"});
      doc.body = Render(kLowerCaseDocument, c, fills);
      break;
    case MM7Dialect::kPAP:
      c.messageId = success;
      doc.body = Render(kPAPDocument, c, fills);
      doc.status = 202;
      doc.statusText = "Accepted";
      doc.contentType = "application/xml";
      break;
    default:
      fills.push_back({"RSP", Rel5ResponseName(r.dialect, success)});
      c.messageId = c.messageId && account.messageIdInSubmitRsp;
      // The service code does not depend on success, so a refused DeliverReq carries it too,
      // inside VASPErrorRsp.
      c.serviceCode = r.dialect == MM7Dialect::kDeliverReq && !account.serviceCode.empty();
      doc.body = Render(kRel5Document, c, fills);
      // SOAP 1.1 over HTTP requires status 500 with a fault, and the error form of this template
      // is one. The other dialects report errors inside a normal answer.
      if (!success) {
        doc.status = 500;
        doc.statusText = "Internal Server Error";
      }
  }
  // Stripping has to happen before the document is handed on, because Content-Length is later
  // taken from the finished body.
  if (r.stripWhiteSpace) StripLineBreaks(doc.body);
  return doc;
}

void SendMM7Response(WebRequest& req, const MM7Document& doc) {
  char status[64];
  snprintf(status, sizeof status, "%d %s", doc.status, doc.statusText);
  std::string extra = std::string("Content-Type: ") + doc.contentType + "\r\n";
  SendHeadAndBody(req, Head(req, status, extra, doc.body.size()), doc.body);
}

// The reason is escaped because it becomes part of an HTML page; the length is taken after that,
// from the finished page.
void SendMM7Forbidden(WebRequest& req, const std::string& reason) {
  std::string page = "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed." +
                     XMLEscape(reason) + "</BODY></HTML>";
  SendHeadAndBody(req, Head(req, "403 Forbidden", "Content-Type: text/html\r\n", page.size()), page);
}

void SendMM7AuthRequired(WebRequest& req, unsigned retryAfter) {
  static const std::string kPage =
      "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>";
  // Retry-After stands among the extra header lines, so its text has to bring its own line end or
  // be empty.
  std::string extra =
      "WWW-Authenticate: Basic realm=MM7\r\n" + core::RetryAfterLine(retryAfter) + "Content-Type: text/html\r\n";
  SendHeadAndBody(req, Head(req, "401 Auth Required", extra, kPage.size()), kPage);
}

}  // namespace mmsc
