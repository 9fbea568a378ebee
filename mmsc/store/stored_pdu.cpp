/*
 * Rebuilds a submitted MMS PDU as the one kept in the store, and takes the subject and application
 * id texts for the record from the submitted one. BuildStoredPDU collects header fields in a
 * size-limited HeaderBlock, some copied and some made new, then appends the body, which does not
 * count towards that limit. The header walks rest on SkipField, which gives up on a field that
 * does not end inside the buffer.
 */
#include "mmsc/store/stored_pdu.h"

#include <cstdio>

#include "core/mime_parts.h"
#include "core/util/strutil.h"
#include "core/wap/wsp_headers.h"
#include "mmsc/store/store_record.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

constexpr size_t kMaxSubject = 499;
constexpr size_t kMaxApplicId = 99;
constexpr size_t kMaxRecipientFields = 10;  // from this count on, no To/Cc fields

// The header block: nothing is added past its size.
struct HeaderBlock {
  std::vector<uint8_t> bytes;
  size_t Room() const { return bytes.size() < kMMSHeaderBlockSize ? kMMSHeaderBlockSize - bytes.size() : 0; }
  // All or nothing: a field too long for the room left is refused whole, since half a field would
  // make the rest of the header unreadable. A later, shorter field may still fit.
  bool Put(const std::vector<uint8_t>& field) {
    if (field.size() > Room()) return false;
    bytes.insert(bytes.end(), field.begin(), field.end());
    return true;
  }
  // The submitted PDU's field, when present and it fits.
  bool Copy(const uint8_t* pdu, size_t size, uint8_t code, size_t minSize = 0) {
    auto field = core::FindMMSHeaderField(pdu, size, code, Room());
    // minSize counts the field code too: with 2, as used for the subject, a code followed by a
    // lone NUL is left out.
    if (!field || field->size() <= minSize) return false;
    return Put(*field);
  }
};

bool HasField(const uint8_t* pdu, size_t size, uint8_t code) {
  return core::FindMMSHeaderField(pdu, size, code, size).has_value();
}

// One header field at p: its end, or null when it runs past end.
const uint8_t* SkipField(const uint8_t* p, const uint8_t* end) {
  // The first octet is read unchecked, so callers must make sure that p < end. A code of 0x80 or
  // above has a WSP value; a lower octet begins a text name.
  if (*p >= 0x80) {
    if (p + 1 >= end) return nullptr;
    const uint8_t* q = core::SkipWSPValue(p + 1, end);
    // An end that has not moved past the code is refused as well, so the loops over fields cannot
    // stand still.
    return q > p + 1 && q <= end ? q : nullptr;
  }
  // An application header: name text, value text, each NUL-ended.
  for (int texts = 0; texts < 2; ++texts) {
    while (p < end && *p) ++p;
    if (p >= end) return nullptr;
    ++p;
  }
  return p;
}

// Matches anywhere in the text, not just at its end.
bool HasSuffixNoCase(const std::string& text, const char* what) {
  return core::ToLowerText(text).find(core::ToLowerText(what)) != std::string::npos;
}

// The suffix follows the route kind: push and SMS recipients appear as PLMN numbers, a VASP with a
// mail address keeps it bare, and other kinds keep their own suffix.
std::string PDUAddress(const RecipientEntry& e) {
  RecipientRouteKind kind = RouteKindOf(e);
  switch (kind) {
    case RecipientRouteKind::kWAPPush:
    case RecipientRouteKind::kSMSPush:
    case RecipientRouteKind::kSMS:
      return e.address + "/TYPE=PLMN";
    case RecipientRouteKind::kVASP:
      return e.address.find('@') != std::string::npos ? e.address : e.address + "/TYPE=PLMN";
    default:
      return e.AddressWithSuffix();
  }
}

}  // namespace

std::string FromAddress(const std::string& sender) {
  // A second pass changes nothing: 123 becomes 123/TYPE=PLMN, which then holds /TYPE= and is
  // returned as it is.
  if (sender.empty() || sender.find('@') != std::string::npos || HasSuffixNoCase(sender, "/TYPE=")) return sender;
  return sender + "/TYPE=PLMN";
}

void AppendFromField(const std::string& address, std::vector<uint8_t>& out) {
  out.push_back(0x89);
  // The two extra octets are the 0x80 token and the closing NUL. An address of 28 characters gives
  // 30 and fits the one-octet form; 29 gives 31, which is the 0x1F marker itself, so the uintvar
  // form is needed.
  uint32_t length = static_cast<uint32_t>(address.size() + 2);
  if (length <= 30) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(0x1F);
    core::AppendWSPUintvar(length, out);
  }
  out.push_back(0x80);
  out.insert(out.end(), address.begin(), address.end());
  out.push_back(0);
}

// Content-Type ends the header of an MMS PDU, so the walk stops at 0x84 and the body begins right
// behind it. A broken field on the way gives nullopt, as the position of the next one is then
// unknown.
std::optional<size_t> PDUBodyOffset(const uint8_t* pdu, size_t size) {
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + size;
  while (p < end) {
    uint8_t code = *p;
    const uint8_t* next = SkipField(p, end);
    if (!next) return std::nullopt;
    if (code == 0x84) return static_cast<size_t>(next - pdu);
    p = next;
  }
  return std::nullopt;
}

std::vector<uint8_t> BuildStoredPDU(const StoredPDURequest& r) {
  const uint8_t* pdu = r.pdu;
  // A null pdu counts as size 0: nothing is copied and no body follows, but the generated fields
  // still go in.
  size_t size = r.pdu ? r.size : 0;
  HeaderBlock h;
  h.Put({0x8C, 0x84});
  if (!r.disableTransactionId) {
    char number[16];
    // Eight hex digits hold any 32-bit number, so the copy of exactly eight characters below is
    // complete: 255 gives 000000FF.
    std::snprintf(number, sizeof number, "%08X", r.messageNumber);
    std::vector<uint8_t> f{0x98};
    f.insert(f.end(), number, number + 8);
    f.push_back(0);
    h.Put(f);
  }
  bool applic = HasField(pdu, size, 0xB7) || HasField(pdu, size, 0xB8) || HasField(pdu, size, 0xB9);
  h.Put({0x8D, static_cast<uint8_t>(applic ? 0x93 : r.defaultVersion)});
  {
    std::vector<uint8_t> f{0x8B};
    f.insert(f.end(), r.externalId.begin(), r.externalId.end());
    f.push_back(0);
    h.Put(f);
  }
  if (!h.Copy(pdu, size, 0x85)) {
    std::vector<uint8_t> f{0x85};
    core::AppendWSPLongInteger(r.now, f);
    h.Put(f);
  }
  {
    std::vector<uint8_t> f;
    AppendFromField(FromAddress(r.sender), f);
    h.Put(f);
  }
  // The count is given apart from the list: 9 still writes To and Cc fields, 10 writes none.
  if (r.recipientCount < kMaxRecipientFields) {
    for (size_t i = 0; i < r.recipients.size(); ++i) {
      const RecipientEntry& e = r.recipients[i];
      if (e.kind == RecipientKind::kBcc || e.address.empty()) continue;
      bool later = false;
      // Addresses are compared with their suffix and without case. For A, B, A the first A is
      // skipped and the fields come out as B, A.
      for (size_t k = i + 1; k < r.recipients.size() && !later; ++k)
        later = core::EqualNoCase(r.recipients[k].AddressWithSuffix(), e.AddressWithSuffix());
      if (later) continue;
      bool cc = e.kind == RecipientKind::kCc || e.kind == RecipientKind::kDisplayCc;
      std::string address = PDUAddress(e);
      std::vector<uint8_t> f{static_cast<uint8_t>(cc ? 0x82 : 0x97)};
      f.insert(f.end(), address.begin(), address.end());
      f.push_back(0);
      h.Put(f);
    }
  }
  h.Copy(pdu, size, 0x96, 2);
  for (uint8_t code : {0x8A, 0x8F, 0x86}) h.Copy(pdu, size, code);
  if (r.enableReadReport) h.Copy(pdu, size, 0x90);
  // Every Previously-Sent-By / -Date field before the Content-Type.
  for (const uint8_t *p = pdu, *end = pdu + size; p && p < end;) {
    const uint8_t* next = SkipField(p, end);
    if (!next || *p == 0x84) break;
    // These fields may repeat, while Copy takes one field per code, hence the separate walk. It
    // keeps their order.
    if (*p == 0xA0 || *p == 0xA1) h.Put(std::vector<uint8_t>(p, next));
    p = next;
  }
  for (uint8_t code : {0xB7, 0xB8, 0xB9, 0xBA, 0xBB}) h.Copy(pdu, size, code);
  // Content-Type must stay the last field, because a reader takes what follows it as the body.
  if (!h.Copy(pdu, size, 0x84)) h.Put({0x84, 0xB3});
  std::vector<uint8_t> out = std::move(h.bytes);
  if (auto body = PDUBodyOffset(pdu, size)) out.insert(out.end(), pdu + *body, pdu + size);
  return out;
}

std::string RecordSubject(const uint8_t* pdu, size_t size) {
  auto field = core::FindMMSHeaderField(pdu, size, 0x96, size);
  if (!field || field->size() <= 2) return {};
  const uint8_t* p = field->data() + 1;
  const uint8_t* end = field->data() + field->size();
  std::string out;
  // A first octet of 1 to 31 is a value length, so a charset and a text follow. Example: 96 04 EA
  // 48 69 00 has length 4, charset EA and the text Hi up to its NUL.
  if (*p >= 1 && *p <= 31) {
    uint32_t length = *p++;
    if (length == 31) {
      auto n = core::DecodeWSPUintvar(p, end);
      if (!n) return {};
      length = *n;
    }
    if (static_cast<size_t>(end - p) < length) return {};  // runs past the field
    const uint8_t* valueEnd = p + length;
    auto charset = core::DecodeWSPIntegerValue(p, valueEnd);
    if (!charset) return {};
    if (p < valueEnd && *p == 0x7F) ++p;  // the quote before a text of 0x80 and above
    std::string text(p, valueEnd);
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    core::EncodeQuotedPrintable(text);
    out = std::string("=?") + core::CharsetNumberToName(*charset) + "?Q?" + text + "?=";
  } else {
    if (*p == 0x7F) ++p;
    const uint8_t* textEnd = p;
    while (textEnd < end && *textEnd) ++textEnd;
    // A line end in a plain subject would end the record's line.
    out = CleanRecordValue(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(textEnd - p)));
  }
  if (out.size() > kMaxSubject) out.resize(kMaxSubject);
  return out;
}

std::string RecordApplicId(const uint8_t* pdu, size_t size, uint8_t code) {
  auto field = core::FindMMSHeaderField(pdu, size, code, size);
  // A value that starts with a length or a high-bit integer octet is not plain text and gives an
  // empty id.
  if (!field || field->size() < 2 || (*field)[1] < 32 || (*field)[1] > 127) return {};
  std::string out;
  // The limit counts kept characters, so dropped control characters do not use up the 99.
  for (size_t i = 1; i < field->size() && (*field)[i] && out.size() < kMaxApplicId; ++i)
    if ((*field)[i] >= 0x20 && (*field)[i] != 0x7F) out += static_cast<char>((*field)[i]);
  return out;
}

}  // namespace mmsc
