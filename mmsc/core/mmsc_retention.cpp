// mmsc_retention: see mmsc_retention.h.
#include "mmsc/core/mmsc_retention.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/retention.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_paths.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Removes expired store folders, logs, web-view copies and orphaned queue records, and moves old
// per-user counter files into the users' own folders. Dated names become day numbers through
// DayOfDateName and are compared with Today by Expired, while web-view copies go by file age.
// MoveMMSCUsersFiles moves a file when the target is free; otherwise it merges a quota file or
// drops an error file. No state is kept between runs, so whatever is skipped is simply met again
// at a later run.
constexpr unsigned kQuotaMergeWaitMs = 30000;

// Anything that does not parse to a positive number gives the fallback, so a zero or negative
// setting cannot shorten the retention to nothing.
int RetainDays(const char* key, int fallback) {
  char value[499] = {0};
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  int days = core::ParseIniNumber(value);
  return days > 0 ? days : fallback;
}

// Uses the same day count as DayOfDateName, so the two can be subtracted directly, across month
// and year ends too.
long Today() {
  SystemTime now;
  GetLocalSystemTime(now);
  return core::DaysFromCivil(now.year, now.month, now.day);
}

// Old enough to go: more than days calendar days before today, and never
// a date after today.
bool Expired(long day, long today, int days) { return day >= 0 && day <= today && today - day > days; }

// lstat looks at the entry itself, so a symbolic link to a folder is refused here.
bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramData() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  return osf::WithSlash(dir);
}

// Reads up to 1464 bytes of a counter file as 366 counts (missing ones 0).
void ReadCounts(osf::File& file, uint32_t* counts) {
  // Zeroed first, because a new or short file fills only part of the buffer and the other slots
  // must read as 0.
  uint8_t bytes[core::kCounterFileSize] = {};
  size_t got = 0;
  file.Seek(0);
  core::ReadFileWithRetry(file, bytes, sizeof bytes, &got);
  // Lowest byte first: bytes 01 02 00 00 give 513. Each byte is widened before the shift so that
  // the top one stays unsigned.
  for (int i = 0; i < core::kCounterSlots; ++i)
    counts[i] = uint32_t{bytes[i * 4]} | uint32_t{bytes[i * 4 + 1]} << 8 | uint32_t{bytes[i * 4 + 2]} << 16 |
                uint32_t{bytes[i * 4 + 3]} << 24;
}

// Takes the larger count per slot instead of the sum, so merging the same source twice, for
// instance after a failed removal, changes nothing. Both files are opened before either is read.
void MergeQuotaFile(const std::string& source, const std::string& target) {
  osf::File into, from;
  if (core::CreateFileWithRetry(target, osf::kReadWrite, osf::kShareRead, osf::kOpenAlways, false, kQuotaMergeWaitMs,
                                into) != 0) {
    core::WriteDebugLogF("MoveMMSCUsersFiles", "Unable to open %s; %s stays", target.c_str(), source.c_str());
    return;
  }
  if (core::CreateFileWithRetry(source, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false,
                                kQuotaMergeWaitMs, from) != 0)
    return;
  uint32_t a[core::kCounterSlots], b[core::kCounterSlots];
  ReadCounts(into, a);
  ReadCounts(from, b);
  uint8_t bytes[core::kCounterFileSize];
  for (int i = 0; i < core::kCounterSlots; ++i) {
    // With 5 in the target and 3 in the source the slot stays 5.
    uint32_t v = a[i] > b[i] ? a[i] : b[i];
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // The source goes only after the merged counts are written; on failure it stays for another
  // start.
  if (into.Seek(0) && core::WriteFileWithRetry(into, bytes, sizeof bytes, nullptr)) osf::RemoveFile(source);
}

}  // namespace

long DayOfDateName(const char* digits) {
  unsigned y, m, d;
  if (!core::ParseDateDigits(digits, y, m, d)) return -1;
  // "20240015" is therefore read as 15 January 2024.
  if (m == 0) m = 1;
  if (m > 12 || d < 1 || d > 31) return -1;
  return core::DaysFromCivil(y, m, d);
}

void DeleteOldMMSCData() {
  const int days = RetainDays("DataRetainDays", 30);
  const long today = Today();
  std::string root = core::GetMMSCDataDirectory();
  for (const std::string& name : osf::ListFolderNoCase(root, "*", true)) {
    // DayOfDateName looks only at the first eight characters, so the length test keeps out longer
    // names. A name that is no date gives -1, which Expired refuses.
    if (name.size() != 8 || !Expired(DayOfDateName(name.c_str()), today, days)) continue;
    std::string folder = root + name;
    if (!IsRealFolder(folder)) continue;
    core::WriteDebugLogF("DeleteOldMMSCData", "Deleting %s", folder.c_str());
    // With a cut-off this far ahead every file counts as older, so the date in the folder's name
    // decides and not the files' own times.
    core::DeleteFilesOlderThan(folder, nullptr, static_cast<time_t>(INT64_MAX / 2));
  }
}

void DeleteOldMMSCLogs() {
  const int days = RetainDays("LogRetainDays", 90);
  const long today = Today();
  char dir[MAX_PATH];
  GetMMSCLogDirectory(dir);
  std::string folder = osf::WithSlash(dir);
  for (const std::string& name : osf::ListFolderNoCase(folder, "MMSC-*.LOG")) {
    // Skips "MMSC-", whose presence the pattern ensures. A log without a date after it gives -1
    // and is kept.
    if (!Expired(DayOfDateName(name.c_str() + 5), today, days)) continue;
    struct stat st;
    std::string path = folder + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !osf::IsLockFree(path)) continue;
    osf::RemoveFile(path);
  }
}

void DeleteOldMMSSMSData() {
  const int days = RetainDays("DataRetainDays", 15);
  // Counts back in seconds, not calendar days: 15 days are 1296000 seconds before this moment.
  time_t cutOff = static_cast<time_t>(WallClockSeconds()) - static_cast<time_t>(days) * 86400;
  std::string root = GetMMSSMSDataDirectory();
  for (const std::string& name : osf::ListFolderNoCase(root, "*", true)) {
    if (name.find('.') != std::string::npos || !IsRealFolder(root + name)) continue;
    core::DeleteFilesOlderThan(root + name, nullptr, cutOff);
  }
}

void DeleteOrphanVASPQRecords() {
  std::string folder = GetVASPQDirectory();
  for (const std::string& name : osf::ListFolderNoCase(folder, "*.INI")) {
    std::string stem = name.substr(0, name.rfind('.'));
    if (!osf::FindFileNoCase(folder, stem + ".MMS").empty()) continue;
    std::string path = folder + name;
    // A record that another opener holds is left, since its message file may still be on the way.
    if (osf::IsLockFree(path)) osf::RemoveFile(path);
  }
}

void MoveMMSCUsersFiles() {
  core::WriteDebugLog("MoveMMSCUsersFiles", "Thread started");
  std::string old = osf::FindFileNoCase(ProgramData(), "MMSCUsers");
  if (!old.empty() && IsRealFolder(old)) {
    // The slash is added after the folder check, because lstat on a path ending in '/' would
    // follow a link.
    old = osf::WithSlash(old);
    for (const char* pattern : {"*.QTA", "*.ERR"}) {
      const bool quota = pattern[2] == 'Q';
      for (const std::string& name : osf::ListFolderNoCase(old, pattern)) {
        // Leaves only the inner loop; the next pattern stops at its first name in the same way,
        // and the end of the thread is still logged.
        if (core::ShutdownFlag) break;
        size_t dash = name.find('-');
        // The text before the first '-' is the user's number, so a name without one, or beginning
        // with it, has no owner and stays.
        if (dash == std::string::npos || dash == 0) continue;
        std::string folder = GetMMSCUserDirectory(name.substr(0, dash));
        if (folder.empty()) continue;
        std::string source = old + name, target = folder + name;
        if (!osf::FileExists(target))
          osf::MoveFile(source, target);
        else if (quota)
          MergeQuotaFile(source, target);
        else
          osf::RemoveFile(source);
      }
    }
  }
  core::WriteDebugLog("MoveMMSCUsersFiles", "Thread ended");
}

void MMSCMigrateUserDBThread() {
  core::WriteDebugLog("MMSCMigrateUserDBThread", "Thread started");
  if (!MMSCMigrateUserDB()) core::WriteDebugLog("MMSCMigrateUserDBThread", "Unable to open the MMSC user store");
  core::WriteDebugLog("MMSCMigrateUserDBThread", "Thread ended");
}

}  // namespace mmsc
