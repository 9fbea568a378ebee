// message_lists: the messages kept as files in folders, collected for the
// inbox and queue pages.
//
// Contract:
//  - A builder walks its base folder and each folder directly inside it
//    (names beginning with '.' are skipped: files being written) and adds
//    one entry per matching file: the file's creation time (its birth time
//    where the file system keeps one, else its last-write time) as local
//    "yyyy-mm-dd hh:mm:ss", and its path relative to the base folder
//    ("name" or "sub/name"). At most kMaxListedMessages entries are kept;
//    total counts every matching file. Builders add to one list in turn.
//    A folder that cannot be listed adds nothing.
//     ListUserQueueMessages   user's queue folder, *.REQ
//     ListSMSInMessages       SMS-IN, names ending .IN or .SMS
//     ListOutboundQueueMessages  QDir, *.REQ
//     ListVASPQueueMessages   VASPQ, *.MMS with a same-named .INI beside it
//     ListUserMMSInboxMessages  the user's MMS inbox, *.RFC, after
//                             CleanUserMMSInbox
//     ListMMSInMessages       MMS-IN, *.HDR
//  - CleanUserMMSInbox: in the inbox and the folders directly inside it,
//    every <name>.HDR file and <name>.DEC folder whose <name>.RFC is gone
//    is deleted.
//  - SortMessageList orders by time to the nanosecond (newest or oldest
//    first), then by path in the same direction, so equal times keep one
//    order.
//  - FormatListDate / FormatListTime: "January 5, 2026" and "09:05".
//  - CompareEntriesDescending / Ascending: case-insensitive order of two
//    texts, negated for descending; -1, 0 or 1.
//  Any thread may call; settings are read at every call.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace gw {

inline constexpr size_t kMaxListedMessages = 100000;

struct MessageListEntry {
  std::string time;  // yyyy-mm-dd hh:mm:ss, local
  std::string path;  // relative to the builder's base folder, '/' separated
  long long timeNs = 0;  // the same time to the nanosecond, for sorting
};

struct MessageList {
  std::vector<MessageListEntry> entries;
  size_t total = 0;  // every matching file, stored or not
};

void ListUserQueueMessages(const std::string& user, MessageList& list);
void ListSMSInMessages(MessageList& list);
void ListOutboundQueueMessages(MessageList& list);
void ListVASPQueueMessages(MessageList& list);
void ListUserMMSInboxMessages(const std::string& user, MessageList& list);
void ListMMSInMessages(MessageList& list);

void CleanUserMMSInbox(const std::string& user);

void SortMessageList(MessageList& list, bool newestFirst);

std::string FormatListDate(int year, int month, int day);
std::string FormatListTime(int hour, int minute);

int CompareEntriesDescending(const std::string& a, const std::string& b);
int CompareEntriesAscending(const std::string& a, const std::string& b);

// Used by the builders: the birth time of the file (else its last-write
// time) in nanoseconds since the epoch; 0 when it cannot be read.
long long FileCreationTimeNs(const std::string& path);

}  // namespace gw
