// retention: old logs, old data, stale locks and damaged databases (see
// retention.h).
#include "core/retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace core {

// Deletes files by age and rebuilds message-id databases that fail a test. Age is judged in two
// ways: daily logs by the date in their name, everything else by last write time against a
// cut-off. ApplyLogRetention and ApplyDataRetention read the settings afresh, turn day counts into
// limits and hand folders to DeleteExpiredLogFiles or to the recursive walk DeleteFilesOlderThan
// starts. CheckDatabaseIntegrity is separate: it lists databases under the tracking folder and
// passes each one that fails to RepairDatabase, which moves it aside before dumping and reloading
// it.
#define AT(field) GW_KEY_FIELD(RetentionSettings, field)
// ErrorQRetainDays is kept as text, unlike the two numeric day counts, because there an explicit 0
// means something other than an empty value; ErrorQueueRetainDays tells them apart. For the
// numeric keys 0 turns into the default, 90 or 15.
constexpr KeySpec kRetentionKeys[4] = {
    {"LogRetainDays", AT(LogRetainDays), KeyType::Num, "", KeyRule::ZeroBecomes, 0, 90, OnChange::Update, 0},
    {"SMPPDataRetainDays", AT(SMPPDataRetainDays), KeyType::Num, "", KeyRule::ZeroBecomes, 0, 15, OnChange::Update, 0},
    {"ErrorQRetainDays", AT(ErrorQRetainDays), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"MessageIDTrackingDir", AT(MessageIDTrackingDir), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
};
#undef AT
static_assert(KeyTableFits(kRetentionKeys, std::size(kRetentionKeys)), "a retention field does not fit its key");

namespace {

constexpr time_t kDaySeconds = 86400;
constexpr time_t kStaleLockSeconds = 4 * 3600;
// Each level of the walk keeps its folder open while it goes deeper, so this also bounds the
// descriptors in use: the start folder is depth 0 and the deepest one entered is 64, 65 open at
// once.
constexpr int kMaxDepth = 64;

// The date of a daily log's name, in days since the epoch; -1 when the
// name is no daily log name.
long DailyLogDay(const char* name) {
  // The hyphen is part of each prefix, so "SMS-" cannot match SMSIN-20240101.LOG and the order of
  // the list does not matter.
  static const char* const kPrefixes[] = {"SMS-", "SMSIN-", "SMSOUT-", "SMSWEB-"};
  for (const char* prefix : kPrefixes) {
    size_t n = std::strlen(prefix);
    if (strncasecmp(name, prefix, n) != 0) continue;
    unsigned y, m, d;
    if (!ParseDateDigits(name + n, y, m, d)) return -1;
    if (m < 1 || m > 12 || d < 1 || d > 31) return -1;
    return DaysFromCivil(y, m, d);
  }
  return -1;
}

// Local time, because the log names carry local dates. As a day number it can be subtracted across
// month and year ends.
long TodayDay() {
  SystemTime now;
  GetLocalSystemTime(now);
  return DaysFromCivil(now.year, now.month, now.day);
}

std::string PrivateData() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return osf::WithSlash(dir);
}

std::string ProgramData() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  return osf::WithSlash(dir);
}

// A file another opener holds under the share lock is in use: it stays
// (tried again at the next run).
bool IsHeld(int dirFd, const char* name, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from waiting should the name have become a FIFO since the stat, and
  // O_NOFOLLOW refuses a link put there meanwhile. A file that cannot be opened counts as not
  // held, and the caller then tries to remove it.
  int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  // An exclusive request conflicts with shared and exclusive locks alike, so any other flock
  // holder shows up as EWOULDBLOCK. LOCK_NB makes it answer at once; a lock won here ends with the
  // close.
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  bool held = rc != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// "*.*" counts as everything, including names without a dot. The answer also decides whether
// emptied folders are removed, so a real pattern such as "*.LCK" leaves the folder tree standing.
bool IsAllPattern(const char* pattern) {
  return !pattern || !*pattern || std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0;
}

// One folder of the walk, opened through its parent without following a
// link; shown names are for the debug log only.
void DeleteOlderIn(int dirFd, const std::string& shown, const char* pattern, time_t cutOff, bool removeFolders,
                   int depth) {
  // Takes over dirFd: after fdopendir the stream owns it and closedir closes it, so only the
  // failure path closes it by hand. Until then dirFd stays usable for the *at calls below.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> folders;
  while (struct dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    // Without following, a link to a folder is not S_ISDIR: it is handled like a file, by the
    // link's own write time, and is never descended into.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Subfolders are only noted here and visited once this folder has been read to its end; the
      // pattern is not applied to their names.
      folders.push_back(name);
      continue;
    }
    if (!IsAllPattern(pattern) && !osf::MatchNoCase(pattern, name)) continue;
    // A file written exactly at cutOff stays.
    if (st.st_mtime >= cutOff) continue;
    // IsHeld runs first, so a held file is never unlinked. Held files and failed removals both end
    // in the log.
    if (IsHeld(dirFd, name, st) || ::unlinkat(dirFd, name, 0) != 0) WriteDebugLog("DeleteFilesOlderThan", (shown + name).c_str());
  }
  for (const std::string& name : folders) {
    if (depth < kMaxDepth) {
      int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) DeleteOlderIn(sub, shown + name + "/", pattern, cutOff, removeFolders, depth + 1);
    }
    // Only an empty folder goes.
    if (removeFolders) ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// Path with its trailing slashes removed (but "/" stays).
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The tracking folder is emptied whole: a setting that names the data
// folder itself or one above it must not empty that.
bool HoldsDataFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  char* data = ::realpath(ProgramData().c_str(), nullptr);
  bool holds = false;
  if (resolved && data) {
    // The closing slashes make the prefix test work on whole names: /srv/gw/ holds /srv/gw/data/,
    // while /srv/gw/da/ does not.
    std::string f = osf::WithSlash(resolved), d = osf::WithSlash(data);
    holds = d.compare(0, f.size(), f) == 0;
  }
  std::free(resolved);
  std::free(data);
  return holds;
}

std::string Sqlite3Program() {
  std::string placed = ProgramDir() + "sqlite3";
  if (::access(placed.c_str(), X_OK) == 0) return placed;
  return FindProgramOnPath("sqlite3");
}

// Writes the first line of a helper's error output to the debug log.
void LogRunErrors(const std::string& errPath) {
  std::string text;
  if (osf::ReadWholeFile(errPath, text) && !text.empty()) {
    text = text.substr(0, text.find('\n'));
    if (text.size() > 300) text.resize(300);
    WriteDebugLog("DatabaseIsCorrupt", text.c_str());
  }
  // Removed even when nothing was read, so the reload's messages do not mix with those of the
  // dump, which uses the same path.
  osf::RemoveFile(errPath);
}

void RepairDatabase(const std::string& path) {
  const char* tag = "DatabaseIsCorrupt";
  WriteDebugLog(tag, path.c_str());
  SystemTime t;
  GetLocalSystemTime(t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u.damaged", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string damaged = path + stamp;
  // The rename comes first, since the rebuilt database takes the old name. If it fails, nothing
  // else is touched.
  if (!osf::MoveFile(path, damaged)) {
    WriteDebugLogF(tag, "Unable to rename %s to %s", path.c_str(), damaged.c_str());
    return;
  }
  // The journal files belong to the damaged copy; left under the old name
  // they would be played into the rebuilt database.
  for (const char* side : {"-wal", "-shm", "-journal"})
    if (osf::FileExists(path + side)) osf::MoveFile(path + side, damaged + side);

  std::string sqlite3 = Sqlite3Program();
  if (sqlite3.empty()) {
    WriteDebugLogF(tag, "sqlite3 not found: %s is left damaged and a fresh database starts", damaged.c_str());
    return;
  }
  std::string tmp = path + ".tmp";
  std::string err = path + ".err";
  // -init /dev/null: no start-up file of the account running the gateway.
  std::vector<std::string> dump = {sqlite3, "-batch", "-init", "/dev/null", damaged, ".dump"};
  WriteDebugLogF(tag, "%s -batch -init /dev/null %s .dump > %s", sqlite3.c_str(), damaged.c_str(), tmp.c_str());
  SpawnResult r = RunProcess(dump, "", tmp, err, kSqliteRunMs);
  LogRunErrors(err);
  // A dump that never ran or was stopped is not loaded. The damaged copy stays under its new name
  // and nothing is left at path.
  if (!r.started || r.timedOut) {
    WriteDebugLogF(tag, r.timedOut ? "Dump of %s stopped after %d s" : "Unable to run sqlite3 for %s", damaged.c_str(),
                   kSqliteRunMs / 1000);
    osf::RemoveFile(tmp);
    return;
  }
  // An sqlite3 dump opens a transaction at its start, so loading one that closes with ROLLBACK
  // would undo every row. This must therefore happen before the reload.
  if (CommitPartialDump(tmp)) WriteDebugLog(tag, "Dump ended with errors: the rows read are kept");
  std::vector<std::string> load = {sqlite3, "-batch", "-init", "/dev/null", path};
  WriteDebugLogF(tag, "%s -batch -init /dev/null %s < %s", sqlite3.c_str(), path.c_str(), tmp.c_str());
  r = RunProcess(load, tmp, "", err, kSqliteRunMs);
  LogRunErrors(err);
  if (r.timedOut) WriteDebugLogF(tag, "Reload of %s stopped after %d s", path.c_str(), kSqliteRunMs / 1000);
  osf::RemoveFile(tmp);
}

}  // namespace

RetentionSettings ReadRetentionSettings() {
  RetentionSettings s{};
  LoadKeys(kRetentionKeys, &s,
           [](const KeySpec& e, const char* def) { return ReadSMSIniText("KORVEL", e.key, def ? def : ""); });
  return s;
}

int ErrorQueueRetainDays(const RetentionSettings& settings) {
  // Leading blanks are skipped and reading ends at the first non-digit: " 7 days" gives 7, "-5"
  // gives 3.
  const char* v = settings.ErrorQRetainDays;
  while (*v == ' ') ++v;
  if (!std::isdigit(static_cast<unsigned char>(*v))) return 3;
  // No further digit is taken once days reaches 100000, so the result is at most 999999 and cannot
  // overflow.
  long days = 0;
  while (std::isdigit(static_cast<unsigned char>(*v)) && days < 100000) days = days * 10 + (*v++ - '0');
  return static_cast<int>(days);
}

void DeleteExpiredLogFiles(const std::string& folder, int days) {
  long today = TodayDay();
  std::string dir = osf::WithSlash(folder);
  for (const std::string& name : osf::ListFolderNoCase(dir, "SMS*.LOG")) {
    long day = DailyLogDay(name.c_str());
    // With days 0 yesterday's log goes and today's stays. A negative day covers names that are no
    // daily log.
    if (day < 0 || day + days >= today) continue;
    if (!osf::RemoveFile(dir + name)) WriteDebugLog("DeleteExpiredLogFiles", (dir + name).c_str());
  }
}

void ApplyLogRetention() {
  int days = ReadRetentionSettings().LogRetainDays;
  if (days < 0) days = 90;
  char logs[MAX_PATH];
  GetLogDirectory(logs);
  DeleteExpiredLogFiles(logs, days);
  std::string users = GetUserDirectory("");
  for (const std::string& user : osf::ListFolderNoCase(users, "*", true))
    DeleteExpiredLogFiles(users + user + "/", days);
}

void DeleteFilesOlderThan(const std::string& folder, const char* pattern, time_t cutOff) {
  std::string start = WithoutSlash(folder);
  if (start.empty()) return;
  int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  bool removeFolders = IsAllPattern(pattern);
  // The walk takes over fd and closes it. The rmdir after it succeeds only if the start folder is
  // empty by then.
  DeleteOlderIn(fd, start + "/", pattern, cutOff, removeFolders, 0);
  if (removeFolders) ::rmdir(start.c_str());
}

std::string GetMessageIDTrackingDirectory() {
  std::string dir = ReadRetentionSettings().MessageIDTrackingDir;
  if (!dir.empty()) return osf::WithSlash(dir);
  std::string base = ProgramData();
  dir = osf::FindFileNoCase(base, "SMPPData");
  if (dir.empty()) {
    dir = base + "SMPPData";
    // Only the default folder is created. The walk in ApplyDataRetention may remove it once
    // emptied, and the next call makes it again.
    osf::MakeDirs(dir);
  }
  return osf::WithSlash(dir);
}

void ApplyDataRetention() {
  RetentionSettings s = ReadRetentionSettings();
  time_t now = WallClockSeconds();
  int days = s.SMPPDataRetainDays < 0 ? 15 : s.SMPPDataRetainDays;

  // A live SMPP session keeps its flag open and locked; only flags nobody
  // holds are stale.
  std::string flags = GetSMPPActiveUsersDirectory(false);
  for (const std::string& name : osf::ListFolderNoCase(flags, "*.FLG")) {
    std::string path = flags + name;
    // A flag written within the current second is left for a later run, whatever the state of its
    // lock.
    if (osf::FileWriteTime(path) < now && osf::IsLockFree(path) && !osf::RemoveFile(path))
      WriteDebugLog("DeleteFilesOlderThan", path.c_str());
  }

  time_t cutOff = now - static_cast<time_t>(days) * kDaySeconds;
  std::string tracking = GetMessageIDTrackingDirectory();
  // With a folder configured, the default SMPPData folder is still aged when it exists, so data
  // from before the setting does not stay for good.
  if (s.MessageIDTrackingDir[0]) {
    std::string base = ProgramData();
    std::string own = osf::FindFileNoCase(base, "SMPPData");
    if (!own.empty()) DeleteFilesOlderThan(own, nullptr, cutOff);
  }
  if (HoldsDataFolder(tracking))
    WriteDebugLogF("ApplyDataRetention", "MessageIDTrackingDir %s holds the data folder: not emptied",
                   tracking.c_str());
  else
    DeleteFilesOlderThan(tracking, nullptr, cutOff);
  DeleteFilesOlderThan(PrivateData() + "MMSINQ", "*.D2?", cutOff);

  std::string queue = GetQueueBaseDirectory();
  // With 0 days the cut-off is now, so every *.ERR file written before this second is due.
  DeleteFilesOlderThan(queue, "*.ERR", now - static_cast<time_t>(ErrorQueueRetainDays(s)) * kDaySeconds);

  time_t staleCutOff = now - kStaleLockSeconds;
  DeleteFilesOlderThan(queue, "*.LCK", staleCutOff);
  DeleteFilesOlderThan(PrivateData() + "TEMP", nullptr, staleCutOff);
  DeleteFilesOlderThan(PrivateData(), "*.TMP", staleCutOff);
}

bool CommitPartialDump(const std::string& dumpPath) {
  static const std::string kRollback = "ROLLBACK; -- due to errors";
  osf::File f;
  if (osf::OpenFile(dumpPath, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0) return false;
  int64_t size = f.Size();
  // Only the last 64 bytes are read, enough for the 26-character closing line and its line ends,
  // so a large dump is not loaded whole.
  int64_t from = size > 64 ? size - 64 : 0;
  if (!f.Seek(from)) return false;
  std::string tail;
  if (!f.ReadAll(tail)) return false;
  size_t end = tail.find_last_not_of("\r\n");
  if (end == std::string::npos || end + 1 < kRollback.size()) return false;
  size_t at = end + 1 - kRollback.size();
  if (tail.compare(at, kRollback.size(), kRollback) != 0) return false;
  // The text must start its own line; the same words at the end of a longer line do not count.
  if (at > 0 && tail[at - 1] != '\n') return false;
  // Back from tail to file position: in a 1000-byte dump ending in one newline, from is 936, at is
  // 37 and the file is cut at 973.
  int64_t cut = from + static_cast<int64_t>(at);
  return f.Truncate(cut) && f.Seek(cut) && f.WriteAll("COMMIT;\n");
}

void CheckDatabaseIntegrity(bool startUp) {
  if (!LoadTobrinDLL() || !Tobrin.sqlTestDatabaseOK) return;
  std::string tracking = GetMessageIDTrackingDirectory();
  std::vector<std::string> folders = {tracking};
  for (const std::string& sub : osf::ListFolderNoCase(tracking, "*", true)) folders.push_back(tracking + sub + "/");
  // Names ending in .damaged or .tmp do not match, so copies set aside by a repair are not tested
  // again.
  std::string pattern = "*.DB";
  if (startUp) {
    SystemTime t;
    GetLocalSystemTime(t);
    char today[16];
    std::snprintf(today, sizeof today, "%04u%02u%02u.DB", t.year, t.month, t.day);
    pattern = today;
  }
  for (const std::string& folder : folders) {
    // Looked at between folders only; the files of a folder already begun are finished, repairs
    // included.
    if (ShutdownFlag) return;
    for (const std::string& name : osf::ListFolderNoCase(folder, pattern)) {
      std::string path = folder + name;
      WriteDebugLog("CheckDatabaseIntegrity", path.c_str());
      if (!Tobrin.sqlTestDatabaseOK(path.c_str())) RepairDatabase(path);
    }
  }
}

}  // namespace core
