/*
 * Composes, updates and reads the INI text record kept for a stored message. A whole record is
 * rendered from a StoreRecord in memory and written in one go, while single keys are changed
 * through the ini module. Writers and readers find the file through StoreRecordPath and put
 * recipient keys through the same escape, so a key written here is found again on reading. The
 * lookups of original id, subject and pending state check the id with IsStorePath before they
 * build a path from it.
 */
#include "mmsc/store/store_record.h"

#include <cstdio>

#include "core/util/strutil.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/store/store_id.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

constexpr size_t kMaxOriginalMessageId = 250;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, count
// as below 0x20 and be dropped.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Both sides are filtered before they are joined: the key has '=' and brackets escaped and the
// value loses CR and LF, so one pair stays one line.
void AppendLine(std::string& text, std::string_view key, std::string_view value) {
  text += EscapeINIKey(key);
  text += '=';
  text += CleanRecordValue(value);
  text += "\r\n";
}

void AppendSection(std::string& text, const char* name, const RecordLines& lines) {
  if (lines.empty()) return;
  text += "[";
  text += name;
  text += "]\r\n";
  for (const auto& [key, value] : lines) AppendLine(text, key, value);
  text += "\r\n";
}

// A local id that stays inside the store: no "..", no leading '/'.
bool IsStorePath(std::string_view id) {
  // An empty id is refused as well. A backslash counts as a separator throughout, so a\..\b is
  // caught like a/../b.
  if (id.empty() || id.front() == '/' || id.front() == '\\') return false;
  size_t start = 0;
  // The bound is <= because an id ending in a separator has one last, empty part: for "a/" start
  // becomes 2, the part is empty and the search ends there.
  while (start <= id.size()) {
    size_t end = id.find_first_of("/\\", start);
    std::string_view part = id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == ".." || part == ".") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

void MakeFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && !osf::IsDirectory(path.substr(0, slash))) osf::MakeDirs(path.substr(0, slash));
}

}  // namespace

// The ';' test looks at what has been kept so far, so a ';' behind dropped control characters
// still counts as leading. Example: ;a=b becomes \x3Ba\x3Db.
std::string EscapeINIKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (IsControl(c)) continue;
    if (c == '=')
      out += "\\x3D";
    else if (c == '[')
      out += "\\x5B";
    else if (c == ']')
      out += "\\x5D";
    else if (c == ';' && out.empty())
      out += "\\x3B";
    else
      out += c;
  }
  return out;
}

std::string UnescapeINIKey(std::string_view key) {
  static constexpr std::pair<const char*, char> kEscapes[] = {{"\\x3D", '='}, {"\\x5B", '['}, {"\\x5D", ']'},
                                                              {"\\x3B", ';'}};
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    bool replaced = false;
    for (const auto& [text, c] : kEscapes)
      if (key.size() - i >= 4 && core::EqualNoCase(key.substr(i, 4), text)) {
        out += c;
        // Three octets are skipped here and one by the loop, together the four of an escape.
        i += 3;
        replaced = true;
        break;
      }
    if (!replaced) out += key[i];
  }
  return out;
}

std::string CleanRecordValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (!IsControl(c)) out += c;
  return out;
}

const char* MMSVersionText(uint8_t version) {
  switch (version) {
    case 0x91: return "1.1";
    case 0x92: return "1.2";
    case 0x93: return "1.3";
    default: return "1.0";
  }
}

std::string RenderStoreRecord(const StoreRecord& r) {
  std::string text = "[Message]\r\n";
  AppendLine(text, "Sender", r.sender);
  AppendLine(text, "Subject", r.subject);
  AppendLine(text, "DeliveryNotification", r.deliveryNotification ? "Yes" : "No");
  if (!r.originalMessageId.empty()) AppendLine(text, "OriginalMessageID", r.originalMessageId);
  if (!r.senderApplicId.empty()) AppendLine(text, "SenderApplicID", r.senderApplicId);
  if (!r.recipApplicId.empty()) AppendLine(text, "RecipApplicID", r.recipApplicId);
  // The status lines follow [Message] without an empty line between; the one added after this
  // block ends whichever section came last.
  if (!r.pending.empty()) {
    text += "[Recipient Status]\r\n";
    for (const std::string& recipient : r.pending) AppendLine(text, recipient, "Pending");
  }
  text += "\r\n";
  AppendSection(text, "Recipient MMS Version", r.versions);
  AppendSection(text, "NotifyID", r.notifyIds);
  AppendSection(text, "NotifyPDU", r.notifyPdus);
  AppendSection(text, "NotifySubmitUser", r.notifySubmitUsers);
  return text;
}

bool WriteStoreRecord(std::string_view localId, const StoreRecord& record) {
  std::string path = StoreRecordPath(localId);
  MakeFolderOf(path);
  bool ok = osf::WriteFileAtomic(path, RenderStoreRecord(record));
  // The file was replaced without the ini module, so the module is told to forget the path, after
  // a failed write too.
  ini::Forget(path);
  return ok;
}

void WriteMessageRecord(std::string_view localId, std::string_view sender, std::string_view subject,
                        std::string_view originalMessageId, std::string_view senderApplicId,
                        std::string_view recipApplicId, bool deliveryNotification) {
  std::string path = StoreRecordPath(localId);
  MakeFolderOf(path);
  auto put = [&path](const char* key, std::string_view value) {
    ini::WriteString(path, "Message", key, CleanRecordValue(value).c_str());
  };
  // The keys are written as one group inside the path's write lock.
  ini::WithWriteLock(path, [&] {
    put("Sender", sender);
    put("Subject", subject);
    put("DeliveryNotification", deliveryNotification ? "Yes" : "No");
    // An empty optional value is skipped, not written as empty, so a key already in the record
    // keeps its old value.
    if (!originalMessageId.empty()) put("OriginalMessageID", originalMessageId);
    if (!senderApplicId.empty()) put("SenderApplicID", senderApplicId);
    if (!recipApplicId.empty()) put("RecipApplicID", recipApplicId);
    return true;
  });
}

void SetRecipientPending(std::string_view localId, std::string_view recipient) {
  ini::WriteString(StoreRecordPath(localId), "Recipient Status", EscapeINIKey(recipient), "Pending");
}

uint8_t GetRecipientMMSVersion(std::string_view idOrFile, std::string_view recipient) {
  std::string value;
  if (!ini::GetString(StoreRecordPath(idOrFile), "Recipient MMS Version", EscapeINIKey(recipient), value))
    return 0x90;
  if (value == "1.0") return 0x90;
  if (value == "1.1") return 0x91;
  if (value == "1.2") return 0x92;
  if (value == "1.3") return 0x93;
  // Reached for text outside the four known forms, such as "2.0". Without settings, or with a
  // default of 0, the answer is 0x90.
  auto settings = CurrentMMSCSettings();
  return settings && settings->DefaultMMSVersion ? static_cast<uint8_t>(settings->DefaultMMSVersion) : 0x90;
}

std::string GetOriginalMessageID(std::string_view externalId) {
  // The last '@' splits the id, so a@b@host has the local part a@b. The host is compared before a
  // path is made, so an id of another host opens no record.
  size_t at = externalId.rfind('@');
  if (at == std::string_view::npos) return {};
  if (!core::EqualNoCase(externalId.substr(at + 1), GetMMSCHostName())) return {};
  std::string_view local = externalId.substr(0, at);
  if (!IsStorePath(local)) return {};
  std::string value;
  if (!ini::GetString(StoreRecordPath(local), "Message", "OriginalMessageID", value)) return {};
  if (value.size() > kMaxOriginalMessageId) value.resize(kMaxOriginalMessageId);
  return value;
}

std::string GetMessageSubject(std::string_view localId) {
  if (!IsStorePath(localId)) return {};
  std::string value;
  ini::GetString(StoreRecordPath(localId), "Message", "Subject", value);
  // Starting at 0, substr is valid on an empty value too.
  return value.substr(0, 499);
}

bool IsRecipientPending(std::string_view localId, std::string_view recipient) {
  if (!IsStorePath(localId)) return false;
  std::string value;
  // The key must be escaped as on writing; a raw recipient holding '=' or a bracket would not
  // match the stored key.
  if (!ini::GetString(StoreRecordPath(localId), "Recipient Status", EscapeINIKey(recipient), value)) return false;
  return core::EqualNoCase(value, "Pending");
}

}  // namespace mmsc
