// mm7_pdu: m-send-req, m-delivery-ind and m-read-rec-ind of the MM7 server
// (see the header).
#include "mmsc/vasp/mm7_pdu.h"

#include <strings.h>

#include <optional>

#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

using Bytes = std::vector<uint8_t>;

// Builds three binary MMS PDUs by appending octets to one growing byte vector, each header as a
// field code followed by its value. The small helpers write single header forms (text, date, From,
// application ids), and the three Build functions call them in a fixed order beginning with
// message type. Named values go through the shared field table, so a name it lacks yields no
// octet. Content type closes the headers of the send request because the body follows it directly.
// No state is kept between calls.
constexpr uint8_t kReadRecInd = 0x87;
constexpr uint8_t kVersion10 = 0x90;
constexpr uint8_t kVersion12 = 0x92;
constexpr uint8_t kVersion13 = 0x93;
constexpr uint8_t kMultipartMixed = 0xA3;
constexpr uint8_t kYes = 0x80;
constexpr uint8_t kNo = 0x81;
constexpr uint8_t kStatusOther = 0x84;  // Indeterminate

// A first byte from 0x80 up would be read as a token or short integer, so 0x7F is put before it:
// the UTF-8 text C3 A9 goes out as 7F C3 A9 00. Zero bytes inside the text are skipped because the
// first zero ends the field for a reader.
void Text(Bytes& out, std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) out.push_back(0x7F);
  for (char c : text)
    if (c) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

void Field(Bytes& out, uint8_t code, std::string_view text) {
  out.push_back(code);
  Text(out, text);
}

// Seven bits go into each octet, so a 32-bit value needs at most five and the buffer of eight has
// room: 200 becomes 81 48.
void Uintvar(Bytes& out, uint32_t v) {
  uint8_t b[8];
  size_t n = 0;
  core::EncodeWSPUintvar(v, b, n);
  out.insert(out.end(), b, b + n);
}

void Date(Bytes& out) {
  time_t now = WallClockSeconds();
  // Without a usable clock the Date field is left out whole; the field code may only be written
  // once a value is sure to follow.
  if (now <= 0) return;
  uint8_t b[8];
  size_t n = 0;
  core::EncodeWSPLongInteger(static_cast<uint32_t>(now), b, n);
  out.push_back(core::kMMSFieldDate);
  out.insert(out.end(), b, b + n);
}

// From: Value-length, 0x80 and the address; 0x81 alone without one.
void From(Bytes& out, const std::string& sender) {
  out.push_back(core::kMMSFieldFrom);
  if (sender.empty()) {
    out.push_back(1);
    out.push_back(0x81);
    return;
  }
  std::string address = MM7PDUAddress(sender);
  // The length counts the 0x80 octet, the address and its closing NUL. "+4712345" becomes
  // "+4712345/TYPE=PLMN", 18 characters, so the length octet is 20.
  size_t length = address.size() + 2;
  // Values up to 30 are lengths in themselves; 31 (0x1F) announces that a uintvar length follows,
  // so a length of 31 must already take the long form.
  if (length <= 30) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(0x1F);
    Uintvar(out, static_cast<uint32_t>(length));
  }
  out.push_back(0x80);
  Text(out, address);
}

// The value octet the field table gives a name, if any.
std::optional<uint8_t> TokenByName(uint8_t code, std::string_view name) {
  const core::MMSFieldInfo* info = core::FindMMSFieldInfo(code);
  if (!info || name.empty()) return std::nullopt;
  for (size_t i = 0; i < info->valueCount; ++i)
    if (core::EqualNoCase(info->values[i].name, name)) return info->values[i].value;
  return std::nullopt;
}

void ApplicIds(Bytes& out, const MM7ApplicIds& ids) {
  if (!ids.applicID.empty()) Field(out, core::kMMSFieldApplicId, ids.applicID);
  if (!ids.replyApplicID.empty()) Field(out, core::kMMSFieldReplyApplicId, ids.replyApplicID);
  if (!ids.auxApplicInfo.empty()) Field(out, core::kMMSFieldAuxApplicInfo, ids.auxApplicInfo);
}

void Head(Bytes& out, uint8_t type) {
  out.push_back(core::kMMSFieldMessageType);
  out.push_back(type);
}

}  // namespace

std::string MM7PDUAddress(const std::string& address) {
  // An '@' marks a mail address and an existing "/TYPE=" a complete one; both are returned
  // unchanged, so applying this function twice does no harm.
  if (address.find('@') != std::string::npos) return address;
  for (size_t i = 0; i + 6 <= address.size(); ++i)
    if (strncasecmp(address.c_str() + i, "/TYPE=", 6) == 0) return address;
  return address + "/TYPE=PLMN";
}

std::vector<uint8_t> BuildMM7SendReq(const MM7SendFields& f, const std::vector<std::string>& recipients,
                                     const WSPEntity& content) {
  Bytes out;
  out.reserve(content.body.size() + content.headers.size() + 512 + recipients.size() * 32);
  Head(out, core::kMMSSendReq);
  Field(out, core::kMMSFieldTransactionId, f.transactionId);
  out.push_back(core::kMMSFieldVersion);
  out.push_back(f.ids.Any() ? kVersion13 : kVersion10);
  Field(out, core::kMMSFieldMessageId, f.messageId);
  Date(out);
  From(out, f.sender);
  if (recipients.size() < 10) {
    for (const std::string& r : recipients) {
      // Entries with another prefix, such as "BCC: ", match neither test and stay out of the PDU,
      // so the other recipients do not see them. The size test keeps out an entry that is only a
      // prefix.
      if (r.size() > 4 && strncasecmp(r.c_str(), "TO: ", 4) == 0)
        Field(out, core::kMMSFieldTo, r.substr(4));
      else if (r.size() > 4 && strncasecmp(r.c_str(), "CC: ", 4) == 0)
        Field(out, core::kMMSFieldCc, r.substr(4));
    }
  }
  if (!f.subject.empty()) {
    out.push_back(core::kMMSFieldSubject);
    std::string encoded = ConvertRFC2047ToMMSEncodedString(f.subject);
    // A leading octet below 0x20 is a value length, so the string is already in its charset form.
    // It is copied as it is, since Text would drop zero octets from it and add another terminator.
    if (!encoded.empty() && static_cast<unsigned char>(encoded[0]) < 0x20) {
      out.insert(out.end(), encoded.begin(), encoded.end());  // Encoded-string-value with its charset
    } else {
      Text(out, encoded);
    }
  }
  // Only this spelling is mapped; other class names go to the table as received.
  std::string cls = core::EqualNoCase(f.messageClass, "Advertizement") ? "Advertisement" : f.messageClass;
  if (auto v = TokenByName(core::kMMSFieldMessageClass, cls)) {
    out.push_back(core::kMMSFieldMessageClass);
    out.push_back(*v);
  }
  if (auto v = TokenByName(core::kMMSFieldPriority, f.priority)) {
    out.push_back(core::kMMSFieldPriority);
    out.push_back(*v);
  }
  if (!f.deliveryReport.empty()) {
    out.push_back(core::kMMSFieldDeliveryReport);
    out.push_back(ini::IsYesText(f.deliveryReport.c_str()) ? kYes : kNo);
  }
  if (!f.readReply.empty() && f.readReportAllowed) {
    out.push_back(core::kMMSFieldReadReply);
    out.push_back(ini::IsYesText(f.readReply.c_str()) ? kYes : kNo);
  }
  ApplicIds(out, f.ids);
  out.push_back(core::kMMSFieldContentType);
  if (content.multipart) {
    out.insert(out.end(), content.contentType.begin(), content.contentType.end());
    out.insert(out.end(), content.body.begin(), content.body.end());
    return out;
  }
  // A single entity is wrapped as a multipart with one entry: the count 1, the length of the
  // part's content type plus headers, the length of its data, then those bytes. With no content
  // type, one octet 0x80 takes its place, so 12 octets of headers give a length of 13.
  out.push_back(kMultipartMixed);
  out.push_back(0x01);
  size_t typeLength = content.contentType.empty() ? 1 : content.contentType.size();
  Uintvar(out, static_cast<uint32_t>(typeLength + content.headers.size()));
  Uintvar(out, static_cast<uint32_t>(content.body.size()));
  if (content.contentType.empty()) out.push_back(0x80);
  else out.insert(out.end(), content.contentType.begin(), content.contentType.end());
  out.insert(out.end(), content.headers.begin(), content.headers.end());
  out.insert(out.end(), content.body.begin(), content.body.end());
  return out;
}

std::vector<uint8_t> BuildMM7DeliveryInd(const MM7ReportFields& f) {
  Bytes out;
  Head(out, core::kMMSDeliveryInd);
  out.push_back(core::kMMSFieldVersion);
  out.push_back(!f.pap && f.ids.Any() ? kVersion13 : kVersion10);
  Field(out, core::kMMSFieldMessageId, f.messageId);
  Field(out, core::kMMSFieldTo, MM7PDUAddress(f.recipient));
  Date(out);
  uint8_t status = kStatusOther;
  if (f.status.empty()) {
    status = 0x81;
  } else if (auto v = TokenByName(core::kMMSFieldStatus, f.status); v && *v <= 0x82) {
    status = *v;
  }
  out.push_back(core::kMMSFieldStatus);
  out.push_back(status);
  if (!f.pap) ApplicIds(out, f.ids);
  return out;
}

std::vector<uint8_t> BuildMM7ReadRecInd(const MM7ReportFields& f) {
  Bytes out;
  Head(out, kReadRecInd);
  out.push_back(core::kMMSFieldVersion);
  out.push_back(f.ids.Any() ? kVersion13 : kVersion12);
  Field(out, core::kMMSFieldMessageId, f.messageId);
  // The roles turn round here: the reader of the message, held in recipient, is the originator of
  // the report, and the message's sender is its addressee.
  From(out, f.recipient);
  Field(out, core::kMMSFieldTo, MM7PDUAddress(f.sender));
  Date(out);
  out.push_back(core::kMMSFieldReadStatus);
  out.push_back(strncasecmp(f.status.c_str(), "Deleted", 7) == 0 ? 0x81 : 0x80);
  ApplicIds(out, f.ids);
  return out;
}

}  // namespace mmsc
