// queue_paths: the folders that hold queue files (see queue_paths.h).
#include "core/queue_paths.h"

#include <cstdio>

#include "core/key_table.h"
#include "core/process_frame.h"
#include "core/util/published.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// This module's own lock.
CriticalSection& InboundBucketLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// The counters behind the bucket and day folders. They live in memory only, so a restarted process
// begins again from zero; every access takes InboundBucketLock().
struct BucketState {
  QueueBucketCount inbound;
  QueueBucketCount perUser;
  unsigned dayKey = 0;  // yyyymmdd of the day counter
  uint32_t dayCalls = 0;
};

BucketState g_buckets;

// Gives an empty string for a setting that is absent, which the callers take as "use the default
// folder".
std::string KorvelText(const char* key) { return ReadSMSIniText("KORVEL", key, "", MAX_PATH); }

std::string ProgramData() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  return dir;
}

// The folder settings of KORVEL.INI and the data folder the request path
// asks for several times per request, kept per thread while this thread
// reads the same KORVEL.INI (ini::DocumentSerial) and the same data folder,
// and for at most a second (so the data folder's own check in
// GetProgramDataDirectory still runs that often).
struct KeptFolders {
  uint64_t serial = 0;
  // 0 means nothing has been kept yet on this thread, so the first call of Folders() always reads
  // the settings.
  uint64_t atMs = 0;
  std::string home;
  std::string programData;
  std::string qDir, usersDir, usersQDir, usersLogDir;
};

constexpr uint64_t kKeptFoldersMs = 1000;

// The reference is to this thread's own copy, which a later call on the same thread may refill.
// Copy a field before calling anything that may come back here.
const KeptFolders& Folders() {
  thread_local KeptFolders k;
  const char* ini = SMSIniGetFilename();
  // Taken before the settings are read and compared again afterwards, so that a change of file in
  // between is noticed.
  const uint64_t serial = ini::DocumentSerial(ini);
  const std::string& home = DataHome();
  const uint64_t now = MonotonicMs();
  // With atMs 5000 the copy serves calls up to 5999 and is read again at 6000, even if neither the
  // serial nor the home has changed.
  if (k.atMs != 0 && k.serial == serial && now - k.atMs < kKeptFoldersMs && k.home == home) return k;
  k.qDir = KorvelText("QDir");
  k.usersDir = KorvelText("UsersDir");
  k.usersQDir = KorvelText("UsersQDir");
  k.usersLogDir = KorvelText("UsersLogDir");
  k.programData = ProgramData();
  k.home = DataHome();
  // Read under another file than the serial names: looked at again next time.
  k.serial = ini::DocumentSerial(ini) == serial ? serial : 0;
  k.atMs = now;
  return k;
}

// The setting with '/', else the default folder (created when asked).
std::string FolderSetting(const std::string& value, const std::string& def, bool createDefault) {
  // A configured folder is returned without checking that it exists; only the default is ever
  // created here.
  if (!value.empty()) return osf::WithSlash(value);
  if (createDefault && !osf::IsDirectory(def)) osf::MakeDirs(def);
  return osf::WithSlash(def);
}

bool EnsureFolder(const std::string& dir) { return osf::IsDirectory(dir) || osf::MakeDirs(dir); }

// Takes the next bucket id of one kind (under the bucket lock).
uint32_t NextBucketId(QueueBucketCount& b) {
  // NextQueueBucketStamp does no locking itself, so its read, test and increment must all happen
  // while this lock is held.
  CSLock lock(InboundBucketLock());
  return NextQueueBucketStamp(b, MaxQDirEntries());
}

bool BulkSmsInEnabled() {
  char value[32];
  SMSIniGetProfileString("KORVEL", "EnableBulkSmsIn", "Yes", value, sizeof value);
  return IsTrueValue(value);
}

// folder + suffix, or folder with '/' added (osf::WithSlash) for no suffix,
// then "user/" for a given user: in one string, as these paths are made
// several times per request.
std::string FolderWithUser(const std::string& folder, const char* suffix, const char* user) {
  // A suffix is joined on as it stands, so folder must then already end in '/' and the suffix must
  // bring its own. "/data/" with "USERS/" and user "a/b" gives "/data/USERS/a-b/"; a null or empty
  // user gives "/data/USERS/".
  std::string dir = *suffix ? folder + suffix : osf::WithSlash(folder);
  if (user && *user) {
    AppendSafeFolderName(dir, user);
    dir += '/';
  }
  return dir;
}

std::string Hex8(uint32_t v) {
  char out[16];
  std::snprintf(out, sizeof out, "%08X", v);
  return out;
}

}  // namespace

namespace {
Published<QueueNamingOptions>& NamingSlot() {
  static auto* slot = new Published<QueueNamingOptions>;
  return *slot;
}
}  // namespace

void SetQueueNamingOptions(const QueueNamingOptions& options) { NamingSlot().Set(options); }
const QueueNamingOptions& CurrentQueueNaming() { return NamingSlot().Get(); }

uint32_t NextQueueBucketStamp(QueueBucketCount& counter, uint32_t maxEntries) {
  // Also keeps the remainder below from dividing by zero.
  if (maxEntries == 0) maxEntries = 10000;
  if (counter.count == 0) {
    counter.stamp = static_cast<uint32_t>(WallClockSeconds());
    counter.count = 1;
  } else {
    // Tested before this file is counted. With maxEntries 3 and a first stamp of 1000, files one
    // to three get 1000; the fourth finds count at 3 and gets 1001.
    if (counter.count % maxEntries == 0) counter.stamp += 1;
    counter.count += 1;
  }
  return counter.stamp;
}

// Never returns 0, so callers can divide by it without a check.
uint32_t MaxQDirEntries() {
  const uint32_t n = CurrentQueueNaming().maxQDirEntries;
  return n > 0 ? n : 10000u;
}

bool IsLocalUserRoute(const char* route) { return route && StartsWithNoCase(route, "localuser:"); }

void AppendSafeFolderName(std::string& out, std::string_view text) {
  // Only the text added from here on is cleaned; the slashes of a path already in out must
  // survive.
  const size_t at = out.size();
  out.append(text);
  for (size_t i = at; i < out.size(); ++i) {
    char& c = out[i];
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise be negative and count as control characters.
    if (c == ':' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  // Replacing the first dot is enough to defuse "..": it becomes "-.", and "../x" becomes "-.-x".
  if (out.size() > at && out[at] == '.') out[at] = '-';
}

std::string SafeFolderName(const std::string& text) {
  std::string out;
  AppendSafeFolderName(out, text);
  return out;
}

std::string GetQueueBaseDirectory() {
  const KeptFolders& k = Folders();
  return k.qDir.empty() ? k.programData + "Q/" : osf::WithSlash(k.qDir);
}

std::string GetOutboundQueueDirectory(const char* route, const char* subQueue, uint32_t count,
                                      const DelayUntilTime* delay) {
  std::string path = GetQueueBaseDirectory();
  if (IsDelayUntilTimeInFuture(delay)) {
    char date[32], time[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", delay->year, delay->month, delay->day);
    std::snprintf(time, sizeof time, "%02u%02u", delay->hour, delay->minute);
    std::string scheduled = path + "DELAYQ/" + date + "/" + time + "/";
    // The levels are made in order and the first failure stops the chain, leaving path at the
    // queue base folder.
    if (EnsureFolder(path + "DELAYQ") && EnsureFolder(path + "DELAYQ/" + date) && EnsureFolder(scheduled))
      path = scheduled;
  }
  bool hasRoute = route && *route;
  bool hasSub = subQueue && *subQueue;
  uint32_t max = MaxQDirEntries();
  // Nothing could add a folder name here. Other routes go on, though they may still end up without
  // a folder, which the last line handles.
  if (!hasSub && count < max && (!hasRoute || IsLocalUserRoute(route))) return path;

  std::string folder;
  if (hasRoute && CurrentQueueNaming().useRouteQueues && !IsLocalUserRoute(route) && !EqualNoCase(route, kInvalidRoute))
    folder = std::string("RT_-_") + route + "_-_";
  if (hasSub) folder += subQueue;
  // Cleaned as one name, before the bucket part is added. A leading '.' of subQueue is therefore
  // replaced only when no route part stands before it.
  folder = SafeFolderName(folder);
  if (count >= max) {
    char bucket[16];
    // With 10000 entries per folder, a count of 25000 gives 2, so route "north" with sub-queue "A"
    // ends in "RT_-_north_-_A###0002/".
    std::snprintf(bucket, sizeof bucket, "###%04X", count / max);
    folder += bucket;
  }
  // A route that makes no folder adds nothing, not an empty folder level.
  return folder.empty() ? path : path + folder + "/";
}

std::string GetBulkQueueDirectory() { return FolderSetting(KorvelText("BulkQDir"), ProgramData() + "BULKQ", true); }

std::string GetMMSCDataDirectory() {
  char value[MAX_PATH];
  MMSCIniGetProfileString("MMSC", "DataDir", "", value, sizeof value);
  return FolderSetting(value, ProgramData() + "MMSCDATA", true);
}

std::string GetSMSInDirectory() { return FolderSetting(KorvelText("SmsInDir"), ProgramData() + "SMS-IN/", false); }

std::string GetPHPDirectory() { return FolderSetting(KorvelText("PHPDir"), ProgramData() + "PHP/", false); }

std::string GetSMSInBucketDirectory(uint64_t inboundQueueSize) {
  std::string dir = GetSMSInDirectory();
  // A queue of exactly MaxQDirEntries() files still uses the plain folder. Each call that gets
  // past both tests counts as one file in the bucket, so call once per file.
  if (inboundQueueSize > MaxQDirEntries() && BulkSmsInEnabled()) dir += Hex8(NextBucketId(g_buckets.inbound)) + "/";
  return dir;
}

std::string GetSMSInDailyDirectory() {
  SystemTime now;
  GetLocalSystemTime(now);
  // 7 March 2024 becomes 20240307, a number that differs for every date.
  unsigned today = now.year * 10000 + now.month * 100 + now.day;
  uint32_t n;
  {
    // Held only for the counter; the folder is made after the lock is released, so slow disk work
    // does not block other threads.
    CSLock lock(InboundBucketLock());
    if (g_buckets.dayKey != today) {
      g_buckets.dayKey = today;
      g_buckets.dayCalls = 0;
    }
    n = g_buckets.dayCalls++;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%08u", today);
  std::string dir = GetSMSInDirectory() + name;
  // With 10000 entries, calls 0 to 9999 of the day get "20240307" and call 10000 gets
  // "2024030701"; part 0 adds no suffix.
  if (uint32_t part = n / MaxQDirEntries()) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02u", part);
    dir += suffix;
  }
  dir += "/";
  // The result is not checked: the path is returned even when the folder could not be made.
  EnsureFolder(dir);
  return dir;
}

std::string GetUserDirectory(const char* user) {
  const KeptFolders& k = Folders();
  return k.usersDir.empty() ? FolderWithUser(k.programData, "USERS/", user) : FolderWithUser(k.usersDir, "", user);
}

std::string GetUserMMSInboxDirectory(const char* user) { return GetUserDirectory(user) + "MMSQ/"; }

std::string GetUserQueueDirectory(const char* user) {
  // A copy, not a reference: GetUserDirectory below calls Folders() again, which may refill the
  // kept strings.
  const std::string base = Folders().usersQDir;
  std::string dir = base.empty() ? GetUserDirectory(user) : FolderWithUser(base, "", user);
  return dir + "Q/";
}

std::string GetUserQueueBucketDirectory(const char* user) {
  std::string dir = GetUserQueueDirectory(user);
  // Unlike the inbound folder, this does not depend on the queue size. One counter serves all
  // users, so the id moves on with their files taken together.
  if (BulkSmsInEnabled()) dir += Hex8(NextBucketId(g_buckets.perUser)) + "/";
  return dir;
}

std::string GetUserLogDirectory(const char* user) {
  const KeptFolders& k = Folders();
  // Without UsersLogDir the logs go straight into the user's own folder.
  if (k.usersLogDir.empty()) return GetUserDirectory(user);
  return FolderWithUser(k.usersLogDir, "", user);
}

std::string GetSMPPActiveUsersDirectory(bool create) {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  std::string data = osf::FindFileNoCase(dir, "SMPPData");
  // An existing folder keeps the spelling found on disk, so no second one differing only in case
  // is made beside it.
  std::string path = (data.empty() ? std::string(dir) + "SMPPData" : data) + "/ActiveUsers/";
  if (create) osf::MakeDirs(path);
  return path;
}

void ResetBucketCountersForTests() {
  CSLock lock(InboundBucketLock());
  // With the counts back at 0, the next bucket id is taken from the clock again.
  g_buckets = BucketState{};
}

std::string GetMMSInDirectory() {
  char value[MAX_PATH];
  // Read directly rather than through Folders(), so this setting is not held for up to a second.
  SMSIniGetProfileString("KORVEL", "MMSDir", "", value, sizeof value);
  if (value[0]) return osf::WithSlash(value);
  char data[MAX_PATH];
  GetProgramDataDirectory(data);
  std::string dir = std::string(data) + "MMS-IN/";
  if (!osf::IsDirectory(dir)) osf::MakeDirs(dir);
  return dir;
}

}  // namespace core
