// mmsc_id_index: message-id tracking and e-mail display names (see
// mmsc_id_index.h).
#include "mmsc/core/mmsc_id_index.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "mmsc/core/mmsc_paths.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"

namespace mmsc {

namespace {

const char kFindTag[] = "FindMM7MessageIDTracking";

// yyyy * 12 + month - 1 of the last recording; 0 before the first.
std::atomic<unsigned> g_lastMonth{0};

unsigned MonthNumber(unsigned year, unsigned month) { return year * 12 + month - 1; }

// A key or value the index keeps whole.
bool FitsIndex(std::string_view text) {
  return !text.empty() && text.size() <= kIndexKeySize && text.find('\0') == std::string_view::npos;
}

std::string IdFolder() {
  std::string folder = GetVASPConfigDirectory() + "VASPOUT/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

std::string MonthIndexPath(const std::string& folder, unsigned monthNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "ID%04u%02u", monthNumber / 12, monthNumber % 12 + 1);
  return folder + name;
}

// Removes ID<yyyymm>.DB (and SQLite's files beside it) of months before
// the one before thisMonth.
void RemoveOldMonthlyIndexes(const std::string& folder, unsigned thisMonth) {
  for (const std::string& name : osf::ListFolderNoCase(folder, "ID*.DB*")) {
    unsigned year = 0, month = 0;
    char dot = 0;
    if (name.size() < 11 || std::sscanf(name.c_str() + 2, "%4u%2u%c", &year, &month, &dot) != 3 || dot != '.') continue;
    bool digits = true;
    for (size_t i = 2; i < 8; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (!digits || month < 1 || month > 12) continue;
    if (MonthNumber(year, month) + 1 < thisMonth) osf::RemoveFile(folder + name);
  }
}

// The whole record of key and value.
void MakeRecord(uint8_t (&record)[kIndexRecordSize], std::string_view key, std::string_view value) {
  memset(record, 0, sizeof record);
  memcpy(record, key.data(), key.size());
  memcpy(record + kIndexValueOffset, value.data(), value.size());
}

// Inserts into the index at path, made when its file does not exist.
bool InsertInto(const std::string& path, std::string_view key, std::string_view value) {
  IndexFileHandle handle;
  if (!IndexFileOpen(path.c_str(), &handle, kDravonGenericRead | kDravonGenericWrite)) {
    if (osf::FileExists(IndexFileName(path))) return false;  // there but in use or damaged
    if (!IndexFileCreate(path.c_str(), kIndexRecordSize, kIndexKeySize, &handle)) return false;
  }
  uint8_t record[kIndexRecordSize];
  MakeRecord(record, key, value);
  return IndexFileInsertRecord(&handle, record) != 0;
}

std::optional<std::string> FindIn(const std::string& path, std::string_view key) {
  IndexFileHandle handle;
  if (!IndexFileOpen(path.c_str(), &handle, kDravonGenericRead)) return std::nullopt;
  std::string wanted(key);
  uint8_t record[kIndexRecordSize];
  if (!IndexFileFindRecord(&handle, wanted.c_str(), record)) return std::nullopt;
  const char* value = reinterpret_cast<const char*>(record + kIndexValueOffset);
  return std::string(value, strnlen(value, kIndexKeySize));
}

// The longest start of text that fits a value and ends on a character.
std::string_view CutToValue(std::string_view text) {
  if (text.size() <= kIndexKeySize) return text;
  size_t n = kIndexKeySize;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// <UsersDir><user>/EMNAME, or empty for a user that is no folder name.
std::string EMailNameIndexPath(std::string_view user) {
  if (!core::IsAccountFolderName(user)) return "";
  std::string name(user);
  return core::GetUserDirectory(name.c_str()) + "EMNAME";
}

}  // namespace

void ResetMessageIDTrackingMonthForTests() { g_lastMonth = 0; }

bool AddMM7MessageIDTracking(std::string_view remoteId, std::string_view localId) {
  if (!FitsIndex(remoteId) || !FitsIndex(localId)) return false;
  SystemTime now;
  GetLocalSystemTime(now);
  unsigned month = MonthNumber(now.year, now.month);
  std::string folder = IdFolder();
  if (g_lastMonth.exchange(month) != month) RemoveOldMonthlyIndexes(folder, month);
  return InsertInto(MonthIndexPath(folder, month), remoteId, localId);
}

std::optional<std::string> FindMM7MessageIDTracking(std::string_view remoteId) {
  // The peer's id as a log line: control characters (and a NUL) blanked.
  std::string shown(remoteId);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  core::WriteDebugLog(kFindTag, shown.c_str());
  if (!FitsIndex(remoteId)) return std::nullopt;
  SystemTime now;
  GetLocalSystemTime(now);
  unsigned month = MonthNumber(now.year, now.month);
  std::string folder = IdFolder();
  std::optional<std::string> local = FindIn(MonthIndexPath(folder, month), remoteId);
  if (!local) local = FindIn(MonthIndexPath(folder, month - 1), remoteId);
  if (local) core::WriteDebugLog(kFindTag, local->c_str());
  return local;
}

bool AddEMailDisplayName(std::string_view user, std::string_view address, std::string_view displayName) {
  std::string path = EMailNameIndexPath(user);
  if (path.empty() || !FitsIndex(address) || displayName.find('\0') != std::string_view::npos) return false;
  std::string folder = path.substr(0, path.size() - 6);
  if (!osf::IsDirectory(folder) && !osf::MakeDirs(folder)) return false;
  return InsertInto(path, address, CutToValue(displayName));
}

std::optional<std::string> FindEMailDisplayName(std::string_view user, std::string_view address) {
  std::string path = EMailNameIndexPath(user);
  if (path.empty() || !FitsIndex(address)) return std::nullopt;
  return FindIn(path, address);
}

}  // namespace mmsc
