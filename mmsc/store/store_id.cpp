/*
 * Makes message ids that double as paths below the store root, and creates the folders and files
 * they name. NewMMSCMessageId builds an id and prepares its hour folder; CreateStoredMessageFile
 * then claims the name on disk and may change the id while doing so, so callers must use the id as
 * it stands afterwards. The last folder made is shared between threads under one lock.
 */
#include "mmsc/store/store_id.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/message_id.h"
#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "mmsc/core/page_helpers.h"

namespace mmsc {

namespace {

constexpr int kCreateAttempts = 100;

std::mutex g_folderLock;
std::string g_madeHourPath;  // the last hour folder made (root + hourPath)

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && core::EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

}  // namespace

MMSCMessageId MakeMMSCMessageId(const SystemTime& t, uint32_t number) {
  char text[48];
  // The remainders keep every field at its fixed width. 31 January 2024, 14 h, with number 0xABCD
  // gives "20240131/14/" and "0000ABCD", 20 characters.
  std::snprintf(text, sizeof text, "%04u%02u%02u/%02u/", t.year % 10000, t.month % 100, t.day % 100, t.hour % 100);
  MMSCMessageId id;
  id.number = number;
  id.hourPath = text;
  std::snprintf(text, sizeof text, "%08X", number);
  id.localId = id.hourPath + text;
  return id;
}

MMSCMessageId NewMMSCMessageId() {
  SystemTime now{};
  GetLocalSystemTime(now);
  MMSCMessageId id = MakeMMSCMessageId(now, core::GetSecureRandomID());
  // The result is not checked here; CreateStoredMessageFile makes the folders again if they turn
  // out to be missing.
  EnsureStoreFolders(id);
  return id;
}

bool EnsureStoreFolders(const MMSCMessageId& id) {
  std::string folder = core::GetMMSCDataDirectory() + id.hourPath;
  std::lock_guard<std::mutex> hold(g_folderLock);
  if (folder == g_madeHourPath) return true;
  // The lock is held while the folders are made, so another thread cannot see the path as made too
  // early. A failure leaves the remembered path alone, and the next call tries again.
  if (!osf::MakeDirs(folder)) return false;
  g_madeHourPath = folder;
  return true;
}

bool CreateStoredMessageFile(MMSCMessageId& id, osf::File& out, std::string& path, int* error) {
  int err = 0;
  bool foldersMade = false;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path = StoreFilePath(id.localId, "MMS");
    err = osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, out);
    if (err == 0) return true;
    if (err == ENOENT && !foldersMade) {
      // Removed since they were made (retention, an operator): make again.
      {
        // The inner block releases the lock before EnsureStoreFolders takes it again; std::mutex
        // is not recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> hold(g_folderLock);
        g_madeHourPath.clear();
      }
      foldersMade = true;
      if (EnsureStoreFolders(id)) continue;
    }
    // Only a taken name is worth another number. A second ENOENT, or folders that could not be
    // made, ends the loop here too.
    if (err != EEXIST) break;
    MMSCMessageId other = MakeMMSCMessageId(SystemTime{}, core::GetSecureRandomID());
    id.number = other.number;
    // Only the hex digits of the new id are used, so its time does not matter and the message
    // keeps its own date and hour.
    id.localId = id.hourPath + other.localId.substr(other.hourPath.size());
  }
  if (error) *error = err;
  return false;
}

std::string ExternalMessageId(std::string_view localId) {
  if (localId.find('@') != std::string_view::npos) return std::string(localId);
  std::string host = GetMMSCHostName();
  if (host.empty()) return std::string(localId);
  return std::string(localId) + "@" + host;
}

std::string StoreFilePath(std::string_view localId, const char* extension) {
  while (!localId.empty() && (localId.front() == '/' || localId.front() == '\\')) localId.remove_prefix(1);
  return core::GetMMSCDataDirectory() + std::string(localId) + "." + extension;
}

std::string StoreRecordPath(std::string_view id) {
  while (!id.empty() && (id.front() == '/' || id.front() == '\\')) id.remove_prefix(1);
  // One ending at most is removed: "/20240131/14/0000ABCD.MMS" becomes "20240131/14/0000ABCD.INI"
  // below the root.
  if (EndsWithNoCase(id, ".mms") || EndsWithNoCase(id, ".wml")) id.remove_suffix(4);
  return core::GetMMSCDataDirectory() + std::string(id) + ".INI";
}

}  // namespace mmsc
