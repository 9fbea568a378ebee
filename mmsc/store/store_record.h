// store_record: the record (<root><id>.INI) beside each stored message:
// [Message], [Recipient Status], then [Recipient MMS Version], [NotifyID],
// [NotifyPDU] and [NotifySubmitUser].
//
// Contract:
//  - EscapeINIKey: the one escape of recipient keys for every writer and
//    reader of records (and of any INI key made from outside text): '='
//    as "\x3D", '[' as "\x5B", ']' as "\x5D", a leading ';' as "\x3B",
//    control characters dropped. CleanRecordValue drops control
//    characters from a value, so no value can start a line of its own.
//  - StoreRecord is composed in memory while a message is delivered and
//    written once by WriteStoreRecord, after the .MMS: under a hidden
//    name in the same folder, then renamed into place, so a reader finds
//    no record or the whole one. An existing record is replaced (the
//    id's .MMS was created new, so it can only be a leftover).
//  - Later updates go through the INI module's locked rewrite:
//    WriteMessageRecord writes the [Message] keys (optional ones only when
//    not empty), SetRecipientPending one [Recipient Status] key.
//  - GetRecipientMMSVersion(id or store file name, recipient): 0x90-0x93
//    for "1.0"-"1.3" in [Recipient MMS Version] (missing: 0x90), the
//    settings' DefaultMMSVersion for any other text.
//  - GetOriginalMessageID(external id): [Message] OriginalMessageID (at
//    most 250 characters) of the record of the id's local part, when the
//    text after its last '@' is [MMSC] HostName (without case); else
//    empty. A local part that would leave the store gives empty too.
//  - IsRecipientPending: the recipient's [Recipient Status] value is
//    "Pending" (without case); false for a missing record or key.
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mmsc {

std::string EscapeINIKey(std::string_view key);
// The text a key of EscapeINIKey stands for: "\x3D", "\x5B", "\x5D" and
// "\x3B" (any case of the hex letters) back to '=', '[', ']' and ';'.
std::string UnescapeINIKey(std::string_view key);
std::string CleanRecordValue(std::string_view value);

using RecordLines = std::vector<std::pair<std::string, std::string>>;

struct StoreRecord {
  std::string sender;
  std::string subject;
  bool deliveryNotification = false;
  std::string originalMessageId;
  std::string senderApplicId;
  std::string recipApplicId;
  std::vector<std::string> pending;  // [Recipient Status] keys, "Pending"
  RecordLines versions;              // [Recipient MMS Version]
  RecordLines notifyIds;             // [NotifyID]
  RecordLines notifyPdus;            // [NotifyPDU]
  RecordLines notifySubmitUsers;     // [NotifySubmitUser]
};

std::string RenderStoreRecord(const StoreRecord& record);
bool WriteStoreRecord(std::string_view localId, const StoreRecord& record);

void WriteMessageRecord(std::string_view localId, std::string_view sender, std::string_view subject,
                        std::string_view originalMessageId, std::string_view senderApplicId,
                        std::string_view recipApplicId, bool deliveryNotification);
void SetRecipientPending(std::string_view localId, std::string_view recipient);
uint8_t GetRecipientMMSVersion(std::string_view idOrFile, std::string_view recipient);
std::string GetOriginalMessageID(std::string_view externalId);
bool IsRecipientPending(std::string_view localId, std::string_view recipient);
// [Message] Subject of the record of a local id (499 characters); empty
// for a missing record or an id that would leave the store.
std::string GetMessageSubject(std::string_view localId);

// "1.0"-"1.3" of a version octet 0x90-0x93 ("1.0" for others).
const char* MMSVersionText(uint8_t version);

}  // namespace mmsc
