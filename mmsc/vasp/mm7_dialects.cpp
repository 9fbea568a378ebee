// mm7_dialects: requests and replies of the older MM7 dialects and the PHP post.
#include "mmsc/vasp/mm7_dialects.h"

#include "core/mms_fields.h"
#include <cstdio>
#include <vector>

#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/xml_tags.h"
#include "mmsc/core/mm7_xml.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/core/vasp_route_message.h"
#include "mmsc/core/vasp_route_rules.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/vasp/route_thread.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

// Turns one message batch into the head fields and body of a dialect's request, and reads the
// peer's answer. BuildDialectRequest turns reports away, frames the PDU as an entry, converts it
// to MIME or form data and then calls one builder. Each builder completes the body first, since
// the Content-Length in the head fields is taken from it. The EricssonMM7 and AnnyWay readers
// share DialectReply, while LogicaCMG's answer is searched for an attribute. Nothing is kept
// between calls: input comes in by argument and results go out by value.
constexpr const char* kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
// The Rel-5 MM7 namespace as AnnyWay peers expect it: without its scheme.
constexpr const char* kAnnyWayNamespace = "//www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
constexpr const char* kPAPDoctype =
    "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n";

constexpr size_t kMessageIdMax = 2047;
constexpr size_t kLogicaIdMax = 249;
constexpr size_t kStatusTextMax = 1023;
constexpr size_t kContentTypeMax = 4096;

// Drops the type suffix, so that a builder can add its own without doubling it. The result is a
// view into the argument, which must outlive it.
std::string_view CutAtType(std::string_view address) { return address.substr(0, SuffixPosNoCase(address)); }

// A text for a MIME header line or a form value: no control characters.
std::string LineText(std::string_view text) {
  std::string out = core::WithoutControlChars(text);
  // DEL is taken out separately, after the pass of WithoutControlChars.
  std::erase(out, '\x7F');
  return out;
}

// Only the text is escaped. The element name and type go in as they are, so callers must pass
// fixed, valid XML names.
std::string TypedElement(const char* name, const char* type, std::string_view text) {
  return std::string("<") + name + " xsi:type=\"xsd:" + type + "\">" + MM7Text(text) + "</" + name + ">\r\n";
}

// The xsi and xsd prefixes declared here are the ones TypedElement writes; without them its
// elements would not be namespace-valid.
std::string EnvelopeStart() {
  return std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelopeNamespace + "\" xmlns:xsi=\"" +
         kXMLSchemaInstanceNamespace + "\" xmlns:xsd=\"" + kXMLSchemaNamespace + "\">\r\n";
}

// Needs the finished body, as its size becomes Content-Length. The start parameter names the part
// with the Content-ID mm7_msg, so the builders must give the XML part that same id. A null
// soapAction leaves the SOAPAction line out.
std::string MultipartRelatedHead(const std::string& body, const std::string& boundary, const char* type,
                                 const char* soapAction) {
  std::string head;
  if (soapAction) head += std::string("SOAPAction: ") + soapAction + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head +=
      "Content-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"" + type + "\"; start=\"<mm7_msg>\"\r\n";
  return head;
}

// To be called on the XML document alone, before it is framed: the line breaks around the
// multipart boundaries and headers must stay.
std::string FinishDocument(std::string doc, const VASPRouteSettings& s) {
  if (s.StripWhiteSpace) StripLineBreaks(doc);
  return doc;
}

void BuildEricsson(const DialectRequestInput& din, const MIMEConversion& mime, MM7Request& out) {
  const MM7RequestInput& in = din.base;
  const VASPRouteSettings& s = *in.settings;
  const VASPRequestSettings& q = in.request;
  // Deliver needs its own key on and the submit key off; both on or both off gives a submit. The
  // kind set from this also reaches the send step, where it decides how a reply without an id is
  // judged.
  const bool deliver = q.mm7DeliverReq && !q.mm7SubmitReq;
  out.kind = deliver ? MM7RequestKind::DeliverReq : MM7RequestKind::SubmitReq;
  const char* element = deliver ? "MultiMediaDeliver" : "MultiMediaSubmit";

  std::string d = "<?xml version='1.0' ?>\r\n" + EnvelopeStart();
  d += "<SOAP-ENV:Header>\r\n";
  d += std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + kSoapEncodingNamespace +
       "\" xmlns:ns1=\"urn:xml-MM7Header\">\r\n";
  d += TypedElement("Transaction-ID", "string", in.transactionId);
  d += "</MM7Header>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  d += std::string("<") + element + " SOAP-ENV:encodingStyle=\"" + kSoapEncodingNamespace + "\" xmlns=\"" +
       (deliver ? "urn:MM7_deliver.REQ" : "urn:MM7Submit.Req") + "\">\r\n";
  d += "<Version xsi:type=\"xsd:string\">1</Version>\r\n";
  d += TypedElement("Message-Type", "string", deliver ? "MM7_deliver.REQ" : "MM7Submit.Req");
  if (deliver) {
    char date[64];
    const struct tm& t = din.created;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03. The closing Z
    // holds because din.created is in UTC.
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    d += TypedElement("Date", "dateTime", date);
  }
  if (q.VASPID[0]) d += TypedElement("VASP-ID", "string", q.VASPID);
  if (q.VASID[0]) d += TypedElement("VAS-ID", "string", q.VASID);
  if (q.ReverseCharging) d += "<Reverse-Charging xsi:type=\"xsd:boolean\">True</Reverse-Charging>\r\n";
  if (deliver) d += TypedElement("Linked-ID", "string", in.messageId);
  const std::string sender = MM7MessageSender(in);
  if (!sender.empty()) {
    std::string from(CutAtType(sender));
    // A deliver marks a bare sender as PLMN and a submit marks bare recipients, each leaving the
    // other side unmarked. The sender 12345 becomes 12345/TYPE=PLMN, while an address with an @
    // stays as it is.
    if (deliver && from.find('@') == std::string::npos) from += "/TYPE=PLMN";
    d += TypedElement("From", "string", from);
  }
  for (const std::string& r : in.recipients) {
    std::string to(CutAtType(r));
    if (!deliver && to.find('@') == std::string::npos) to += "/TYPE=PLMN";
    d += "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">" + MM7Text(to) + "</Recipient>\r\n";
  }
  static constexpr const char* kClasses[] = {"Advertisement", "Informational", "Auto"};
  uint8_t c = RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldMessageClass);
  // The range test also keeps the index inside the table: 0x82 picks entry 1, Informational. Any
  // other token, 0x80 among them, writes no element.
  if (c >= 0x81 && c <= 0x83) d += TypedElement("Message-Class", "string", kClasses[c - 0x81]);
  static constexpr const char* kPriorities[] = {"Low", "Normal", "High"};
  uint8_t p = RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldPriority);
  // 0x80 to 0x82 map to entries 0 to 2, so 0x81 gives Normal. A missing or unknown priority writes
  // nothing.
  if (p >= 0x80 && p <= 0x82) d += TypedElement("Priority", "string", kPriorities[p - 0x80]);
  uint8_t dr = RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldDeliveryReport);
  // Both yes (0x80) and no (0x81) are written out, and any other value leaves the element away.
  // The flag for the batch is set on yes only.
  if (dr == 0x80 || dr == 0x81) d += TypedElement("Delivery-Report", "boolean", dr == 0x80 ? "True" : "False");
  out.deliveryReportRequested = dr == 0x80;
  if (in.enableReadReceipt) {
    uint8_t rr = RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldReadReply);
    if (rr == 0x80 || rr == 0x81) d += TypedElement("Read-Reply", "boolean", rr == 0x80 ? "True" : "False");
  }
  d += TypedElement("Subject", "string", out.subject);
  if (deliver) {
    std::string type = core::HtmlEscape(LineText(mime.contentType));
    if (type.size() > kContentTypeMax - 1) type.resize(kContentTypeMax - 1);
    d += "<Content-Type xsi:type=\"xsd:string\">" + type + "</Content-Type>\r\n";
  }
  d += std::string("</") + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";

  // The XML is moved away here, so d must not be used afterwards. The head fields have to follow,
  // because they measure out.body.
  out.body =
      FrameMM7Multipart(FinishDocument(std::move(d), s), "<mm7_msg>", mime, in.boundary, s.SingleLevelMultipart != 0);
  // The inner quotes are part of the SOAPAction value as sent.
  out.headFields = MultipartRelatedHead(out.body, in.boundary, "text/xml",
                                        deliver ? "\"MultiMediaDeliver\"" : "\"MultiMediaSubmit\"");
}

void BuildAnnyWay(const DialectRequestInput& din, const MIMEConversion& mime, MM7Request& out) {
  const MM7RequestInput& in = din.base;
  const VASPRouteSettings& s = *in.settings;
  const VASPRequestSettings& q = in.request;
  // The route's schema setting gives the escapedIds flag, which governs the sender below and,
  // through the rules, the recipients as well.
  const MM7SchemaFlags flags = GetMM7SchemaFlags(q.MM7Schema);
  const MM7AddressRules rules{flags.escapedIds, in.shortCodeMax, in.allowAlpha};

  std::string d = "<?xml version='1.0' encoding='UTF-8'?>\r\n" + EnvelopeStart() + "<SOAP-ENV:Header>\r\n";
  d += std::string("<mm7:Transaction-ID  xmlns:mm7=\"") + kAnnyWayNamespace + "\" SOAP-ENV:mustUnderstand=\"1\">\r\n";
  d += MM7Text(in.transactionId) + "\r\n</mm7:Transaction-ID>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  d += std::string("<mm7:submitRequest xmlns=\"") + kAnnyWayNamespace + "\" xmlns:mm7=\"" + kAnnyWayNamespace +
       "\">\r\n";
  d += "<MM7-Version>5.3.0</MM7-Version>\r\n<SenderIdentification>\r\n";
  if (q.VASPID[0]) d += "<VASPID>" + MM7Text(q.VASPID) + "</VASPID>\r\n";
  if (q.VASID[0]) d += "<VASID>" + MM7Text(q.VASID) + "</VASID>\r\n";
  const std::string sender = MM7MessageSender(in);
  if (!sender.empty()) {
    d += "<SenderAddress>";
    // With escaped ids the sender is plain escaped text without its type suffix; otherwise
    // WriteMM7Address chooses its form by the rules.
    if (flags.escapedIds)
      d += MM7Text(CutAtType(sender));
    else
      WriteMM7Address(d, sender, "", rules, false);
    d += "</SenderAddress>\r\n";
  }
  d += "</SenderIdentification>\r\n<Recipients>\r\n";
  // The whole batch goes into one list. ForceBCC renames that list, so opening and closing tags
  // must both use this variable.
  const char* field = s.ForceBCC ? "Bcc" : "To";
  d += std::string("<") + field + ">\r\n";
  for (const std::string& r : in.recipients) WriteMM7Address(d, r, "", rules);
  d += std::string("</") + field + ">\r\n</Recipients>\r\n";
  if (q.ServiceCode[0]) d += "<ServiceCode>" + MM7Text(q.ServiceCode) + "</ServiceCode>\r\n";
  AppendMM7MessageClass(d, in);
  AppendMM7Priority(d, in);
  // Only a yes is written here. A no and a missing field look the same to the peer: no element.
  if (RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldDeliveryReport) == 0x80) {
    d += "<DeliveryReport>true</DeliveryReport>\r\n";
    out.deliveryReportRequested = true;
  }
  if (in.enableReadReceipt && RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldReadReply) == 0x80)
    d += "<ReadReply>true</ReadReply>\r\n";
  d += "<Subject>" + MM7Text(out.subject) + "</Subject>\r\n";
  if (q.ReverseCharging) d += "<Reverse-Charging>Recipient</Reverse-Charging>\r\n";
  d += "<Content href=\"cid:mms_cid\" />\r\n</mm7:submitRequest>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";

  out.body =
      FrameMM7Multipart(FinishDocument(std::move(d), s), "<mm7_msg>", mime, in.boundary, s.SingleLevelMultipart != 0);
  // Two quote characters are passed, so the SOAPAction line is sent with an empty quoted value. A
  // null pointer would drop the line.
  out.headFields = MultipartRelatedHead(out.body, in.boundary, "text/xml", "\"\"");
}

void BuildLogicaCMG(const DialectRequestInput& din, const MIMEConversion& mime, MM7Request& out) {
  const MM7RequestInput& in = din.base;
  const VASPRouteSettings& s = *in.settings;
  std::string d = "<?xml version=\"1.0\"?>\r\n";
  d += kPAPDoctype;
  d += "<pap>\r\n<push-message push-id=\"" + MM7Text(in.transactionId) + "\">\r\n";
  // The push block lists the recipients of this batch, whatever the To and Cc lines further down
  // show.
  for (const std::string& r : in.recipients) d += "<address address-value=\"" + MM7Text(CutAtType(r)) + "\"/>\r\n";
  d += "</push-message>\r\n</pap>\r\n";
  // Stripped before it is placed in the multipart text, whose own line breaks are needed.
  d = FinishDocument(std::move(d), s);

  const std::string& b = in.boundary;
  std::string& m = out.body;
  // The Content-ID must match the start parameter that MultipartRelatedHead writes.
  m = "--" + b + "\r\nContent-Type: application/xml\r\nContent-ID: <mm7_msg>\r\n\r\n" + d + "\r\n";
  // Opens the message part. Its header block runs on through the lines added below until the blank
  // line before mime.body, so nothing in between may write an empty line.
  m += "--" + b + "\r\nContent-Type: " + mime.contentType + "\r\n";
  m += "Message-ID: <" + LineText(in.messageId) + ">\r\n";
  const std::string sender = MM7MessageSender(in);
  if (!sender.empty()) m += "From: " + LineText(CutAtType(sender)) + "\r\n";
  // Without CC support, or with BCC forced, each recipient of the batch gets a To line. Otherwise
  // the lines come from headerRecipients, which keeps To and Cc apart.
  if (!s.SupportCC || s.ForceBCC) {
    for (const std::string& r : in.recipients) m += "To: " + LineText(CutAtType(r)) + "\r\n";
  } else {
    // Two passes put the To lines ahead of the Cc lines, whatever the order of the list.
    for (const char* kind : {"TO:", "CC:"}) {
      for (const std::string& h : in.headerRecipients) {
        // The first three characters are compared without regard to case. "cc: 12345" matches in
        // the second pass and becomes "Cc: 12345"; an entry starting with BCC: matches neither
        // kind and is not shown to the peer.
        if (h.size() < 3 || !core::EqualNoCase(std::string_view(h).substr(0, 3), kind)) continue;
        std::string_view address = std::string_view(h).substr(3);
        while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
        m += std::string(kind[0] == 'T' ? "To: " : "Cc: ") + LineText(address) + "\r\n";
      }
    }
  }
  m += "Subject: " + LineText(out.subject) + "\r\n";
  m += "Mime-Version: 1.0\r\nX-Mms-Message-Type: m-send-req\r\n";
  m += "X-Mms-transaction-ID: " + LineText(din.mmsTransactionId) + "\r\nX-Mms-MMS-Version: 1.0\r\n";
  if (RoutePDUToken(in.pdu, in.pduSize, core::kMMSFieldDeliveryReport) == 0x80) {
    m += "X-Mms-Delivery-Report: yes\r\n";
    out.deliveryReportRequested = true;
  }
  // The line break after mime.headers makes the blank line that ends the header block, so headers
  // that are not empty must bring their own final line break.
  m += mime.headers + "\r\n" + mime.body + "\r\n--" + b + "--\r\n";
  // The peer reads the body by its length: a request without one could
  // not be told from a cut one.
  out.headFields = MultipartRelatedHead(m, b, "application/xml", nullptr);
}

void BuildPHPPost(const DialectRequestInput& din, const MIMEConversion& form, MM7Request& out) {
  const MM7RequestInput& in = din.base;
  const std::string& b = in.boundary;
  // Each field ends with a line break, so the next boundary starts on a line of its own. Names go
  // in as they are, values pass through LineText.
  auto field = [&b](const char* name, std::string_view value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + LineText(value) + "\r\n";
  };
  std::string& m = out.body;
  const std::string sender = MM7MessageSender(in);
  if (!sender.empty()) m += field("MMSFrom", CutAtType(sender));
  // Recipients 111 and 222 give the one value 111,222, with each type suffix cut off.
  std::string numbers;
  for (const std::string& r : in.recipients) {
    if (!numbers.empty()) numbers += ',';
    numbers += CutAtType(r);
  }
  m += field("PhoneNumber", numbers);
  m += field("MMSSubject", out.subject);
  // The converter's body opens with the boundary line of the first file
  // and ends with the closing boundary.
  m += form.body;
  // Counts the fields and the files together, so it must stay after the last addition to the body.
  // The boundary is the one the converter was given.
  out.headFields = "Content-Length: " + std::to_string(m.size()) +
                   "\r\nContent-Type: multipart/form-data; boundary=\"" + b + "\"\r\n";
}

// An empty text is not a number, so a reply without a status code fails this test.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The order of the names is their rank: the first one MM7PeerText finds is returned and the others
// are not looked at.
std::optional<std::string> FirstPeerText(std::string_view body, std::initializer_list<const char*> names, size_t max) {
  for (const char* name : names)
    if (auto t = MM7PeerText(body, name, max)) return t;
  return std::nullopt;
}

// The order of the tests decides: an id, then 3003, then the success codes, then the retry codes.
// A code in both lists therefore counts as success, and 3003 asks for single recipients even when
// a list names it.
MM7ReplyOutcome DialectReply(std::string_view body, bool acceptWithoutId, std::string_view successCodes,
                             std::string_view retryCodes, std::initializer_list<const char*> statusTextNames) {
  MM7ReplyOutcome r;
  std::optional<std::string> id = FirstPeerText(body, {"Message-ID", "MessageID"}, kMessageIdMax);
  // With acceptWithoutId set, no status code is read at all and messageId may be empty.
  if (id || acceptWithoutId) {
    r.kind = MM7ReplyKind::Accepted;
    r.messageId = id.value_or("");
    return r;
  }
  // A missing code becomes an empty text, which matches no list and ends as Refused. Spaces at
  // both ends are trimmed below, so a padded 1000 still compares equal.
  std::string code = FirstPeerText(body, {"Request-Status", "StatusCode"}, 64).value_or("");
  while (!code.empty() && code.back() == ' ') code.pop_back();
  while (!code.empty() && code.front() == ' ') code.erase(code.begin());
  const bool digits = AllDigits(code);
  if (digits && code == "3003") {
    r.kind = MM7ReplyKind::MaxRecipsOne;
    r.errorText = "MM7 - got status code 3003 - multiple recipients not supported";
    return r;
  }
  if (digits && (code == "1000" || IsInCommaList(successCodes, code))) {
    r.kind = MM7ReplyKind::Accepted;
    return r;
  }
  // Codes with other characters than digits are not looked up, so they end as Refused even if a
  // list holds the same text.
  const bool retry = digits && IsInCommaList(retryCodes, code);
  std::optional<std::string> statusText = FirstPeerText(body, statusTextNames, kStatusTextMax);
  r.errorText = MM7StatusErrorText(retry, code, statusText, MM7PeerText(body, "Details", kStatusTextMax));
  r.kind = retry ? MM7ReplyKind::Retry : MM7ReplyKind::Refused;
  r.statusText = statusText.value_or("");
  return r;
}

}  // namespace

// The status is set only where building stops early; a finished request keeps the one a new
// MM7Request starts with. Callers must look at it before using body or headFields.
MM7Request BuildDialectRequest(MM7Dialect dialect, const DialectRequestInput& din) {
  const MM7RequestInput& in = din.base;
  MM7Request out;
  if (IsRouteReportType(in.messageType)) {
    // The kind is set even though nothing will be sent, so the dropped request still tells a
    // delivery report from a read reply.
    out.kind = in.messageType == kMMSDeliveryInd ? MM7RequestKind::DeliveryReportReq : MM7RequestKind::ReadReplyReq;
    out.status = MM7Request::Status::DropReport;
    return out;
  }
  std::vector<uint8_t> entry = FrameMMSBodyAsEntry(in.pdu, in.pduSize);
  if (entry.empty()) {
    out.status = MM7Request::Status::InvalidMessage;
    return out;
  }
  std::optional<MIMEConversion> mime;
  // The form converter writes its parts with the request's own boundary, which BuildPHPPost relies
  // on. The MIME converter gets that boundary only for single-level multipart, where the content
  // parts lie directly in the outer body. LogicaCMG always nests the message as a part of its own,
  // so it is left out of that case.
  if (dialect == MM7Dialect::PHPPost)
    mime = ConvertWSPPartToFormData(entry.data(), entry.size(), in.boundary);
  else
    mime = ConvertWSPPartToMIME(
        entry.data(), entry.size(),
        in.settings->SingleLevelMultipart && dialect != MM7Dialect::LogicaCMG ? in.boundary : std::string(), true);
  if (!mime) {
    out.status = MM7Request::Status::DecodeError;
    return out;
  }
  // Must be set before the switch, because the builders read out.subject.
  out.subject = MM7ReportSubject(in);
  switch (dialect) {
    case MM7Dialect::EricssonMM7:
      BuildEricsson(din, *mime, out);
      break;
    case MM7Dialect::AnnyWay:
      BuildAnnyWay(din, *mime, out);
      break;
    case MM7Dialect::LogicaCMG:
      BuildLogicaCMG(din, *mime, out);
      break;
    case MM7Dialect::PHPPost:
      BuildPHPPost(din, *mime, out);
      break;
  }
  return out;
}

MM7ReplyOutcome HandleEricssonMM7Reply(std::string_view body, bool deliver, std::string_view successCodes,
                                       std::string_view retryCodes) {
  return DialectReply(body, deliver, successCodes, retryCodes, {"Request-Status-Text", "StatusText"});
}

// Status-Text ranks between the two names that EricssonMM7 also knows.
MM7ReplyOutcome HandleAnnyWayReply(std::string_view body, std::string_view successCodes, std::string_view retryCodes) {
  return DialectReply(body, false, successCodes, retryCodes, {"Request-Status-Text", "Status-Text", "StatusText"});
}

std::optional<std::string> ReadLogicaCMGMessageId(std::string_view body) {
  size_t pos = 0;
  for (;;) {
    std::string tag = core::GetNextXMLTag(body, pos);
    if (tag.empty()) return std::nullopt;
    if (tag != "response-result") continue;
    // A second position walks the attributes, so pos is untouched and the search goes on with the
    // next tag when this element has no message-id.
    size_t at = core::XMLAttributesStart(body, pos);
    std::string name, value;
    while (core::ReadXMLAttribute(body, at, name, value)) {
      if (name != "message-id") continue;
      // Decoding comes first because it can bring control characters into the text; LineText then
      // removes them. The cut comes last, so the limit applies to the id as returned.
      DecodeXMLEntities(value);
      std::string id = LineText(value);
      return std::string(CutUTF8(id, kLogicaIdMax));
    }
  }
}

}  // namespace mmsc
