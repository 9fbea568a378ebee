/*
 * Builds the binary MMS PDUs for notifications, delivery indications and read reports, together
 * with the URLs they carry and the hexadecimal push text that wraps a notification. For a
 * notification, BuildNotificationHeaders makes one header block per MMS version and leaves room,
 * AddContentLocation then appends the recipient's URL as the last field, and WrapPush turns the
 * result into hex. Header fields go through Put, which adds a field whole or not at all within one
 * fixed block size, so the order of the calls decides which fields get the room. The functions
 * work on their arguments and share only constants.
 */
#include "mmsc/delivery/notification_pdu.h"

#include <cctype>
#include <cstdio>

#include "core/util/strutil.h"
#include "core/wap/wsp_headers.h"
#include "mmsc/core/mmsc_ids.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

// The limit for the header fields of a PDU; the body of a read report message is added outside it.
constexpr size_t kBlock = 2048;
// What the defaults of a notification take (Personal, a size, the 7-day
// expiry): copied fields leave it free.
constexpr size_t kDefaultsRoom = 16;
// A read report's subject as its message shows it (a record keeps 499).
constexpr size_t kMaxReadSubject = 1024;

// kCopy and kSubject fields are left out when the message has none or they do not fit. kClass,
// kSize and kExpiry fall back to a default instead.
enum class Rule : uint8_t { kCopy, kSubject, kClass, kSize, kExpiry };

// Which copied field each notification version carries, in PDU order.
struct NotificationField {
  uint8_t code;
  // The lowest version that carries the field, as the version octet: 0x90 is 1.0 and 0x93 is 1.3.
  uint8_t fromVersion;
  Rule rule;
};
// The order is also the order in which fields take the free room, so a long early field can push
// out a later optional one.
constexpr NotificationField kNotificationFields[] = {
    {0x96, 0x90, Rule::kSubject}, {0x86, 0x91, Rule::kCopy},   {0x8A, 0x90, Rule::kClass},
    {0x8F, 0x92, Rule::kCopy},    {0x8E, 0x90, Rule::kSize},   {0x88, 0x90, Rule::kExpiry},
    {0x9C, 0x91, Rule::kCopy},    {0x9D, 0x91, Rule::kCopy},   {0x9F, 0x91, Rule::kCopy},
    {0x9E, 0x91, Rule::kCopy},    {0xB1, 0x92, Rule::kCopy},   {0xB4, 0x93, Rule::kCopy},
    {0xB5, 0x93, Rule::kCopy},    {0xB7, 0x93, Rule::kCopy},   {0xB8, 0x93, Rule::kCopy},
    {0xB9, 0x93, Rule::kCopy},    {0xBA, 0x93, Rule::kCopy},   {0xBB, 0x93, Rule::kCopy},
    {0xBD, 0x93, Rule::kCopy},
};

// 0x88: value length 5, relative token, Long-integer 604800 (7 days).
const PDUBytes kSevenDayExpiry = {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80};
// The push header block: length 3, application/vnd.wap.mms-message,
// X-Wap-Application-Id x-wap-application:mms.ua.
constexpr const char* kShortPushHeaders = "03BEAF84";
// The first octet counts those after it: 14 + 14 + 4 + 2 = 34, which is 0x22. Text and count must
// change together.
constexpr const char* kNokiaPushHeaders =
    "22"
    "6170706C69636174696F6E2F766E"
    "642E7761702E6D6D732D6D657373"
    "61676500"
    "AF84";

// A field that does not fit is left out whole, since half a field would make the rest of the PDU
// unreadable. Exactly kBlock octets still fit.
bool Put(PDUBytes& pdu, const PDUBytes& field) {
  if (pdu.size() + field.size() > kBlock) return false;
  pdu.insert(pdu.end(), field.begin(), field.end());
  return true;
}

// The comparison keeps the unsigned subtraction from wrapping round.
size_t Room(const PDUBytes& pdu) { return pdu.size() < kBlock ? kBlock - pdu.size() : 0; }

// keep: octets left free after the field (for the Content-Location).
bool Copy(PDUBytes& pdu, const uint8_t* from, size_t size, uint8_t code, size_t minSize = 0, size_t keep = 0) {
  // No source PDU counts as a missing field, so callers fall back to their defaults.
  if (!from) return false;
  size_t room = Room(pdu);
  // Also guards room - keep below, which would wrap if keep were larger.
  if (keep >= room) return false;
  auto field = core::FindMMSHeaderField(from, size, code, room - keep);
  // The size includes the code octet. A minSize of 2 therefore refuses a text that is only its
  // code and terminating zero.
  if (!field || field->size() <= minSize) return false;
  return Put(pdu, *field);
}

PDUBytes TextField(uint8_t code, const std::string& text) {
  PDUBytes f;
  f.reserve(text.size() + 2);
  f.push_back(code);
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(0);
  return f;
}

PDUBytes LongIntegerField(uint8_t code, uint32_t value) {
  PDUBytes f{code};
  core::AppendWSPLongInteger(value, f);
  return f;
}

// Everything but letters and digits is escaped, so "+49" becomes "%2b49", or "I49" with plusAsI.
// The loop variable is unsigned because isalnum is undefined for negative values.
void AppendEscaped(std::string& url, const std::string& address, bool plusAsI) {
  char hex[4];
  for (unsigned char c : address) {
    if (std::isalnum(c)) {
      url += static_cast<char>(c);
    } else if (c == '+' && plusAsI) {
      url += 'I';
    } else {
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      url += hex;
    }
  }
}

}  // namespace

std::array<PDUBytes, 4> BuildNotificationHeaders(const NotificationRequest& r) {
  std::array<PDUBytes, 4> out;
  // The fallback fields need at most 2 (class) + 6 (size) + 7 (expiry) = 15 octets, which fit the
  // 16 reserved on top of the location's room.
  const size_t keep = r.locationRoom + kDefaultsRoom;
  for (uint8_t v = 0x90; v <= 0x93; ++v) {
    PDUBytes& pdu = out[v - 0x90];
    // Message type, transaction id and version have to open an MMS PDU in this order.
    Put(pdu, {0x8C, 0x82});
    Put(pdu, TextField(0x98, r.transactionId));
    Put(pdu, {0x8D, v});
    if (!r.shortNotification && !r.noSender) {
      PDUBytes from;
      AppendFromField(r.from, from);
      // A sender that would eat into the reserved room is dropped whole.
      if (from.size() + keep <= Room(pdu)) Put(pdu, from);
    }
    for (const NotificationField& f : kNotificationFields) {
      if (v < f.fromVersion) continue;
      switch (f.rule) {
        case Rule::kCopy:
          Copy(pdu, r.pdu, r.size, f.code, 0, keep);
          break;
        case Rule::kSubject:
          if (!r.shortNotification && !r.noSubject) Copy(pdu, r.pdu, r.size, f.code, 2, keep);
          break;
        case Rule::kClass:
          // Class, size and expiry are copied without keep, so they may draw on the room that the
          // optional fields had to leave.
          if (!Copy(pdu, r.pdu, r.size, f.code)) Put(pdu, {0x8A, 0x80});
          break;
        case Rule::kSize:
          if (!Copy(pdu, r.pdu, r.size, f.code)) Put(pdu, LongIntegerField(0x8E, r.announcedSize));
          break;
        case Rule::kExpiry:
          if (!Copy(pdu, r.pdu, r.size, f.code)) Put(pdu, kSevenDayExpiry);
          break;
      }
    }
  }
  return out;
}

// The field takes the URL's length plus 2, for the code and the terminating zero. The result of
// Put is not passed on, so the room must have been reserved before.
void AddContentLocation(PDUBytes& pdu, const std::string& url) { Put(pdu, TextField(0x83, url)); }

std::string WrapPush(uint8_t transactionId, const PDUBytes& pdu, bool nokia3510, bool shortForm) {
  std::string hex;
  hex.reserve(16 + 64 + pdu.size() * 2);
  char octet[4];
  std::snprintf(octet, sizeof octet, "%02X", transactionId);
  hex += octet;
  hex += "06";
  // shortForm wins over nokia3510: the long headers are used only when the short form is not asked
  // for.
  hex += nokia3510 && !shortForm ? kNokiaPushHeaders : kShortPushHeaders;
  for (uint8_t b : pdu) {
    std::snprintf(octet, sizeof octet, "%02X", b);
    hex += octet;
  }
  return hex;
}

std::string RetrievalURL(const std::string& host, unsigned port, const std::string& localId,
                         const std::string& address, bool compact) {
  std::string url = "http://" + host;
  // 80 is the default port of http and is left out to save octets.
  if (port != 80) url += ":" + std::to_string(port);
  url += "/";
  // The compact form needs the exact 20-character layout and a year from 2000 to 2199; any other
  // id takes the long form below.
  if (compact && localId.size() == 20 && localId[0] == '2' && localId[1] < '2' &&
      std::isdigit(static_cast<unsigned char>(localId[1]))) {
    // yyyymmdd/hh/XXXXXXXX
    unsigned year = std::stoul(localId.substr(0, 4)), month = std::stoul(localId.substr(4, 2));
    unsigned day = std::stoul(localId.substr(6, 2)), hour = std::stoul(localId.substr(9, 2));
    char head[8];
    // 2024 gives 24, written "18"; the last year let through, 2199, gives 199, written "C7".
    std::snprintf(head, sizeof head, "%02X", (year - 2000) & 0xFF);
    url += head;
    // Month, day and hour take one character each (a day of 31 is still below 62), so the 12
    // characters of "yyyymmdd/hh/" shrink to five.
    url += core::HexDigitChar(month);
    url += GetBase62Digit(day);
    url += GetBase62Digit(hour);
    url += localId.substr(12);
    url += '?';
    AppendEscaped(url, address, true);
    return url;
  }
  url += localId + ".MMS?id=";
  AppendEscaped(url, address, false);
  return url;
}

std::string ViewURL(const std::string& host, unsigned port, const std::string& localId, const std::string& extension,
                    const std::string& address) {
  std::string url = "http://" + host;
  if (port != 80) url += ":" + std::to_string(port);
  // No dot is added, so the extension must bring its own.
  url += "/" + localId + extension + "?id=";
  AppendEscaped(url, address, false);
  return url;
}

std::string NotificationTransactionId(uint32_t number, bool compact) {
  char text[16];
  // The compact id keeps the low 12 bits: 0x12345678 becomes "678", and ids repeat after 4096
  // numbers.
  if (compact)
    std::snprintf(text, sizeof text, "%03X", number & 0xFFF);
  else
    std::snprintf(text, sizeof text, "%08X", number);
  return text;
}

// The limits apply one after the other and the smallest wins: 100000 octets with convertImages and
// a headerMaxSize of 20000 give 20000. A headerMaxSize of 0 sets no limit.
uint32_t AnnouncedSize(uint64_t fileSize, bool convertImages, uint32_t headerMaxSize) {
  uint64_t size = fileSize;
  if (convertImages && size > 30704) size = 30704;
  if (headerMaxSize != 0 && size > headerMaxSize) size = headerMaxSize;
  // A file beyond 32 bits is announced as the largest value instead of a wrapped small one.
  return static_cast<uint32_t>(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size);
}

const char* DeliveryStatusName(uint8_t status) {
  static const char* const kNames[] = {"Expired",       "Retrieved", "Rejected",  "Deferred",
                                       "Unrecognised",  "Indeterminate", "Forwarded", "Unreachable"};
  // The names stand in the order of the status octets from 0x80, so 0x82 is "Rejected"; a value
  // outside the eight must not reach the table.
  return status >= 0x80 && status <= 0x87 ? kNames[status - 0x80] : "Unknown";
}

uint8_t ReportStatus(const uint8_t* report, size_t size) {
  auto field = core::FindMMSHeaderField(report, size, 0x95, 16);
  // The first octet is the field's code and the second the status. 0 stands for a missing status,
  // and DeliveryStatusName shows it as "Unknown".
  return field && field->size() >= 2 ? (*field)[1] : 0;
}

PDUBytes BuildDeliveryIndPDU(const DeliveryIndRequest& r) {
  PDUBytes pdu;
  Put(pdu, {0x8C, 0x86});
  Put(pdu, {0x8D, r.version});
  Put(pdu, TextField(0x8B, r.messageId));
  Put(pdu, TextField(0x97, FromAddress(r.to)));
  // A time of 0 leaves the date out.
  if (r.now) Put(pdu, LongIntegerField(0x85, r.now));
  Copy(pdu, r.report, r.reportSize, 0x95);
  return pdu;
}

PDUBytes BuildReadOrigIndPDU(const ReadOrigIndRequest& r) {
  PDUBytes pdu;
  Put(pdu, {0x8C, 0x88});
  Put(pdu, {0x8D, r.version});
  Copy(pdu, r.report, r.reportSize, 0x8B, 2);
  Put(pdu, TextField(0x97, FromAddress(r.to)));
  PDUBytes from;
  AppendFromField(r.from, from);
  Put(pdu, from);
  // The report's own date is preferred; one with no more than a single octet after its code is
  // replaced by the present time.
  if (!Copy(pdu, r.report, r.reportSize, 0x85, 2)) Put(pdu, LongIntegerField(0x85, r.now));
  if (!Copy(pdu, r.report, r.reportSize, 0x9B)) Put(pdu, {0x9B, 0x80});
  return pdu;
}

PDUBytes BuildReadReportMessage(const ReadReportMessageRequest& r) {
  PDUBytes pdu;
  Put(pdu, {0x8C, 0x84});
  Put(pdu, {0x8D, r.version});
  Put(pdu, TextField(0x8B, r.externalId));
  if (!Copy(pdu, r.report, r.reportSize, 0x85)) Put(pdu, LongIntegerField(0x85, r.now));
  PDUBytes from;
  AppendFromField(r.from, from);
  Put(pdu, from);
  Put(pdu, TextField(0x97, r.to));
  // The record keeps a subject with a character set as encoded words; the
  // phone is shown the text itself.
  std::string subject = ConvertRFC2047ToMMSEncodedString("Read: " + r.subject);
  PDUBytes field{0x96};
  field.insert(field.end(), subject.begin(), subject.end());
  // A first octet below 0x20 is a value length, so the subject is an encoded string that already
  // holds its own end. Plain text, such as one starting with "R", still needs the terminating
  // zero.
  if (subject.empty() || static_cast<uint8_t>(subject[0]) >= 0x20) field.push_back(0);  // a bare text
  Put(pdu, field);
  Put(pdu, {0x8A, 0x83});
  // The content type must be the last header, because the body starts right after it.
  Put(pdu, {0x84, 0xA3});
  std::string shown = r.subject;
  DecodeRFC2047ToUTF8(shown, kMaxReadSubject);
  std::string text = "Message read:  " + shown + "\r\n" + r.readText;
  // text/plain; charset=utf-8: value length 3, text/plain, Charset utf-8.
  static const PDUBytes kPlainUTF8 = {0x03, 0x83, 0x81, 0xEA};
  PDUBytes body;
  core::AppendWSPUintvar(1, body);                                         // one part
  core::AppendWSPUintvar(static_cast<uint32_t>(kPlainUTF8.size()), body);  // its header: the content type alone
  // The length counts octets of UTF-8, not characters, so it is taken after the text is complete.
  core::AppendWSPUintvar(static_cast<uint32_t>(text.size()), body);
  body.insert(body.end(), kPlainUTF8.begin(), kPlainUTF8.end());
  body.insert(body.end(), text.begin(), text.end());
  // Added directly, not through Put, so a long read text is not dropped for passing kBlock.
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

PDUBytes BuildReadReportNotification(const ReadReportNotificationRequest& r) {
  PDUBytes pdu;
  Put(pdu, {0x8C, 0x82});
  Put(pdu, TextField(0x98, r.transactionId));
  Put(pdu, {0x8D, r.version});
  if (r.withFrom) {
    PDUBytes from;
    AppendFromField(r.from, from);
    Put(pdu, from);
  }
  // The subject must leave the URL with its code and zero, and the class, size and expiry below,
  // which take 2 + 4 + 7 = 13 of the 16 octets reserved.
  if (r.withSubject) Copy(pdu, r.report, r.reportSize, 0x96, 2, r.url.size() + 2 + kDefaultsRoom);
  Put(pdu, {0x8A, 0x83});
  Put(pdu, LongIntegerField(0x8E, 500));
  Put(pdu, kSevenDayExpiry);
  AddContentLocation(pdu, r.url);
  return pdu;
}

}  // namespace mmsc
