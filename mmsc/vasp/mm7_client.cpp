// mm7_client: 3GPP MM7 requests of an outbound route and their replies.
#include "mmsc/vasp/mm7_client.h"

#include "core/mms_fields.h"
#include <cctype>
#include <cstdio>
#include <optional>

#include "core/debug_log.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "mmsc/core/mm7_ids.h"
#include "mmsc/core/mm7_xml.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/core/vasp_route_message.h"
#include "mmsc/core/vasp_route_rules.h"
#include "mmsc/routing/address_forms.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";

// X-Mms-Message-Type octets. 0x86 to 0x88 lead BuildMM7Request to a report; 0x84 only picks
// DeliverReq when the settings force neither kind.
constexpr uint8_t kMRetrieveConf = 0x84;
constexpr uint8_t kMDeliveryInd = 0x86;
constexpr uint8_t kMReadRecInd = 0x87;
constexpr uint8_t kMReadOrigInd = 0x88;

constexpr size_t kSubjectMax = 149;
constexpr size_t kApplicIdMax = 99;
constexpr size_t kMessageIdMax = 2047;
constexpr size_t kStatusTextMax = 1023;
// Bounds the whole error text, not one piece: AppendPiece tests the sum.
constexpr size_t kErrorPieceMax = 500;

using core::EqualNoCase;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}
// Without a suffix the position is npos and substr keeps the whole address. The result is a view
// into the argument, which must outlive it.
std::string_view CutAtType(std::string_view address) { return address.substr(0, SuffixPosNoCase(address)); }

std::string Schema(const char* name) { return std::string(kMM7SchemaBase) + name; }

// The value octets of a PDU header field (after its code), if present.
std::optional<std::vector<uint8_t>> FieldValue(const uint8_t* pdu, size_t size, uint8_t code, size_t max = 4096) {
  auto f = FindMMSHeaderField(pdu, size, code, max);
  // A field of its code octet alone counts as absent, so callers may read the first value octet
  // without a size test.
  if (!f || f->size() < 2) return std::nullopt;
  f->erase(f->begin());
  return f;
}
uint8_t TokenField(const MM7RequestInput& in, uint8_t code) { return RoutePDUToken(in.pdu, in.pduSize, code); }
std::optional<std::string> TextField(const MM7RequestInput& in, uint8_t code) {
  return RoutePDUText(in.pdu, in.pduSize, code);
}

// An XML name: a letter or '_' first, then letters, digits, '.', '-', '_'.
bool IsXMLName(std::string_view name) {
  // The cast matters because isalpha and isalnum are undefined for negative char values, which
  // UTF-8 bytes can be.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// Only text is escaped. The name goes into both tags as it stands, so it has to be a valid element
// name already.
std::string Element(const char* name, std::string_view text) {
  return std::string("<") + name + ">" + MM7Text(text) + "</" + name + ">\r\n";
}

// Working state of one request. The build functions append to body in document order, and Envelope
// then wraps it without changing it. The input is held by reference and must outlive the Doc.
struct Doc {
  const MM7RequestInput& in;
  MM7SchemaFlags flags;
  MM7AddressRules rules;
  std::string schema;
  std::string body;  // the body element

  void Address(std::string_view address, bool displayOnly = false) {
    WriteMM7Address(body, address, displayOnly ? " displayOnly=\"true\"" : "", rules);
  }

  void Version() {
    body += "<MM7Version>" + MM7Text(in.request.MM7Version[0] ? in.request.MM7Version : "5.5.0") + "</MM7Version>\r\n";
  }

  // Both sides are compared without their type suffix and without case, so "+4912345/TYPE=PLMN" in
  // the batch matches "+4912345" in a header.
  bool InBatch(std::string_view address) const {
    for (const std::string& r : in.recipients)
      if (EqualNoCase(CutAtType(r), CutAtType(address))) return true;
    return false;
  }

  // Writes either one list of the batch or the message's own To and Cc lists. In the second form,
  // with batch A and B and headers TO:A and CC:C, the result is To A, Cc C marked displayOnly, and
  // Bcc B.
  void Recipients() {
    const VASPRouteSettings& s = *in.settings;
    body += "<Recipients>\r\n";
    // Here the header recipients are ignored and the whole batch goes into a single element.
    // ForceBCC wins over SupportCC.
    if (!s.SupportCC || s.ForceBCC) {
      const char* tag = s.ForceBCC ? "Bcc" : "To";
      body += std::string("<") + tag + ">\r\n";
      for (const std::string& r : in.recipients) Address(r);
      body += std::string("</") + tag + ">\r\n";
    } else {
      // Views into in.headerRecipients, kept so that the last loop can tell which batch recipients
      // have been written already.
      std::vector<std::string_view> named;
      // One pass for each kind puts the To elements before the Cc elements, whatever order the
      // headers have.
      for (const char* kind : {"TO:", "CC:"}) {
        const char* tag = kind[0] == 'T' ? "To" : "Cc";
        for (const std::string& h : in.headerRecipients) {
          if (!StartsNoCase(h, kind)) continue;
          // Three characters is the length of both prefixes, "TO:" and "CC:".
          std::string_view address = std::string_view(h).substr(3);
          while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
          named.push_back(address);
          body += std::string("<") + tag + ">\r\n";
          // A header address outside this batch is listed for show only, so the peer does not
          // deliver to it.
          Address(address, !InBatch(address));
          body += std::string("</") + tag + ">\r\n";
        }
      }
      // Batch recipients that no header names still have to be in the request, or they would get
      // nothing; each goes into its own Bcc.
      for (const std::string& r : in.recipients) {
        bool isNamed = false;
        for (std::string_view n : named) isNamed = isNamed || EqualNoCase(CutAtType(n), CutAtType(r));
        if (isNamed) continue;
        body += "<Bcc>\r\n";
        Address(r);
        body += "</Bcc>\r\n";
      }
    }
    body += "</Recipients>\r\n";
  }

  void ApplicIds() {
    // Schemas without this flag get none of the three elements, even when the PDU holds the
    // fields.
    if (!flags.applicationIds) return;
    for (auto [code, name] :
         {std::pair{core::kMMSFieldApplicId, "ApplicID"}, std::pair{core::kMMSFieldReplyApplicId, "ReplyApplicID"},
          std::pair{core::kMMSFieldAuxApplicInfo, "AuxApplicInfo"}})
      if (auto t = TextField(in, code)) body += Element(name, *t);
  }

  void Priority() { AppendMM7Priority(body, in); }

  // The envelope around body.
  std::string Envelope() const {
    const VASPRouteSettings& s = *in.settings;
    const VASPRequestSettings& q = in.request;
    // A first hop always uses "soap-env"; otherwise the configured prefix applies, with "env" when
    // it is empty. The same p has to open and close every envelope tag below.
    std::string p = s.firstHop ? "soap-env" : (q.NSSoapEnvelope[0] ? q.NSSoapEnvelope : "env");
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    d += "<" + p + ":Envelope xmlns:" + p + "=\"" + kSoapEnvelopeNamespace + "\"";
    if (s.firstHop) {
      d += std::string(" xmlns:xsi=\"") + kXMLSchemaInstanceNamespace + "\" xsi:schemaLocation=\"" +
           kSoapEnvelopeNamespace + " soap-envelope.xsd\"";
    } else {
      if (q.NSXMLSchema[0]) d += std::string(" xmlns:") + q.NSXMLSchema + "=\"" + kXMLSchemaNamespace + "\"";
      if (q.NSXMLSchemaInstance[0])
        d += std::string(" xmlns:") + q.NSXMLSchemaInstance + "=\"" + kXMLSchemaInstanceNamespace + "\"";
    }
    d += ">\r\n<" + p + ":Header>\r\n";
    // Under escapedIds the id is first put into its escaped form and then XML-escaped, in that
    // order, so the peer gets the escaped id back after parsing.
    std::string tid = MM7Text(flags.escapedIds ? EscapeMM7MessageID(in.transactionId) : in.transactionId);
    std::string schemaText = MM7Text(schema);
    // With a configured prefix the schema is bound to that prefix on the element itself; without
    // one it becomes the element's default namespace.
    if (q.NSMM7TransactionID[0]) {
      std::string t = q.NSMM7TransactionID;
      d += "<" + t + ":TransactionID " + p + ":mustUnderstand=\"1\" xmlns:" + t + "=\"" + schemaText + "\">" + tid +
           "</" + t + ":TransactionID>\r\n";
    } else {
      d += "<TransactionID xmlns=\"" + schemaText + "\" " + p + ":mustUnderstand=\"1\">" + tid + "</TransactionID>\r\n";
    }
    d += "</" + p + ":Header>\r\n<" + p + ":Body>\r\n" + body + "</" + p + ":Body>\r\n</" + p + ":Envelope>\r\n";
    // Line breaks go only once the document is complete, and before the callers measure it for
    // Content-Length.
    if (s.StripWhiteSpace) StripLineBreaks(d);
    return d;
  }
};

// The sender of a message request: the record's, or the route's own.
std::string MessageSender(const MM7RequestInput& in) {
  std::string sender = in.sender;
  // The configured address replaces the record's sender when forced or when there is none. Only
  // this configured address can gain the PLMN suffix; one with '@' or a type suffix stays as it
  // is.
  if (in.settings->ForceSenderAddress || sender.empty()) {
    sender = in.request.SenderAddress;
    if (!sender.empty() && SuffixPosNoCase(sender) == std::string::npos && sender.find('@') == std::string::npos)
      sender += "/TYPE=PLMN";
  }
  // Tested after the replacement, so it covers both sources. An empty result makes BuildMessage
  // leave out the sender address.
  if (StartsNoCase(sender, "VASP:")) sender.clear();
  return sender;
}

// Builds a delivery or read report as plain SOAP. out.kind must be set before the call, since it
// selects the element name, the time tag and the status field.
void BuildReport(Doc& doc, MM7Request& out) {
  const MM7RequestInput& in = doc.in;
  const bool delivery = out.kind == MM7RequestKind::DeliveryReportReq;
  const char* name = delivery ? "DeliveryReportReq" : "ReadReplyReq";
  std::string& b = doc.body;
  b += std::string("<") + name + " xmlns=\"" + MM7Text(doc.schema) + "\">\r\n";
  doc.Version();
  b += Element("MessageID", doc.flags.escapedIds ? EscapeMM7MessageID(in.messageId) : in.messageId);
  b += "<Recipient>\r\n";
  // The addresses change places: in.sender fills Recipient, and the first batch recipient fills
  // Sender below.
  doc.Address(in.sender);
  b += "</Recipient>\r\n";
  std::string recipient = in.recipients.empty() ? std::string() : in.recipients.front();
  if (recipient.find('@') == std::string::npos && SuffixPosNoCase(recipient) == std::string::npos)
    recipient += "/TYPE=PLMN";
  if (!StartsNoCase(recipient, "VASP:")) {
    b += "<Sender>\r\n";
    doc.Address(recipient);
    b += "</Sender>\r\n";
  }
  char when[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The literal Z holds
  // only if the caller filled utc with UTC.
  std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u:%02uZ", in.utc.tm_year + 1900u, in.utc.tm_mon + 1u,
                static_cast<unsigned>(in.utc.tm_mday), static_cast<unsigned>(in.utc.tm_hour),
                static_cast<unsigned>(in.utc.tm_min), static_cast<unsigned>(in.utc.tm_sec));
  // Date is used only for a delivery report whose schema lacks timeStamp; a read reply has
  // TimeStamp under every schema.
  const char* timeTag = (!delivery || doc.flags.timeStamp) ? "TimeStamp" : "Date";
  b += std::string("<") + timeTag + ">" + when + "</" + timeTag + ">\r\n";
  const char* word = "Indeterminate";
  if (delivery) {
    static constexpr const char* kWords[] = {"Expired", "Retrieved", "Rejected"};
    uint8_t st = TokenField(in, core::kMMSFieldStatus);
    // The token indexes the table from 0x80, so 0x81 gives kWords[1], "Retrieved". An absent field
    // reads as 0 and, like other values, leaves "Indeterminate".
    if (st >= 0x80 && st <= 0x82) word = kWords[st - 0x80];
  } else {
    uint8_t st = TokenField(in, core::kMMSFieldReadStatus);
    if (st == 0x80) word = "Read";
    if (st == 0x81) word = "Deleted";
  }
  b += std::string("<MMStatus>") + word + "</MMStatus>\r\n";
  b += std::string("<StatusText>") + word + "</StatusText>\r\n";
  doc.ApplicIds();
  b += std::string("</") + name + ">\r\n";
  // The envelope must be final before its size goes into Content-Length.
  out.body = doc.Envelope();
  out.headFields = "SOAPAction: \"\"\r\nContent-Length: " + std::to_string(out.body.size()) +
                   "\r\nContent-Type: text/xml; charset=utf-8\r\n";
}

// Converts the message to MIME, writes the SOAP body and joins both into one multipart. On failure
// only out.status is set and the body stays empty, so callers must test status first.
void BuildMessage(Doc& doc, MM7Request& out) {
  const MM7RequestInput& in = doc.in;
  const VASPRouteSettings& s = *in.settings;
  const VASPRequestSettings& q = in.request;
  std::string& b = doc.body;

  std::vector<uint8_t> entry = FrameMMSBodyAsEntry(in.pdu, in.pduSize);
  if (entry.empty()) {
    out.status = MM7Request::Status::InvalidMessage;
    return;
  }
  std::optional<MIMEConversion> mime =
      ConvertWSPPartToMIME(entry.data(), entry.size(), s.SingleLevelMultipart ? in.boundary : std::string(), true);
  if (!mime) {
    out.status = MM7Request::Status::DecodeError;
    return;
  }

  // mm7DeliverReq wins when both settings are on. With neither, the PDU type decides: 0x84 becomes
  // DeliverReq, anything else SubmitReq.
  if (q.mm7DeliverReq)
    out.kind = MM7RequestKind::DeliverReq;
  else if (q.mm7SubmitReq)
    out.kind = MM7RequestKind::SubmitReq;
  else
    out.kind = in.messageType == kMRetrieveConf ? MM7RequestKind::DeliverReq : MM7RequestKind::SubmitReq;

  std::string sender = MessageSender(in);
  // Subject and ids are kept in out for the caller's later reports. The ids are cut here, while
  // doc.ApplicIds reads them from the PDU again for the XML.
  out.subject = MM7ReportSubject(in);
  out.applicId = std::string(CutUTF8(TextField(in, core::kMMSFieldApplicId).value_or(""), kApplicIdMax));
  out.replyApplicId = std::string(CutUTF8(TextField(in, core::kMMSFieldReplyApplicId).value_or(""), kApplicIdMax));

  const std::string schemaText = MM7Text(doc.schema);
  if (out.kind == MM7RequestKind::SubmitReq) {
    b += "<SubmitReq xmlns=\"" + schemaText + "\">\r\n";
    doc.Version();
    b += "<SenderIdentification>\r\n";
    if (q.VASPID[0]) b += Element("VASPID", q.VASPID);
    if (q.VASID[0]) b += Element("VASID", q.VASID);
    if (!sender.empty()) {
      b += "<SenderAddress>";
      // The escapedIds schemas take the address as bare text; the others take a typed child
      // element, written without a line end inside SenderAddress.
      if (doc.flags.escapedIds)
        b += MM7Text(CutAtType(sender));
      else
        WriteMM7Address(b, sender, "", doc.rules, false);
      b += "</SenderAddress>\r\n";
    }
    b += "</SenderIdentification>\r\n";
    doc.Recipients();
    if (q.ServiceCode[0]) b += Element("ServiceCode", q.ServiceCode);
    AppendMM7MessageClass(b, in);
    // 0x80 is yes and 0x81 is no. An absent field writes nothing, and under escapedIds a no is
    // left out as well.
    uint8_t dr = TokenField(in, core::kMMSFieldDeliveryReport);
    if (dr == 0x80) {
      b += "<DeliveryReport>true</DeliveryReport>\r\n";
      out.deliveryReportRequested = true;
    } else if (dr == 0x81 && !doc.flags.escapedIds) {
      b += "<DeliveryReport>false</DeliveryReport>\r\n";
    }
    // The PDU's read-reply wish is passed on only when read receipts are enabled for this request.
    if (in.enableReadReceipt) {
      uint8_t rr = TokenField(in, core::kMMSFieldReadReply);
      if (rr == 0x80) b += "<ReadReply>true</ReadReply>\r\n";
      if (rr == 0x81 && !doc.flags.escapedIds) b += "<ReadReply>false</ReadReply>\r\n";
    }
    doc.Priority();
    b += Element("Subject", out.subject);
    // A configured party takes precedence; ReverseCharging counts only when that setting is empty.
    if (q.ChargedParty[0])
      b += Element("ChargedParty", q.ChargedParty);
    else if (q.ReverseCharging)
      b += "<ChargedParty>Recipient</ChargedParty>\r\n";
    doc.ApplicIds();
    // The cid must stay equal to the Content-ID that FrameMM7Multipart gives the message part, or
    // the peer cannot find the content.
    b += "<Content href=\"cid:mms_cid\" />\r\n";
    for (const auto& [name, value] : in.additional) {
      // The name is written into the tags unescaped, so one with a space or an angle bracket would
      // break the whole document. Skipping the entry keeps the rest of the request usable.
      if (!IsXMLName(name)) {
        core::WriteDebugLogF(kTag, "[AdditionalSettings] entry \"%s\" is no XML name: left out",
                             core::WithoutControlChars(name).c_str());
        continue;
      }
      if (value.empty())
        b += "<" + name + "/>\r\n";
      else
        b += "<" + name + ">" + MM7Text(value) + "</" + name + ">\r\n";
    }
    b += "</SubmitReq>\r\n";
  } else {
    // DeliverReq has a smaller set of elements: service identification, message class, report
    // requests, charging and the additional settings belong to SubmitReq alone.
    b += "<DeliverReq xmlns=\"" + schemaText + "\">\r\n";
    doc.Version();
    if (!sender.empty()) {
      b += "<Sender>\r\n";
      doc.Address(sender);
      b += "</Sender>\r\n";
    }
    doc.Recipients();
    doc.Priority();
    b += Element("Subject", out.subject);
    doc.ApplicIds();
    b += "<Content href=\"cid:mms_cid\" />\r\n";
    b += "</DeliverReq>\r\n";
  }

  const std::string& boundary = in.boundary;
  std::string& m = out.body;
  // The converter, the framing and the Content-Type head field all have to use this same boundary;
  // otherwise the peer cannot split the parts.
  m = FrameMM7Multipart(doc.Envelope(), s.firstHop ? "<mm7-submit>" : "<mm7_msg>", *mime, boundary,
                        s.SingleLevelMultipart != 0);

  out.headFields = "SOAPAction: \"\"\r\nContent-Length: " + std::to_string(m.size()) +
                   "\r\nContent-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"text/xml\"; start=\"" +
                   (s.firstHop ? "mm7-submit" : "<mm7_msg>") + "\"\r\n";
}

// Appends piece to text while text stays within kErrorPieceMax characters.
void AppendPiece(std::string& text, const std::string& piece) {
  // A piece that does not fit is dropped whole, not cut, and a later one may still fit: at 300
  // characters a piece of 250 is skipped, then one of 100 brings the text to 400.
  if (text.size() + piece.size() <= kErrorPieceMax) text += piece;
}

bool AllDigits(std::string_view text) {
  // Empty text is not a number, so a missing StatusCode never passes as a digit code.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::string> PeerText(std::string_view body, const char* name, size_t max) {
  return MM7PeerText(body, name, max);
}

}  // namespace

// Zero can stand for an absent field because the token values the builders test for begin at 0x80.
uint8_t RoutePDUToken(const uint8_t* pdu, size_t size, uint8_t code) {
  auto v = FieldValue(pdu, size, code, 16);
  return v ? (*v)[0] : 0;
}

std::optional<std::string> RoutePDUText(const uint8_t* pdu, size_t size, uint8_t code) {
  auto v = FieldValue(pdu, size, code);
  // The first octet tells the encodings apart: below 0x20 it is a length form, above 0x7F a token
  // or short integer, and only the range between begins plain text.
  if (!v || (*v)[0] < 0x20 || (*v)[0] > 0x7F) return std::nullopt;
  std::string text(v->begin(), v->end());
  return text.substr(0, text.find('\0'));
}

std::string RoutePDUSubject(const uint8_t* pdu, size_t size) {
  auto v = FieldValue(pdu, size, core::kMMSFieldSubject);
  if (!v || v->size() <= 1) return std::string();
  const uint8_t* p = v->data();
  const uint8_t* end = p + v->size();
  std::string text;
  // A first octet of 1 to 31 marks an encoded string with a charset. For 05 EA 61 62 63 00 the
  // length is 5, EA is charset 106 (UTF-8), and the rest up to the NUL is "abc".
  if (*p >= 1 && *p <= 31) {
    size_t length = *p++;
    // 31 is not a length itself but announces one that follows as a uintvar.
    if (length == 31) {
      auto l = core::DecodeWSPUintvar(p, end);
      if (!l) return std::string();
      length = *l;
    }
    // A length beyond the field is reduced to the octets that are left, so valueEnd never passes
    // end.
    if (length > static_cast<size_t>(end - p)) length = static_cast<size_t>(end - p);
    const uint8_t* valueEnd = p + length;
    auto charset = core::DecodeWSPIntegerValue(p, valueEnd);
    // Decoding the charset moves p; past valueEnd, the size computed below would wrap round to a
    // huge value.
    if (!charset || p > valueEnd) return std::string();
    text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(valueEnd - p));
    text = text.substr(0, text.find('\0'));
    std::string name = CharsetNumberToName(*charset);
    core::CharsetStringToUTF8(name, text);
  } else {
    // Without a charset prefix the octets are taken as they are, with no conversion.
    text.assign(v->begin(), v->end());
    text = text.substr(0, text.find('\0'));
  }
  return std::string(CutUTF8(text, kSubjectMax));
}

// A configured class overrides the PDU's, and "None" in any case suppresses the element. With
// nothing configured, 0x82 gives kClasses[2], "Informational"; an absent or unknown token writes
// nothing.
void AppendMM7MessageClass(std::string& out, const MM7RequestInput& in) {
  const char* configured = in.request.MessageClass;
  if (!configured[0]) {
    static constexpr const char* kClasses[] = {"Personal", "Advertisement", "Informational", "Auto"};
    uint8_t c = TokenField(in, core::kMMSFieldMessageClass);
    if (c >= 0x80 && c <= 0x83) out += std::string("<MessageClass>") + kClasses[c - 0x80] + "</MessageClass>\r\n";
  } else if (!EqualNoCase(configured, "None")) {
    out += Element("MessageClass", configured);
  }
}

void AppendMM7Priority(std::string& out, const MM7RequestInput& in) {
  static constexpr const char* kPriorities[] = {"Low", "Normal", "High"};
  uint8_t p = TokenField(in, core::kMMSFieldPriority);
  // The table starts at 0x80, so 0x82 is "High". An absent field reads as 0 and writes no element,
  // leaving the priority to the peer.
  if (p >= 0x80 && p <= 0x82) out += std::string("<Priority>") + kPriorities[p - 0x80] + "</Priority>\r\n";
}

// Normally the message becomes a second part with its own head, followed by the closing delimiter.
// With singleLevel the converted body follows the SOAP part directly and no closing delimiter is
// added here; BuildMessage has it converted with the same boundary for that case.
std::string FrameMM7Multipart(const std::string& soap, std::string_view soapContentId, const MIMEConversion& mime,
                              const std::string& boundary, bool singleLevel) {
  std::string m = "--" + boundary + "\r\nContent-Type: text/xml; charset=utf-8\r\n";
  m += "Content-ID: " + std::string(soapContentId) + "\r\n";
  m += "\r\n" + soap + "\r\n";
  if (!singleLevel)
    m += "--" + boundary + "\r\nContent-Type: " + mime.contentType + "\r\nContent-ID: <mms_cid>\r\n" + mime.headers +
         "\r\n";
  m += mime.body + "\r\n";
  if (!singleLevel) m += "--" + boundary + "--\r\n";
  return m;
}

std::optional<std::string> MM7PeerText(std::string_view body, const char* name, size_t max) {
  auto t = GetXMLElementText(name, true, body, max + 1);
  if (!t) return std::nullopt;
  // Entities are decoded first, so that control characters they produce are removed too and the
  // cut counts the final text.
  DecodeXMLEntities(*t);
  return std::string(CutUTF8(core::WithoutControlChars(*t), max));
}

std::string MM7StatusErrorText(bool retry, std::string_view code, const std::optional<std::string>& statusText,
                               const std::optional<std::string>& details) {
  std::string text = retry ? "MM7 Retry Pending" : "FAILED";
  // This piece always fits: with the retry prefix and a 64-byte code the text is 17 + 27 + 64 =
  // 108 bytes. That leaves 392, so a StatusText of more than 378 bytes is dropped.
  AppendPiece(text, " - MM7 returned StatusCode=" + std::string(CutUTF8(code, 64)));
  if (statusText) AppendPiece(text, ";StatusText=\"" + *statusText + "\"");
  if (details) AppendPiece(text, ";Details=\"" + *details + "\"");
  return text;
}

MM7SchemaFlags GetMM7SchemaFlags(std::string_view schema) {
  MM7SchemaFlags f;
  f.escapedIds = EqualNoCase(schema, Schema("REL-5-MM7-1-0")) || EqualNoCase(schema, Schema("REL-5-MM7-1-1"));
  f.timeStamp = EqualNoCase(schema, Schema("REL-5-MM7-1-4")) || EqualNoCase(schema, Schema("REL-6-MM7-1-1"));
  const std::string rel6 = Schema("REL-6-MM7-1-");
  if (StartsNoCase(schema, rel6)) {
    std::string_view rest = schema.substr(rel6.size());
    unsigned long n = 0;
    size_t i = 0;
    // Reads at most nine digits, which keeps n from overflowing. A schema ending in REL-6-MM7-1-10
    // gives 10, above 3; one ending in 1-3 gives no application ids.
    for (; i < rest.size() && i < 9 && rest[i] >= '0' && rest[i] <= '9'; ++i) n = n * 10 + (rest[i] - '0');
    f.applicationIds = i > 0 && n > 3;
  }
  return f;
}

std::string MM7Text(std::string_view text) {
  std::string out = core::WithoutControlChars(text);
  std::erase(out, '\x7F');
  // Escaping comes last, so the text must not be passed through here twice: an ampersand would be
  // escaped again.
  EscapeXMLText(out);
  return out;
}

void WriteMM7Address(std::string& out, std::string_view address, std::string_view attribute,
                     const MM7AddressRules& rules, bool lineEnd) {
  const char* tag;
  std::string text;
  // '@' is tested first, so a mail address keeps anything that looks like a type suffix.
  if (address.find('@') != std::string_view::npos) {
    tag = "RFC2822Address";
    text = std::string(address.substr(0, 1023));
  } else {
    address = CutAtType(address);
    // With shortCodeMax 6, "12345/TYPE=PLMN" becomes ShortCode 12345, while "4912345" is too long
    // and "+12345" begins with '+', so both become Number.
    if (!address.empty() && address.front() != '+' && address.size() <= rules.shortCodeMax) {
      tag = "ShortCode";
    } else {
      tag = "Number";
      // Under escapedIds "+4912345" is written as 4912345. With allowAlpha, an address that is no
      // phone number keeps its '+', since it may be part of the name.
      if (rules.escapedIds && !address.empty() && address.front() == '+' && !(rules.allowAlpha && !IsPhoneNumber(address)))
        address.remove_prefix(1);
    }
    text = std::string(address);
  }
  // The attribute is inserted raw, so it must bring its own leading space and be valid XML
  // already.
  out += std::string("<") + tag + std::string(attribute) + ">" + MM7Text(text) + "</" + tag + ">";
  if (lineEnd) out += "\r\n";
}

std::string MM7ReportSubject(const MM7RequestInput& in) {
  std::string subject = RoutePDUSubject(in.pdu, in.pduSize);
  if (subject.empty()) subject = in.defaultSubject;
  // Embedding follows the fallback, so the original sender is also added to a default subject.
  // Both settings are needed: forcing replaces the sender address, and embedding keeps it visible.
  if (in.settings->ForceSenderAddress && in.settings->EmbedSenderAddress)
    subject = EmbedSenderAddress(in.sender, subject);
  return subject;
}

std::string MM7MessageSender(const MM7RequestInput& in) { return MessageSender(in); }

// Derives the schema flags once, shares them with the address rules, and then lets the message
// type choose between BuildReport and BuildMessage.
MM7Request BuildMM7Request(const MM7RequestInput& in) {
  MM7Request out;
  Doc doc{in, GetMM7SchemaFlags(in.request.MM7Schema), {}, in.request.MM7Schema, {}};
  doc.rules.escapedIds = doc.flags.escapedIds;
  doc.rules.shortCodeMax = in.shortCodeMax;
  doc.rules.allowAlpha = in.allowAlpha;
  if (in.messageType == kMDeliveryInd || in.messageType == kMReadRecInd || in.messageType == kMReadOrigInd) {
    // The kind is set before the drop test, so report() and LogKind() are right for a dropped
    // report too.
    out.kind = in.messageType == kMDeliveryInd ? MM7RequestKind::DeliveryReportReq : MM7RequestKind::ReadReplyReq;
    if (in.settings->DisableDeliveryReport) {
      out.status = MM7Request::Status::DropReport;
      return out;
    }
    BuildReport(doc, out);
    return out;
  }
  BuildMessage(doc, out);
  return out;
}

// Tests run from the strongest evidence down: a missing code with an id, then 3003, success, retry
// and finally refusal. Changing their order changes the outcome of codes that fit several tests.
MM7ReplyOutcome HandleMM7Reply(std::string_view body, const MM7SchemaFlags& flags, std::string_view successCodes,
                               std::string_view retryCodes) {
  MM7ReplyOutcome r;
  std::optional<std::string> id = PeerText(body, "MessageID", kMessageIdMax);
  // Restoring the id can bring back control characters that its escaped form hid, so they are
  // removed a second time.
  if (id && flags.escapedIds) id = core::WithoutControlChars(UnescapeMM7MessageID(*id));
  std::optional<std::string> code = PeerText(body, "StatusCode", 64);
  if (code) {
    // Padding is trimmed because the tests below need exact text: " 1000 " must count as 1000.
    std::string trimmed = *code;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
    code = trimmed;
  }
  if (!code && id) {
    r.kind = MM7ReplyKind::Accepted;
    r.messageId = *id;
    return r;
  }
  // A reply with neither code nor id gets an empty code here, fails every digit test and ends as
  // Refused.
  const std::string c = code.value_or("");
  const bool digits = AllDigits(c);
  // Tested before the configured lists, so listing 3003 as a success or retry code has no effect.
  if (digits && c == "3003") {
    r.kind = MM7ReplyKind::MaxRecipsOne;
    r.errorText = "MM7 - got status code 3003 - multiple recipients not supported";
    return r;
  }
  // A code in both lists counts as accepted, because success is tested before retry.
  if (digits && (c == "1000" || IsInCommaList(successCodes, c))) {
    r.kind = MM7ReplyKind::Accepted;
    r.messageId = id.value_or("");
    return r;
  }
  const bool retry = digits && IsInCommaList(retryCodes, c);
  std::optional<std::string> statusText = PeerText(body, "StatusText", kStatusTextMax);
  // Both outcomes share this path; retry changes only the opening words and the kind.
  r.errorText = MM7StatusErrorText(retry, c, statusText, PeerText(body, "Details", kStatusTextMax));
  r.kind = retry ? MM7ReplyKind::Retry : MM7ReplyKind::Refused;
  r.statusText = statusText.value_or("");
  return r;
}

}  // namespace mmsc
