// mm7_client: the 3GPP MM7 requests an outbound route sends (SubmitReq or
// DeliverReq with the message attached; DeliveryReportReq and ReadReplyReq
// as plain SOAP) and the reading of the peer's reply.
//
// Contract:
//  - GetMM7SchemaFlags: from [VASP] MM7Schema, compared without case:
//    escapedIds for the REL-5-MM7-1-0 and -1-1 namespaces, timeStamp for
//    REL-5-MM7-1-4 and REL-6-MM7-1-1, applicationIds for the REL-6-MM7-1-
//    prefix followed by a number above 3.
//  - WriteMM7Address appends one address element and, with lineEnd, CR LF:
//    RFC2822Address for an address holding '@', else (cut at "/TYPE=")
//    ShortCode when it does not begin '+' and is at most shortCodeMax
//    long, else Number (under escapedIds without a leading '+', unless
//    allowAlpha and the address is no phone number). attribute goes into
//    the start tag (" displayOnly=\"true\"" or nothing).
//  - Every outside text put into a document is XML-escaped, with its
//    control characters removed; [AdditionalSettings] entries
//    whose names are no XML names are left out with a debug line.
//  - BuildMM7Request builds the whole request of one batch (head fields
//    and body) from plain inputs: no files, no sockets, no clock (the
//    caller gives the transaction id, boundary and UTC time). A message
//    PDU without Content-Type is refused ("Invalid Message Format"); a
//    message that cannot be converted to MIME is a decoding failure.
//  - HandleMM7Reply reads a 2xx reply body: the StatusCode decides before
//    the MessageID. A code of digits only: 3003 asks for MaxRecips=1 (a
//    temporary failure), 1000 or one of SuccessStatusCodes is accepted
//    (with the MessageID when there is one), one of RetryStatusCodes is a
//    temporary failure, any other is refused; a StatusCode holding
//    anything but digits is refused. Without a StatusCode a reply with a
//    MessageID is accepted, one with neither is refused. The MessageID is
//    entity-decoded, cut to 2047 bytes, restored under escapedIds and
//    loses control characters; peer texts (StatusText 1023, Details) lose
//    control characters before they reach the error text (each piece added
//    within 500 characters).
//  - The pieces the older MM7 dialects share with these requests:
//    AppendMM7MessageClass and AppendMM7Priority (the SubmitReq
//    elements), FrameMM7Multipart (the SOAP part and the message as one
//    multipart/related body), MM7PeerText (an element's text from a peer,
//    cleaned and cut) and MM7StatusErrorText (the error text of a refused
//    or retried status).
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/vasp/route_batch_input.h"

namespace mmsc {

inline constexpr const char* kMM7SchemaBase = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";
inline constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXMLSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kXMLSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

struct MM7SchemaFlags {
  bool escapedIds = false;
  bool timeStamp = false;
  bool applicationIds = false;
};
MM7SchemaFlags GetMM7SchemaFlags(std::string_view schema);

struct MM7AddressRules {
  bool escapedIds = false;
  size_t shortCodeMax = 6;
  bool allowAlpha = false;
};
void WriteMM7Address(std::string& out, std::string_view address, std::string_view attribute,
                     const MM7AddressRules& rules, bool lineEnd = true);

// XML-escaped text for a document: control characters removed, then
// EscapeXMLText.
std::string MM7Text(std::string_view text);

struct MM7RequestInput : RouteBatchInput {
  std::vector<std::pair<std::string, std::string>> additional;  // [AdditionalSettings]
  size_t shortCodeMax = 6;                    // [MMSC] ShortCodeMaxLength
  bool allowAlpha = false;                    // [KORVEL] AllowAlphaRecip
  std::string transactionId;                  // "%08X%08X"
  std::string boundary;                       // "---mime-boundary-%08X.%08X"
  struct tm utc {};                           // now, for the reports
};

void AppendMM7MessageClass(std::string& out, const MM7RequestInput& in);
void AppendMM7Priority(std::string& out, const MM7RequestInput& in);
std::string FrameMM7Multipart(const std::string& soap, std::string_view soapContentId, const MIMEConversion& mime,
                              const std::string& boundary, bool singleLevel);
std::optional<std::string> MM7PeerText(std::string_view body, const char* name, size_t max);
std::string MM7StatusErrorText(bool retry, std::string_view code, const std::optional<std::string>& statusText,
                               const std::optional<std::string>& details);

enum class MM7RequestKind { SubmitReq, DeliverReq, DeliveryReportReq, ReadReplyReq };

struct MM7Request {
  enum class Status { Ready, InvalidMessage, DecodeError, DropReport } status = Status::Ready;
  MM7RequestKind kind = MM7RequestKind::SubmitReq;
  std::string headFields;  // SOAPAction, Content-Length, Content-Type
  std::string body;
  std::string subject;                   // for the reports the thread writes
  std::string applicId, replyApplicId;   // at most 99 characters each
  bool deliveryReportRequested = false;
  bool report() const { return kind == MM7RequestKind::DeliveryReportReq || kind == MM7RequestKind::ReadReplyReq; }
  const char* LogKind() const {
    return kind == MM7RequestKind::DeliveryReportReq ? "MMSOUT-DeliveryReport"
           : kind == MM7RequestKind::ReadReplyReq    ? "MMSOUT-ReadReport"
                                                     : "MMSOUT";
  }
};

MM7Request BuildMM7Request(const MM7RequestInput& input);

// PDU header fields as the route requests read them: a one-octet token's
// value (0 when absent); a field whose value begins 0x20-0x7F as text up
// to its NUL (nothing otherwise); the Subject as UTF-8 (an
// Encoded-string-value converted from its charset), at most 149 bytes,
// never cut inside a character (empty when absent or one byte long).
uint8_t RoutePDUToken(const uint8_t* pdu, size_t size, uint8_t code);
std::optional<std::string> RoutePDUText(const uint8_t* pdu, size_t size, uint8_t code);
std::string RoutePDUSubject(const uint8_t* pdu, size_t size);

// Shared with the other HTTP routes: the subject text the reports of a
// message carry (the PDU's Subject as UTF-8 within 149 bytes, else
// defaultSubject; the sender embedded under ForceSenderAddress and
// EmbedSenderAddress), and the sender a message request names (the
// record's, or [VASP] SenderAddress under ForceSenderAddress or when the
// record has none, "/TYPE=PLMN" added to a bare number; none for "VASP:").
// They read settings, request, pdu, pduSize, sender and defaultSubject.
std::string MM7ReportSubject(const MM7RequestInput& input);
std::string MM7MessageSender(const MM7RequestInput& input);

enum class MM7ReplyKind { Accepted, MaxRecipsOne, Retry, Refused };
struct MM7ReplyOutcome {
  MM7ReplyKind kind = MM7ReplyKind::Refused;
  std::string messageId;   // Accepted: the peer's id, restored (may be empty)
  std::string statusText;  // Refused: the reply's StatusText
  std::string errorText;   // Retry, Refused
};
MM7ReplyOutcome HandleMM7Reply(std::string_view body, const MM7SchemaFlags& flags, std::string_view successCodes,
                               std::string_view retryCodes);

}  // namespace mmsc
