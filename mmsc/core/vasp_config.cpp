// vasp_config: VASP queue buckets, route lock files and the account check
// (see vasp_config.h).
#include "mmsc/core/vasp_config.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/passwords.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// The VASP queue bucket counter and its lock, made on first use and never
// destroyed (threads may outlive main).
struct VASPQBucket {
  // Held by GetVASPQBucketDirectory and ResetVASPQBucketForTests whenever they touch count.
  std::mutex lock;
  core::QueueBucketCount count;
};
VASPQBucket& Bucket() {
  static auto* bucket = new VASPQBucket;
  return *bucket;
}

std::string LockFolder() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  std::string folder = osf::WithSlash(dir) + "VASPLOCK/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

}  // namespace

std::string GetVASPQBucketDirectory() {
  std::string dir = GetVASPQDirectory();
  // Holding the shared pointer makes both settings read below come from one snapshot, even if new
  // settings are published meanwhile.
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  if (!settings || !settings->EnableBulkVASPQ) return dir;
  uint32_t stamp;
  {
    VASPQBucket& b = Bucket();
    std::lock_guard<std::mutex> hold(b.lock);
    stamp = core::NextQueueBucketStamp(b.count, static_cast<uint32_t>(settings->MaxQDirEntries));
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08X/", static_cast<unsigned>(stamp));
  return dir + name;
}

void ResetVASPQBucketForTests() {
  VASPQBucket& b = Bucket();
  std::lock_guard<std::mutex> hold(b.lock);
  b.count = core::QueueBucketCount{};
}

std::string GetVASPLockFileName(std::string_view route, unsigned n) {
  if (!core::IsAccountFolderName(route)) return "";
  std::string name;
  for (char c : route) {
    name += c;
    // Keeps names apart: route "a" with n 1 gives "a#1.LCK", while route "a#1" with n 0 gives
    // "a##1.LCK".
    if (c == '#') name += '#';
  }
  if (n > 0) name += "#" + std::to_string(n);
  return LockFolder() + name + ".LCK";
}

osf::File OpenVASPRouteLock(std::string_view route, unsigned n) {
  osf::File file;
  std::string path = GetVASPLockFileName(route, n);
  // A failed open is not reported separately, so the caller has to check that the returned File is
  // open before it treats the slot as its own.
  if (!path.empty()) osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, file);
  return file;
}

bool IsVASPRouteLockHeld(std::string_view route, unsigned n) {
  std::string path = GetVASPLockFileName(route, n);
  return !path.empty() && !osf::IsLockFree(path);
}

// The list is only a snapshot: another holder may take a slot before the caller does, so the
// result of OpenVASPRouteLock decides.
std::vector<unsigned> FreeVASPRouteSlots(std::string_view route, unsigned threadCount) {
  std::vector<unsigned> free;
  // IsVASPRouteLockHeld answers false for a route without a usable name, so without this test its
  // slots would all be listed as free.
  if (GetVASPLockFileName(route, 0).empty()) return free;
  for (unsigned n = 0; n < (threadCount ? threadCount : 1); ++n)
    if (!IsVASPRouteLockHeld(route, n)) free.push_back(n);
  return free;
}

std::optional<VASPUserRecord> FindVASPAccount(std::string_view name) {
  std::string text(name);
  if (text.size() != strlen(text.c_str())) return std::nullopt;  // a NUL inside names nothing
  VASPUserRecord record;
  if (!VASPFindUserRecord(text.c_str(), &record)) return std::nullopt;
  return record;
}

bool VASPPasswordMatches(const VASPUserRecord& record, std::string_view given) {
  // strnlen stops at the end of the array should the password fill it without a NUL.
  std::string_view stored(record.password, strnlen(record.password, sizeof record.password));
  return core::PasswordEquals(given, stored);
}

namespace {
// dir + the entry of that name (any case), else the name as given.
std::string EntryNoCase(const std::string& dir, std::string_view name) {
  std::string found = osf::FindFileNoCaseCached(dir, std::string(name));
  return found.empty() ? dir + std::string(name) : found;
}
}  // namespace

std::string VASPAccountFolder(std::string_view kind, std::string_view account) {
  if (!core::IsAccountFolderName(account)) return "";
  // The kind folder is resolved first, since the account is searched for inside the folder as it
  // is spelled on disk: with "vaspin/Acme" there, "VASPIN" and "ACME" lead to "vaspin/Acme/".
  std::string kindDir = EntryNoCase(GetVASPConfigDirectory(), kind) + "/";
  return EntryNoCase(kindDir, account) + "/";
}

std::string VASPAccountConfigFile(std::string_view account) {
  std::string dir = VASPAccountFolder("VASPIN", account);
  // An empty folder is passed back at once; otherwise the bare name "VASP.INI" would be returned
  // as if it belonged to an account.
  return dir.empty() ? dir : EntryNoCase(dir, "VASP.INI");
}

}  // namespace mmsc
