// mm1_route: the MM1 route's m-send-req and the reading of its reply.
#include "mmsc/vasp/mm1_route.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/http_message.h"
#include "core/mms_encode.h"
#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/core/vasp_route_message.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/vasp/mm7_client.h"

namespace mmsc {

namespace {

// The one response status octet JudgeMM1Reply takes as success; a status field with another value,
// or with no value octet, refuses the message.
constexpr uint8_t kResponseOk = 0x80;
constexpr uint8_t kDeliveryReportYes = 0x80;
constexpr size_t kApplicIdMax = 99;
constexpr size_t kPeerTextMax = 2047;
constexpr const char* kMMSMessageType = "application/vnd.wap.mms-message";

// Copied whole when present, with the first version that carries them.
struct CopiedField {
  uint8_t code;
  uint8_t fromVersion;
};
// BuildRouteMMSPDU walks this table from top to bottom, so a row's place is also its field's place
// in the PDU. The second number is compared with the byte from MM1VersionByte: a row with 0x92 is
// skipped on a 1.0 or 1.1 route (0x90, 0x91) and copied on 1.2 and 1.3.
constexpr CopiedField kCopiedFields[] = {
    {0x8A, 0x90},
    {0x88, 0x90},
    {0x87, 0x90},
    {0x8F, 0x90},
    {0x94, 0x90},
    {core::kMMSFieldDeliveryReport, 0x90},
    {core::kMMSFieldReadReply, 0x90},  // only with EnableReadReceipt
    {0xA2, 0x92},
    {0xA3, 0x92},
    {0xA4, 0x92},  // store, MM-state, MM-flags
    {0x9C, 0x91},
    {0x9D, 0x91},
    {0x9F, 0x91},
    {0x9E, 0x91},  // reply charging
    {core::kMMSFieldApplicId, 0x93},
    {core::kMMSFieldReplyApplicId, 0x93},
    {0xB9, 0x93},
    {0xBA, 0x93},
    {0xBB, 0x93},
    {0xBC, 0x93},
};

bool HasTypeOrAt(std::string_view address) {
  return address.find('@') != std::string_view::npos || SuffixPosNoCase(address) != std::string_view::npos;
}

// "12345" becomes "12345/TYPE=PLMN", while "a@b" stays as it is. An empty address stays empty on
// purpose: for From, the empty value is what selects the insert-address token.
std::string WithPLMN(std::string address) {
  if (!address.empty() && !HasTypeOrAt(address)) address += "/TYPE=PLMN";
  return address;
}

// Where the queued PDU's Content-Type field starts (the last header
// field); size when it has none.
size_t ContentTypeOffset(const uint8_t* pdu, size_t size) {
  // Returning size when the field is missing lets the caller test both cases with one comparison,
  // typeAt >= pduSize.
  auto span = core::FindMMSHeaderFieldSpan(pdu, size, core::kMMSFieldContentType);
  return span ? span->offset : size;
}

// Callers treat an empty result as "header absent". A value longer than the buffer is cut to 2047
// bytes, and name must include its colon.
std::string HeaderValue(const std::string& head, const char* name) {
  char value[kPeerTextMax + 1] = "";
  core::GetHeaderValue(head.c_str(), name, value, sizeof value);
  return core::WithoutControlChars(value);
}

}  // namespace

// The match is exact, so "1.2 " with a trailing blank gives 0x90. The bytes rise with the version,
// which the comparison with CopiedField::fromVersion relies on.
uint8_t MM1VersionByte(std::string_view v) {
  if (v == "1.1") return 0x91;
  if (v == "1.2") return 0x92;
  if (v == "1.3") return 0x93;
  return 0x90;
}

MM1PDU BuildRouteMMSPDU(const MM1PDUInput& in) {
  MM1PDU out;
  const VASPRouteSettings& s = *in.settings;
  size_t typeAt = ContentTypeOffset(in.pdu, in.pduSize);
  // An empty queued PDU ends here too, as no offset is below zero. The result then has valid false
  // and empty texts, so callers must test valid before using pdu.
  if (typeAt >= in.pduSize) return out;
  out.valid = true;
  const uint8_t version = MM1VersionByte(in.mmsVersion);
  std::vector<uint8_t>& p = out.pdu;
  p.reserve(in.pduSize + 512);

  core::AppendMMSField(p, core::kMMSFieldMessageType, "m-send-req");
  char tid[16];
  std::snprintf(tid, sizeof tid, "%08X", in.transactionId);
  core::AppendMMSField(p, core::kMMSFieldTransactionId, tid);
  char versionText[8];
  // The low four bits are the minor version: 0x92 gives "1.2" and the fallback 0x90 gives "1.0".
  // The version announced therefore agrees with the one that selects the copied fields.
  std::snprintf(versionText, sizeof versionText, "1.%u", static_cast<unsigned>(version & 0x0F));
  core::AppendMMSField(p, core::kMMSFieldVersion, versionText);

  std::string sender = core::WithoutControlChars(in.sender);
  // The record's sender goes out as queued; only the configured SenderAddress gets the
  // "/TYPE=PLMN" suffix.
  if (s.ForceSenderAddress || sender.empty()) sender = WithPLMN(core::WithoutControlChars(in.senderAddress));
  // An empty value is the table's insert-address token.
  core::AppendMMSField(p, core::kMMSFieldFrom, s.EmbedSenderAddress ? std::string() : sender);

  for (const RouteRecipient& r : in.recipients) {
    // Bcc is the starting value, so a role other than To or Cc ends up there, and ForceBCC works
    // by skipping both overrides.
    uint8_t code = core::kMMSFieldBcc;
    if (!s.ForceBCC && r.field == RouteRecipientField::To) code = core::kMMSFieldTo;
    if (!s.ForceBCC && r.field == RouteRecipientField::Cc) code = core::kMMSFieldCc;
    core::AppendMMSField(p, code, WithPLMN(core::WithoutControlChars(r.address)));
  }

  out.subject = RoutePDUSubject(in.pdu, in.pduSize);
  if (out.subject.empty()) out.subject = in.defaultSubject;
  // The embedding takes in.sender uncleaned, so control characters must be removed after this
  // step, not before. It also follows the default subject, so a message without a subject still
  // carries its sender. With EmbedSenderAddress alone the subject is left as it is.
  if (s.ForceSenderAddress && s.EmbedSenderAddress) out.subject = EmbedSenderAddress(in.sender, out.subject);
  out.subject = core::WithoutControlChars(out.subject);
  core::AppendMMSField(p, core::kMMSFieldSubject, out.subject);

  out.applicId =
      std::string(CutUTF8(RoutePDUText(in.pdu, in.pduSize, core::kMMSFieldApplicId).value_or(""), kApplicIdMax));
  out.replyApplicId =
      std::string(CutUTF8(RoutePDUText(in.pdu, in.pduSize, core::kMMSFieldReplyApplicId).value_or(""), kApplicIdMax));
  // Searching a copy that ends where Content-Type starts keeps bytes of the content type or the
  // body from being taken for one of the table's fields.
  const std::vector<uint8_t> header(in.pdu, in.pdu + typeAt);
  for (const CopiedField& c : kCopiedFields) {
    if (version < c.fromVersion || (c.code == core::kMMSFieldReadReply && !in.enableReadReceipt)) continue;
    auto field = FindMMSHeaderField(header.data(), header.size(), c.code, header.size());
    if (!field) continue;
    // Octet 0 of a copied field is its code and octet 1 its value; the size test covers a field
    // that consists of the code alone.
    if (c.code == core::kMMSFieldDeliveryReport && field->size() > 1 && (*field)[1] == kDeliveryReportYes)
      out.deliveryReportRequested = true;
    p.insert(p.end(), field->begin(), field->end());
  }
  // The Content-Type field and the body, as queued.
  p.insert(p.end(), in.pdu + typeAt, in.pdu + in.pduSize);
  return out;
}

// The Content-Type decides the path: another type needs the id header, the MMS type has its body
// read, and a missing type depends on throughGateway. Accepted with an empty remoteMessageId is a
// normal result.
MM1ReplyJudgement JudgeMM1Reply(std::string_view reply, size_t headerLength, bool throughGateway) {
  MM1ReplyJudgement j;
  // Without this clamp the body size computed below, reply.size() - headerLength, would wrap
  // around for a length beyond the reply.
  headerLength = std::min(headerLength, reply.size());
  std::string head(reply.substr(0, headerLength));
  // Header lookups work on C strings, so the text ends at the first NUL. The body is located from
  // the reply itself and is not affected.
  head = head.substr(0, head.find('\0'));
  // GetHeaderValue looks only into a complete header block.
  if (core::GetHeaderEndOffset(head.c_str()) == 0) head += "\r\n\r\n";
  const std::string contentType = HeaderValue(head, "Content-Type:");
  const std::string nokiaId = HeaderValue(head, "X-Nokia-MMSC-Message-Id:");
  auto refuse = [&j](const char* text) {
    j.accepted = false;
    j.errorText = text;
    j.notes.push_back(text);
  };

  if (!contentType.empty()) {
    std::string_view type = contentType;
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    const size_t n = std::char_traits<char>::length(kMMSMessageType);
    // Only the beginning is compared, without case, so a type followed by parameters still counts
    // as the MMS type.
    if (!(type.size() >= n && strncasecmp(type.data(), kMMSMessageType, n) == 0)) {
      if (nokiaId.empty()) {
        refuse("MM1 - invalid content type in response or no message-id");
      } else {
        j.accepted = true;
        j.remoteMessageId = nokiaId;
      }
      return j;
    }
    // An m-send-conf.
    const uint8_t* body = reinterpret_cast<const uint8_t*>(reply.data()) + headerLength;
    const size_t size = reply.size() - headerLength;
    if (!FindMMSHeaderField(body, size, core::kMMSFieldMessageType, size)) j.notes.push_back("MM1 - no message type");
    if (!FindMMSHeaderField(body, size, core::kMMSFieldTransactionId, size))
      j.notes.push_back("MM1 - no transaction id");
    auto id = FindMMSHeaderField(body, size, core::kMMSFieldMessageId, size);
    // A first value octet from 0x20 to 0x7F marks plain text: 0x41 ("A") is taken as an id, 0x80
    // is not. A usable id accepts the message before the response status is looked at.
    if (id && id->size() > 1 && (*id)[1] >= 0x20 && (*id)[1] < 0x80) {
      std::string text(id->begin() + 1, id->end());
      text = text.substr(0, text.find('\0'));
      j.accepted = true;
      j.remoteMessageId = core::WithoutControlChars(text.substr(0, kPeerTextMax));
      return j;
    }
    j.notes.push_back("MM1 - no message id in response");
    auto status = FindMMSHeaderField(body, size, core::kMMSFieldResponseStatus, size);
    // A missing status field is no refusal: a body with neither id nor status is accepted with an
    // empty id.
    if (status && (status->size() < 2 || (*status)[1] != kResponseOk)) {
      refuse("MM1 - MMS Response Status indicates error");
      return j;
    }
    j.accepted = true;
    return j;
  }

  // Here the id header does not help: through a gateway a reply without a content type is refused
  // even when it names an id.
  if (throughGateway) {
    refuse("MM1 - missing content type in response");
    return j;
  }
  // A direct post: the peer's id header alone is an acceptance; a peer
  // that names its version is taken at its word without one.
  if (!nokiaId.empty()) {
    j.accepted = true;
    j.remoteMessageId = nokiaId;
    return j;
  }
  if (!HeaderValue(head, "X-Nokia-MMSC-Version:").empty()) {
    j.notes.push_back("MM1 - no message id in response (warning only)");
    j.accepted = true;
    return j;
  }
  refuse("MM1 - missing content type in response");
  return j;
}

}  // namespace mmsc
