// message_lists: see message_lists.h.
#include "gateway/admin/message_lists.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "core/mmsc_paths.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

namespace {

// Gathers message files from a base folder and its direct subfolders into a caller's list, then
// orders and formats them. The builders differ only in the base folder, name pattern and optional
// filter they hand to ListFolder, which appends entries in the order the folders are listed.
// Sorting is a separate step, so a caller can run several builders on one list and call
// SortMessageList once afterwards. Nothing is kept between calls except the files themselves,
// which CleanUserMMSInbox may delete.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

std::string TimeText(long long seconds) {
  // localtime_r fills a local struct, so concurrent calls do not share the static buffer that
  // localtime uses.
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The path with the text after its last '.' replaced by extension.
std::string WithExtension(const std::string& path, const char* extension) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: "a.b/msg" with ".INI" becomes
  // "a.b/msg.INI", not "a.INI".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

using FileFilter = bool (*)(const std::string& folder, const std::string& name);

// The base folder and each folder directly inside it.
template <typename Visit>
void ForEachListedFolder(const std::string& base, Visit visit) {
  if (!osf::IsDirectory(base)) return;
  visit(base, std::string());
  // The base is joined to the subfolder name without a separator, so it must already end in '/'.
  // The second argument becomes the entry's relative prefix, such as "sub/".
  for (const std::string& sub : osf::ListFolderNoCase(base, "*", true)) visit(base + sub + "/", sub + "/");
}

void ListFolder(const std::string& base, const char* pattern, FileFilter filter, MessageList& list) {
  ForEachListedFolder(base, [&](const std::string& folder, const std::string& prefix) {
    for (const std::string& name : osf::ListFolderNoCase(folder, pattern)) {
      if (filter && !filter(folder, name)) continue;
      // Counting comes after the filter but before the cap, so total keeps growing past
      // kMaxListedMessages while the file times of the surplus are never read.
      ++list.total;
      if (list.entries.size() >= kMaxListedMessages) continue;
      long long ns = FileCreationTimeNs(folder + name);
      list.entries.push_back({TimeText(ns / 1000000000LL), prefix + name, ns});
    }
  });
}

bool IsSMSInName(const std::string&, const std::string& name) {
  // ListFolder takes one pattern, so SMS-IN is listed with "*" and the two accepted endings are
  // tested here. A name without a dot is rejected.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* ext = name.c_str() + dot;
  return strcasecmp(ext, ".IN") == 0 || strcasecmp(ext, ".SMS") == 0;
}

bool HasIniBeside(const std::string& folder, const std::string& name) {
  // The search stays in the folder being listed, so "sub/M1.MMS" needs its M1.INI in "sub", not in
  // the base folder.
  std::string ini = WithExtension(name, ".INI");
  return !osf::FindFileNoCase(folder, ini).empty();
}

}  // namespace

long long FileCreationTimeNs(const std::string& path) {
  struct statx sx {};
  constexpr long long kNs = 1000000000LL;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // stx_mask tells which fields were really filled in. A birth time that is missing or not after
    // the epoch falls through to the last-write time.
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0) return sx.stx_btime.tv_sec * kNs + sx.stx_btime.tv_nsec;
    if (sx.stx_mask & STATX_MTIME) return sx.stx_mtime.tv_sec * kNs + sx.stx_mtime.tv_nsec;
  }
  return 0;
}

void ListUserQueueMessages(const std::string& user, MessageList& list) {
  ListFolder(GetUserQueueDirectory(user.c_str()), "*.REQ", nullptr, list);
}

void ListSMSInMessages(MessageList& list) { ListFolder(GetSMSInDirectory(), "*", IsSMSInName, list); }

void ListOutboundQueueMessages(MessageList& list) {
  ListFolder(GetQueueBaseDirectory(), "*.REQ", nullptr, list);
}

void ListVASPQueueMessages(MessageList& list) { ListFolder(GetVASPQDirectory(), "*.MMS", HasIniBeside, list); }

void ListUserMMSInboxMessages(const std::string& user, MessageList& list) {
  // Listing an inbox therefore also deletes from disk: leftovers of messages without an .RFC go
  // before the entries are collected.
  CleanUserMMSInbox(user);
  ListFolder(GetUserMMSInboxDirectory(user.c_str()), "*.RFC", nullptr, list);
}

void ListMMSInMessages(MessageList& list) { ListFolder(GetMMSInDirectory(), "*.HDR", nullptr, list); }

void CleanUserMMSInbox(const std::string& user) {
  ForEachListedFolder(GetUserMMSInboxDirectory(user.c_str()), [](const std::string& folder, const std::string&) {
    for (const std::string& name : osf::ListFolderNoCase(folder, "*.HDR")) {
      if (osf::FindFileNoCase(folder, WithExtension(name, ".RFC")).empty()) osf::RemoveFile(folder + name);
    }
    for (const std::string& name : osf::ListFolderNoCase(folder, "*.DEC", true)) {
      if (osf::FindFileNoCase(folder, WithExtension(name, ".RFC")).empty()) DeleteDirectoryTree(folder + name);
    }
  });
}

void SortMessageList(MessageList& list, bool newestFirst) {
  std::sort(list.entries.begin(), list.entries.end(),
            [newestFirst](const MessageListEntry& a, const MessageListEntry& b) {
              // Comparing instead of subtracting avoids overflow. Equal time and path give 0,
              // hence false in both directions, as std::sort requires of its ordering. For equal
              // times, "a" comes before "b" oldest first and after it newest first.
              int c = a.timeNs < b.timeNs ? -1 : (a.timeNs > b.timeNs ? 1 : 0);
              if (c == 0) c = strcasecmp(a.path.c_str(), b.path.c_str());
              return newestFirst ? c > 0 : c < 0;
            });
}

std::string FormatListDate(int year, int month, int day) {
  // A month outside 1 to 12 yields an empty name instead of reading past the table, so 0, 0, 0
  // prints as " 0, 0".
  const char* name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
  char text[128];
  snprintf(text, sizeof text, "%s %d, %d", name, day, year);
  return text;
}

std::string FormatListTime(int hour, int minute) {
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

int CompareEntriesAscending(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  // strcasecmp promises only the sign of its result, so it is reduced to -1, 0 or 1 here, which
  // CompareEntriesDescending can then negate.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareEntriesDescending(const std::string& a, const std::string& b) { return -CompareEntriesAscending(a, b); }

}  // namespace gw
