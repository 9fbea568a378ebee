/*
 * Edits the header of a binary MMS PDU held in a file. FixMMSHeader walks the fields in memory up
 * to Content-Type, corrects the message type and drops the fields to be replaced, noting whether a
 * Date was seen. It then collects the new fields in one buffer, To first, then From and Date, and
 * inserts them where Content-Type began. The file is written back only at the very end, so leaving
 * at any earlier point discards the edits made so far.
 */
#include "core/wap/mms_header.h"

#include "core/debug_log.h"
#include "core/wap/wsp_headers.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/wsp/wsp_numbers.h"

namespace core {
namespace {

constexpr const char* kLogTag = "FixMMSHeader";
constexpr uint8_t kMessageType = kMMSFieldMessageType;
constexpr uint8_t kDate = kMMSFieldDate;
constexpr uint8_t kTo = kMMSFieldTo;
constexpr uint8_t kCc = kMMSFieldCc;
constexpr uint8_t kBcc = kMMSFieldBcc;
constexpr uint8_t kFrom = kMMSFieldFrom;
constexpr uint8_t kContentType = kMMSFieldContentType;
constexpr size_t kMaxRecipientFields = 1024;

std::vector<uint8_t> RecipientFields(const std::vector<std::string>& recipients, bool wapPush, bool smsPush,
                                     std::string_view templateText) {
  const char* type = wapPush ? "WAPP" : smsPush ? "SMSP" : "PLMN";
  std::vector<uint8_t> fields;
  std::string left;
  for (const std::string& address : recipients) {
    std::string text = address + "/TYPE=" + type;
    if ((wapPush || smsPush) && !templateText.empty()) text += ":" + std::string(templateText);
    // The 2 counts the field code and the closing 0x00. Texts of 30 octets take 32 each, so 32 of
    // them fill the 1,024 exactly. An address that does not fit is passed over without ending the
    // loop: a shorter one after it may still go in.
    if (fields.size() + text.size() + 2 > kMaxRecipientFields) {
      left += left.empty() ? address : ", " + address;
      continue;
    }
    fields.push_back(kTo);
    AppendWSPText(text, fields);
  }
  if (!left.empty())
    WriteDebugLogF(kLogTag, "To fields past %zu bytes left out: %s", kMaxRecipientFields, left.c_str());
  return fields;
}

}  // namespace

size_t AddMMSEncodedString(std::vector<uint8_t>& out, std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (!ascii) {
    // Counts the charset octet, the text and its 0x00: 2 octets of UTF-8 text give 4. Lengths up
    // to 30 fit one octet; above that 0x1F announces a uintvar.
    size_t length = text.size() + 2;
    if (length <= 30) {
      out.push_back(static_cast<uint8_t>(length));
    } else {
      out.push_back(0x1F);
      AppendWSPUintvar(static_cast<uint32_t>(length), out);
    }
    out.push_back(0xEA);  // UTF-8
  }
  AppendWSPText(text, out);
  return text.size() + 1;
}

void FixMMSHeader(const std::string& fileName, uint8_t messageType, const std::vector<std::string>* recipients,
                  bool wapPush, bool smsPush, std::string_view templateText, std::string_view from) {
  std::string raw;
  if (!osf::ReadWholeFile(fileName, raw)) return;
  std::vector<uint8_t> pdu(raw.begin(), raw.end());
  bool changed = false;
  bool hasDate = false;
  size_t contentTypeAt = 0;
  bool hasContentType = false;
  size_t at = 0;
  while (at < pdu.size()) {
    uint8_t code = pdu[at];
    if (code == kContentType) {
      contentTypeAt = at;
      hasContentType = true;
      break;
    }
    // A field code with no value octet ends the walk without a Content-Type, so the file stays as
    // it is.
    if (at + 1 >= pdu.size()) break;
    const uint8_t* valueEnd = SkipWSPValue(pdu.data() + at + 1, pdu.data() + pdu.size());
    size_t next = static_cast<size_t>(valueEnd - pdu.data());
    if (code == kMessageType && (next != at + 2 || pdu[at + 1] != messageType)) {
      // The whole value is replaced: a value that is not one octet would
      // otherwise leave its other octets to be read as fields.
      pdu.erase(pdu.begin() + static_cast<long>(at + 1), pdu.begin() + static_cast<long>(next));
      pdu.insert(pdu.begin() + static_cast<long>(at + 1), messageType);
      next = at + 2;
      WriteDebugLog(kLogTag, "Changed MMS Message type");
      changed = true;
    } else if (code == kDate) {
      hasDate = true;
    } else if ((recipients && (code == kTo || code == kCc || code == kBcc)) || (!from.empty() && code == kFrom)) {
      // The following field slides down to at, so the loop goes on without moving; next would now
      // point beyond that field's start.
      pdu.erase(pdu.begin() + static_cast<long>(at), pdu.begin() + static_cast<long>(next));
      changed = true;
      continue;
    }
    if (next <= at) break;  // never stand still
    at = next;
  }
  // Without its Content-Type field the header is not touched at all.
  if (!hasContentType) return;

  std::vector<uint8_t> inserted;
  // A list that is given but empty still counts: the old To, Cc and Bcc fields are gone and none
  // replaces them.
  if (recipients) {
    inserted = RecipientFields(*recipients, wapPush, smsPush, templateText);
    changed = true;
  }
  if (!from.empty()) {
    inserted.push_back(kFrom);
    std::vector<uint8_t> value;
    if (from == "#insert") {
      value.push_back(0x81);  // Insert-address-token: the receiver fills it in
    } else {
      value.push_back(0x80);  // Address-present-token
      AddMMSEncodedString(value, from);
    }
    // For "#insert" the value is the token alone, so the field reads kFrom, 0x01, 0x81.
    if (value.size() <= 30) {
      inserted.push_back(static_cast<uint8_t>(value.size()));
    } else {
      inserted.push_back(0x1F);
      AppendWSPUintvar(static_cast<uint32_t>(value.size()), inserted);
    }
    inserted.insert(inserted.end(), value.begin(), value.end());
    changed = true;
  }
  std::vector<uint8_t> date;
  if (!hasDate) {
    int64_t now = WallClockSeconds();
    // A clock value outside 32 bits would be cut by the cast, so no Date is written then.
    if (now >= 0 && now <= 0xFFFFFFFFll) {
      date.push_back(kDate);
      AppendWSPLongInteger(static_cast<uint32_t>(now), date);
    }
  }
  if (!date.empty()) DebugLogHexDump("FixMMSHeaderBefore", pdu.data(), contentTypeAt);
  inserted.insert(inserted.end(), date.begin(), date.end());
  pdu.insert(pdu.begin() + static_cast<long>(contentTypeAt), inserted.begin(), inserted.end());
  if (!date.empty()) {
    changed = true;
    WriteDebugLog(kLogTag, "Inserted Date header into MMS file");
    DebugLogHexDump("FixMMSHeaderAfter", pdu.data(), contentTypeAt + inserted.size());
  }
  if (!changed) return;
  if (!osf::WriteFileAtomic(fileName, std::string(pdu.begin(), pdu.end())))
    WriteDebugLogF(kLogTag, "Could not rewrite %s", fileName.c_str());
}

}  // namespace core
