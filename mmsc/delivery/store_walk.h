// store_walk: what the minute tasks see of the message store: its day
// folders, their hour folders, the files of each hour folder, and each
// record read directly from its file (never through the INI cache, which
// would keep every record of the store).
//
// Contract:
//  - ListStoreFolders(dir, digits): the names of dir's sub-folders whose
//    names are exactly `digits` decimal digits, sorted. Symbolic links are
//    never taken, whatever they point at.
//  - ListHourFolder(dir): every entry of the folder whose name does not
//    begin with '.', with its kind as lstat sees it (no link followed),
//    indexed by the name up to its first '.' (any case), so finding a
//    message's files does not go through the folder again: an hour folder
//    may hold thousands. Records are the regular files named *.INI (any
//    case).
//  - FilesOfMessage(listing, stem): the entries whose name is stem or
//    begins with stem and '.' (any case): a message's files and its part
//    folder.
//  - ReadStoreFile(path, max): the whole file, only when it is a regular
//    file (a symbolic link is not opened) of at most max bytes; nullopt
//    otherwise. ReadRecordText: the same with kMaxRecordBytes.
//  - ParseMinuteRecord(text): never fails; keys and sections without
//    regard to case, the first of a name counts. Values are cut to the
//    lengths the tasks read them with (kept as data below).
//  - HasFetched(status): "Delivered" or "Delivrd" (any case).
//  - MessageTimes: changed is the record's last-write time; created is the
//    birth time of the stored message (.MMS, any case) where the file
//    system keeps one, else its last-write time; a record without its
//    .MMS uses its own. The record itself is replaced whole at every
//    update, so its birth time tells only of its last change. Seconds
//    since 1970; 0 when unknown.
//  - Pure but for the file reads; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mmsc {

inline constexpr size_t kMaxRecordBytes = 8u << 20;
inline constexpr size_t kMaxStoredMessageBytes = 64u << 20;

enum class StoreEntryKind { kFile, kFolder, kLink, kOther };

struct StoreFolderEntry {
  std::string name;
  StoreEntryKind kind = StoreEntryKind::kOther;
};

std::vector<std::string> ListStoreFolders(const std::string& dir, size_t digits);
struct HourFolderListing {
  std::vector<StoreFolderEntry> entries;  // sorted by name
  std::unordered_map<std::string, std::vector<size_t>> byStem;  // lower-case name up to its first '.'
};

HourFolderListing ListHourFolder(const std::string& dir);
bool IsRecordName(const StoreFolderEntry& entry);
// The name without its last extension ("0A1B2C3D.INI" -> "0A1B2C3D").
std::string StemOf(std::string_view name);
std::vector<StoreFolderEntry> FilesOfMessage(const HourFolderListing& listing, std::string_view stem);
// The first entry of the message named stem + "." + ext (any case); empty when none.
std::string MessageFileName(const HourFolderListing& listing, std::string_view stem, std::string_view ext);

std::optional<std::string> ReadStoreFile(const std::string& path, size_t maxBytes);
std::optional<std::string> ReadRecordText(const std::string& path);

using MinuteRecordLines = std::vector<std::pair<std::string, std::string>>;

// One section of a record: the first line of each key (any case), in file
// order, with an index for look-ups (a record may name thousands).
struct MinuteRecordSection {
  MinuteRecordLines lines;
  std::unordered_map<std::string, size_t> index;  // lower-case key -> place in lines
  const std::string* Find(std::string_view key) const;
  void Add(std::string key, std::string value);  // ignored when key is there already
};

struct MinuteRecord {
  std::string sender;             // [Message], 149 characters
  std::string subject;            // 249
  std::string originalMessageId;  // 149
  std::string senderApplicId;     // 99
  std::string recipApplicId;      // 99
  MinuteRecordSection statuses;   // [Recipient Status]: escaped recipient, status
  MinuteRecordSection notifyIds;  // [NotifyID]
  MinuteRecordSection notifyPdus; // [NotifyPDU]
  MinuteRecordSection notifySubmitUsers;  // [NotifySubmitUser], 149
  std::string lastRetry;          // [Retry] LastRetry
  unsigned retryCount = 0;        // [Retry] RetryCount
  bool undeliveredScanned = false;   // [UndeliveredScan] Scanned
  bool nonDeliveryScanned = false;   // [NonDeliveryNotification] Scanned
  MinuteRecordSection converted;  // [UndeliveredConverted]: recipient, id of the SMS-route message
  MinuteRecordSection reported;   // [NonDeliveryReported]: recipient, "Yes"
};

MinuteRecord ParseMinuteRecord(const std::string& text);
bool HasFetched(std::string_view status);
// True when every [Recipient Status] entry has fetched (also when there is none).
bool AllFetched(const MinuteRecord& record);

struct MessageTimes {
  int64_t created = 0;
  int64_t changed = 0;
};
MessageTimes ReadMessageTimes(const std::string& folder, const std::string& recordName,
                              const std::string& messageName);

}  // namespace mmsc
