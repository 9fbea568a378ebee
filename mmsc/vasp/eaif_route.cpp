// eaif_route: the EAIF route's PDUs, head fields and reply reading (see
// the header).
#include "mmsc/vasp/eaif_route.h"

#include <algorithm>
#include <optional>

#include "core/http_message.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/vasp/mm7_client.h"
#include "mmsc/vasp/route_http.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kVersion10 = 0x90;     // MMS-version 1.0
constexpr uint8_t kAddressPresent = 0x80;
constexpr uint8_t kInsertAddress = 0x81;
constexpr uint8_t kYes = 0x80;           // Delivery-report: Yes
constexpr uint8_t kRetrieved = 0x81;     // Status: Retrieved
constexpr uint8_t kShortLengthMax = 30;  // Value-length in one octet
constexpr uint8_t kLengthQuote = 0x1F;   // Value-length as a uintvar follows
// Longest id taken from a reply; the buffer in HeaderValue adds one octet for the NUL.
constexpr size_t kIdMax = 2047;
constexpr const char* kMMSMessageType = "application/vnd.wap.mms-message";

// The fields of the queued message copied whole into the posted one, in
// this order (Read-reply only with read receipts on).
constexpr uint8_t kCopiedFields[] = {core::kMMSFieldMessageClass,   core::kMMSFieldExpiry,
                                     core::kMMSFieldDeliveryTime,   core::kMMSFieldPriority,
                                     core::kMMSFieldDeliveryReport, core::kMMSFieldReadReply};

// Text-string: NULs inside dropped, quoted when it begins with a high octet.
void PutText(Bytes& out, std::string_view text) {
  // Without the 0x7F quote a reader would take a first octet of 0x80 or above for an encoded
  // integer instead of text.
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(0x7F);
  for (char c : text)
    if (c) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

void PutTextField(Bytes& out, uint8_t code, std::string_view text) {
  out.push_back(code);
  PutText(out, text);
}

// From: Value-length, the address-present token and the address; the
// insert-address token alone when there is none.
void PutFrom(Bytes& out, std::string_view sender) {
  out.push_back(core::kMMSFieldFrom);
  if (sender.empty()) {
    out.push_back(1);
    out.push_back(kInsertAddress);
    return;
  }
  Bytes value{kAddressPresent};
  PutText(value, sender);
  if (value.size() <= kShortLengthMax) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(kLengthQuote);
    uint8_t b[8];
    size_t n = 0;
    core::EncodeWSPUintvar(static_cast<uint32_t>(value.size()), b, n);
    out.insert(out.end(), b, b + n);
  }
  out.insert(out.end(), value.begin(), value.end());
}

// The PDU's own size as the limit means that no field is refused for its length. The result starts
// with the field code, so the value begins at index 1.
std::optional<Bytes> QueuedField(const EAIFRequestInput& in, uint8_t code) {
  return core::FindMMSHeaderField(in.pdu, in.pduSize, code, in.pduSize);
}

bool CopyField(Bytes& out, const EAIFRequestInput& in, uint8_t code) {
  auto f = QueuedField(in, code);
  // A code without a value is not copied. On failure out is left untouched, which lets BuildReport
  // put in a status of its own.
  if (!f || f->size() < 2) return false;
  out.insert(out.end(), f->begin(), f->end());
  return true;
}

// MMS encapsulation wants type, transaction id and version first and in this order, so both
// builders call this before they add other fields.
void PutHead(Bytes& out, uint8_t type, std::string_view transactionId) {
  out.push_back(core::kMMSFieldMessageType);
  out.push_back(type);
  PutTextField(out, core::kMMSFieldTransactionId, transactionId);
  out.push_back(core::kMMSFieldVersion);
  out.push_back(kVersion10);
}

// Head fields in order, the to lines within the head's limit.
struct HeadWriter {
  const EAIFRequestInput& in;
  EAIFRequest& out;
  void Line(std::string_view name, std::string_view value) {
    // Control characters are taken out of the value so that it cannot begin another header line.
    out.headFields.append(name).append(": ").append(core::WithoutControlChars(value)).append("\r\n");
  }
  void NokiaFields(const char* type, std::string_view from) {
    Line("x-nokia-mmsc-version", "2.0");
    Line("x-nokia-mmsc-message-type", type);
    if (!from.empty()) Line("x-nokia-mmsc-from", from);
    Line("x-nokia-mmsc-message-id", in.messageId);
    // The to lines come last, because the limit test needs the size of the other fields written so
    // far.
    for (const std::string& r : in.recipients) {
      std::string line = "x-nokia-mmsc-to: " + core::WithoutControlChars(EAIFRecipientForm(r)) + "\r\n";
      // The first line that would pass the limit ends the list, even if a shorter one follows.
      // toLines then holds how many recipients the head names; for a message the To fields in the
      // PDU still carry the full list.
      if (in.headStartLength + out.headFields.size() + line.size() + 1 > kEAIFHeadMax) break;
      out.headFields += line;
      ++out.toLines;
    }
  }
};

// Hands the same message to the MM7 helpers, so that sender and subject are chosen by their rules
// and not by a second set here.
MM7RequestInput SharedInput(const EAIFRequestInput& in) {
  MM7RequestInput m;
  m.settings = in.settings;
  m.request = in.request;
  m.pdu = in.pdu;
  m.pduSize = in.pduSize;
  m.sender = in.sender;
  m.defaultSubject = in.defaultSubject;
  return m;
}

void BuildMessage(const EAIFRequestInput& in, EAIFRequest& out) {
  auto contentType = QueuedField(in, core::kMMSFieldContentType);
  auto bodyOffset = core::FindMMSBodyOffset(in.pdu, in.pduSize);
  // Tested before anything is written, so with InvalidMessage the PDU and the head fields are
  // still empty.
  if (!contentType || !bodyOffset || *bodyOffset > in.pduSize) {
    out.status = EAIFRequest::Status::InvalidMessage;
    return;
  }
  const MM7RequestInput shared = SharedInput(in);
  const std::string sender = MM7MessageSender(shared);
  out.subject = MM7ReportSubject(shared);

  Bytes& p = out.pdu;
  size_t recipientBytes = 0;
  // The 12 covers what each To field adds to the address: the field code, the ten characters of
  // /TYPE=PLMN and the NUL. This only sizes the reserve; a longer result still grows the vector.
  for (const std::string& r : in.recipients) recipientBytes += r.size() + 12;
  p.reserve(in.pduSize + sender.size() + recipientBytes + 64);
  PutHead(p, core::kMMSSendReq, in.transactionId);
  PutFrom(p, sender);
  for (const std::string& r : in.recipients) PutTextField(p, core::kMMSFieldTo, EAIFRecipientForm(r));
  CopyField(p, in, core::kMMSFieldSubject);
  for (uint8_t code : kCopiedFields) {
    if (code == core::kMMSFieldReadReply && !in.enableReadReceipt) continue;
    CopyField(p, in, code);
  }
  // The size test comes first because index 1 exists only when the field has a value.
  if (auto f = QueuedField(in, core::kMMSFieldDeliveryReport); f && f->size() >= 2 && (*f)[1] == kYes)
    out.deliveryReportRequested = true;
  // Content-Type has to be the last header field, as the receiver takes the octets behind it as
  // the body. The queued body follows unchanged.
  p.insert(p.end(), contentType->begin(), contentType->end());
  p.insert(p.end(), in.pdu + *bodyOffset, in.pdu + in.pduSize);

  HeadWriter head{in, out};
  // The length can be written only now that the PDU is complete; anything added to p later would
  // make it wrong.
  head.Line("Content-Length", std::to_string(p.size()));
  head.Line("Content-Type", kMMSMessageType);
  if (in.request.ReverseCharging) head.Line("x-nokia-mmsc-charged-party", "Recipient");
  // Without mm7DeliverReq the head names neither sender nor recipients, and they are found in the
  // PDU alone.
  if (in.request.mm7DeliverReq) head.NokiaFields("MultiMediaMessage", sender);
}

// Here in.sender fills the To field of the PDU and the from line of the head, while the recipients
// appear in the head's to lines only.
void BuildReport(const EAIFRequestInput& in, EAIFRequest& out) {
  Bytes& p = out.pdu;
  p.reserve(in.messageId.size() + in.sender.size() + 64);
  PutHead(p, core::kMMSDeliveryInd, in.transactionId);
  PutTextField(p, core::kMMSFieldMessageId, in.messageId);
  PutTextField(p, core::kMMSFieldTo, in.sender);
  CopyField(p, in, core::kMMSFieldDate);
  // A queued PDU without a usable status is reported as Retrieved, so the report has a status
  // either way. A missing date is simply left out.
  if (!CopyField(p, in, core::kMMSFieldStatus)) {
    p.push_back(core::kMMSFieldStatus);
    p.push_back(kRetrieved);
  }
  HeadWriter head{in, out};
  head.Line("Content-Length", std::to_string(p.size()));
  head.Line("Content-Type", kMMSMessageType);
  head.NokiaFields("DeliveryReport", in.sender);
}

// A reply header's value (control characters end it), at most 2047 bytes;
// present tells whether the header was there at all.
std::string HeaderValue(const std::string& head, const char* name, bool* present = nullptr) {
  char value[kIdMax + 1];
  int found = core::GetHeaderValue(head.c_str(), name, value, sizeof value);
  if (present) *present = found != 0;
  return value;
}

}  // namespace

// Empty addresses, and those with '@' or a suffix already, come back unchanged; 123 becomes
// 123/TYPE=PLMN.
std::string EAIFRecipientForm(std::string_view address) {
  std::string out(address);
  if (!out.empty() && out.find('@') == std::string::npos && SuffixPosNoCase(out) == std::string::npos)
    out += "/TYPE=PLMN";
  return out;
}

// The caller has to look at status before using the result: BuildMessage may set InvalidMessage,
// while BuildReport leaves the initial value.
EAIFRequest BuildEAIFRequest(const EAIFRequestInput& in) {
  EAIFRequest out;
  if (in.report)
    BuildReport(in, out);
  else
    BuildMessage(in, out);
  return out;
}

// The HTTP result is judged first, then Content-Type decides where the message id is looked for:
// in the PDU of an MMS reply, otherwise in the head. A missing id refuses the reply only when a
// message was answered with some other content type.
EAIFReplyOutcome HandleEAIFReply(std::string_view reply, bool report) {
  EAIFReplyOutcome o;
  RouteHTTPReplyRules rules = JudgeRouteHTTPReply(reply);
  if (!rules.success) {
    o.kind = EAIFReplyKind::Refused;
    o.errorText = "FAILED -- EAIF - Message rejected by MMSC, Error=" + rules.statusLine;
    o.notes.push_back(o.errorText);
    return o;
  }
  o.notes.push_back("EAIF - got http ok response");
  // Header values come from the complete header block only.
  std::string head(reply.substr(0, reply.find('\0')));
  // The head was cut at the first NUL since it is searched as a C string. The offset is then
  // applied to the whole reply, whose binary body may hold NULs.
  size_t headEnd = core::GetHeaderEndOffset(head.c_str());
  head.resize(headEnd);
  // The min keeps substr from throwing when the offset lies past the end of the reply.
  std::string_view body = reply.substr(std::min(headEnd, reply.size()));

  bool hasType = false;
  const std::string type = HeaderValue(head, "Content-Type:", &hasType);
  bool hasId = false;
  const std::string headerId = core::WithoutControlChars(HeaderValue(head, "X-Nokia-MMSC-Message-Id:", &hasId));
  o.kind = EAIFReplyKind::Accepted;
  // Case and parameters do not matter: the MMS type followed by "; charset=utf-8" still counts as
  // an MMS reply.
  if (hasType && !core::EqualNoCase(std::string_view(type).substr(0, type.find(';')), kMMSMessageType)) {
    o.messageId = headerId;
    // A delivery report can do without an id, so it stays accepted here with an empty one.
    if (o.messageId.empty() && !report) {
      o.kind = EAIFReplyKind::Refused;
      o.errorText = "FAILED -- EAIF - invalid content type in response or no message-id";
      o.notes.push_back(o.errorText);
    }
    return o;
  }
  if (hasType) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    // Missing fields are only noted from here on; the kind set above stays Accepted.
    if (!core::FindMMSHeaderField(p, body.size(), core::kMMSFieldMessageType, 16))
      o.notes.push_back("EAIF - no message type");
    if (!core::FindMMSHeaderField(p, body.size(), core::kMMSFieldTransactionId, body.size()))
      o.notes.push_back("EAIF - no transaction id");
    auto id = core::FindMMSHeaderField(p, body.size(), core::kMMSFieldMessageId, body.size());
    // The first value octet must be plain text. Copying from index 1 skips the field code, and the
    // cut at the first NUL removes the terminator.
    if (id && id->size() >= 2 && (*id)[1] >= 0x20 && (*id)[1] < 0x80) {
      std::string text(id->begin() + 1, id->end());
      text.resize(std::min(text.find('\0'), kIdMax));
      o.messageId = core::WithoutControlChars(text);
    }
    if (o.messageId.empty()) o.notes.push_back("EAIF - no message id in response");
    return o;
  }
  o.messageId = headerId;
  if (o.messageId.empty()) {
    bool version = false;
    // This header changes only the wording of the note, not the outcome.
    HeaderValue(head, "X-Nokia-MMSC-Version:", &version);
    o.notes.push_back(version ? "EAIF - no message id in response (warning only)"
                              : "EAIF - no message id in response (warning)");
  }
  return o;
}

}  // namespace mmsc
