// The header block of an MMS's mail (see mail_compose.h); the body parts
// are mail_body.cpp's.
#include "mmsc/delivery/mail_compose.h"

#include <cstdio>

#include "core/mms_decode.h"
#include "core/util/strutil.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_mime_encode.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/delivery/mail_body.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

constexpr size_t kMaxContentType = 4096;
constexpr unsigned kCharsetUTF8 = 106;
constexpr unsigned kCharsetUCS2 = 1000;

// Cleans the value but not the name, so the name must be a fixed, well-formed one.
void Line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += ": ";
  out += core::CleanMMSHeaderText(value);
  out += "\r\n";
}

std::string MailAddress(const MMSMailRequest& r, const RecipientEntry& e) {
  // A mail address keeps its form (a route's suffix dropped); a phone
  // number is written at the domain.
  if (!e.hasSuffix || e.address.find('@') != std::string::npos) return e.address;
  std::string address = e.address;
  // With removePlus and a domain d, "+123" becomes "123@d"; without a domain it is just "123".
  if (r.removePlus && !address.empty() && address[0] == '+') address.erase(0, 1);
  if (!r.domain.empty()) address += "@" + r.domain;
  return address;
}

// To or Cc: the addresses of that kind, in list order, one a line.
void AddressHeader(std::string& out, const MMSMailRequest& r, const char* name, bool cc) {
  std::string value;
  for (const RecipientEntry& e : r.recipients) {
    // Bcc recipients are left out of both headers, so the other recipients do not see them.
    if (e.address.empty() || e.kind == RecipientKind::kBcc) continue;
    bool isCc = e.kind == RecipientKind::kCc || e.kind == RecipientKind::kDisplayCc;
    if (isCc != cc) continue;
    if (!value.empty()) value += ",\r\n ";
    // Each address is cleaned by itself, because the joined value contains the CR LF of its own
    // folds and could not go through Line.
    value += core::CleanMMSHeaderText(MailAddress(r, e));
  }
  if (!value.empty()) out += std::string(name) + ": " + value + "\r\n";
}

std::optional<std::vector<uint8_t>> Field(const MMSMailRequest& r, uint8_t code) {
  auto field = core::FindMMSHeaderField(r.pdu, r.size, code, r.size);
  // The first octet is the field code. Requiring a second lets callers read the first value octet
  // without a check of their own.
  if (!field || field->size() < 2) return std::nullopt;
  return field;
}

// The Subject header's value: plain ASCII as it is, anything else as one
// encoded word of its charset.
std::string SubjectValue(const MMSMailRequest& r) {
  auto field = Field(r, 0x96);
  if (!field) return r.defaultSubject;
  const uint8_t* p = field->data() + 1;
  const uint8_t* end = field->data() + field->size();
  unsigned charset = 0;
  // A first octet of 0 to 30 is the length of a charset and text, and 31 says the length follows
  // as a uintvar; anything higher starts plain text. The octets 04 EA 48 69 00 give length 4,
  // charset 0x6A = 106 and the text "Hi".
  if (*p <= 31) {
    const uint8_t* q = p;
    uint32_t length = *q++;
    if (length == 31) {
      auto n = core::DecodeWSPUintvar(q, end);
      if (!n) return r.defaultSubject;
      length = *n;
    }
    // A length running past the field gives the default subject; a shorter one moves the end in,
    // so octets after it are ignored.
    if (static_cast<size_t>(end - q) < length) return r.defaultSubject;
    end = q + length;
    auto cs = core::DecodeWSPIntegerValue(q, end);
    if (!cs) return r.defaultSubject;
    charset = *cs;
    p = q;
  }
  // WSP puts 0x7F before text whose first octet is 0x80 or above; it is not part of the text.
  if (p < end && *p == 0x7F) ++p;
  std::string text;
  if (charset == kCharsetUCS2) {
    std::string_view units(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    // UCS2Text would turn the terminator into a '-' at the end of the subject.
    if (units.size() >= 2 && units.substr(units.size() - 2) == std::string_view("\0\0", 2))
      units.remove_suffix(2);  // the closing NUL
    return MailEncodedWord("utf-8", UCS2Text(units));
  }
  while (p < end && *p) text += static_cast<char>(*p++);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  // Charset 0 means that none was given. ASCII octets under another charset are still encoded,
  // since they may stand for other characters there.
  if (ascii && (charset == 0 || charset == kCharsetUTF8)) return text;
  return MailEncodedWord(charset ? CharsetNumberToName(charset) : "utf-8", text);
}

const char* WordOf(uint8_t value, std::initializer_list<const char*> names) {
  // Values count up from 0x80, so 0x82 picks the third name, "High" for a priority. One below 0x80
  // is given an index past the list and ends as "Unknown".
  size_t i = value >= 0x80 ? value - 0x80u : names.size();
  return i < names.size() ? names.begin()[i] : "Unknown";
}

void TokenLines(std::string& out, const MMSMailRequest& r) {
  if (auto f = Field(r, 0x8A))
    Line(out, "X-Mms-Message-Class", WordOf((*f)[1], {"Personal", "Advertisement", "Informational", "Auto"}));
  if (auto f = Field(r, 0x8F)) Line(out, "X-Mms-Priority", WordOf((*f)[1], {"Low", "Normal", "High"}));
  auto report = Field(r, 0x86);
  if (report) Line(out, "X-Mms-Delivery-Report", WordOf((*report)[1], {"Yes", "No"}));
  auto read = r.readReceipt ? Field(r, 0x90) : std::nullopt;
  if (read) Line(out, "X-Mms-Read-Reply", WordOf((*read)[1], {"Yes", "No"}));
  // Without readReceipt the delivery report line is still written, but no header asking the
  // reader's mail program for a receipt.
  if (!r.readReceipt) return;
  bool readAsked = read && (*read)[1] == 0x80;
  bool reportAsked = report && (*report)[1] == 0x80;
  if (readAsked) Line(out, "Return-Receipt-To", r.from);
  if (readAsked || reportAsked) Line(out, "Disposition-Notification-To", r.from);
}

}  // namespace

std::string MailBoundary(uint32_t messageNumber) {
  char text[48];
  // Eight hex digits keep the length fixed at 36 characters, within the buffer; message 255 ends
  // in 000000FF.
  std::snprintf(text, sizeof text, "--mime-boundary-mms-message-%08X", messageNumber);
  return text;
}

std::string ComposeMMSMail(const MMSMailRequest& request) {
  MMSMailRequest r = request;
  // Makes a null PDU an empty one whatever size came with it, so the field lookups and the body
  // copy have no octets to read.
  if (!r.pdu) r.size = 0;
  std::string out;
  Line(out, "From", r.from);
  for (const std::string& rcpt : r.mailRecipients) Line(out, "X-MMSCSMTP-RCPT-TO", rcpt);
  AddressHeader(out, r, "To", false);
  AddressHeader(out, r, "Cc", true);
  out += "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n";
  Line(out, "Message-ID", "<" + r.localId + "@" + r.hostName + ">");
  Line(out, "Date", r.date);
  Line(out, "Subject", SubjectValue(r));
  TokenLines(out, r);
  if (!r.extraHeader.empty()) {
    out += r.extraHeader;
    // The extra header is added as given, so a missing line end is supplied here; otherwise
    // Content-Type would run on from its last line.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  }
  std::string type;
  if (auto field = Field(r, 0x84))
    type = DecodeWSPContentType(field->data(), field->data() + field->size(), kMaxContentType);
  // With no content type field the type is empty, which gives text/plain and the single-body
  // branch.
  MailContentType ct = MailTopContentType(type);
  if (ct.multipart) {
    std::string boundary = MailBoundary(r.messageNumber);
    out += "Content-Type: " + ct.text + "; boundary=\"" + boundary + "\"\r\n\r\n";
    AppendMultipartBody(out, r, boundary);
  } else {
    auto body = core::FindMMSBodyOffset(r.pdu, r.size);
    std::string data = body ? std::string(r.pdu + *body, r.pdu + r.size) : std::string();
    out += "Content-Type: " + ct.text + "\r\n";
    // The empty boundary tells AppendEncodedData that there is no delimiter to look for.
    AppendEncodedData(out, data, false, "");
  }
  // Done last, on the finished text, because a line of any part may begin with a dot, and a lone
  // dot would end the message in SMTP.
  return SMTPDotStuff(out);
}

}  // namespace mmsc
