// bulk_delay_threads: expanding bulk jobs and releasing scheduled files
// (see bulk_delay_threads.h).
#include "gateway/web/bulk_delay_threads.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/template.h"
#include "core/wait_knobs.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kBulkTag = "ThreadProcessBulkQ";
// Bounds the work on one job per visit, so a job that keeps receiving blocks can't hold its thread
// forever; blocks left over stay for a later visit.
constexpr int kMaxBlockPasses = 20;
constexpr size_t kMaxQueueFilePath = 261;

// yyyymmddhhmm of the current local minute.
uint64_t CurrentMinuteKey() {
  // Fields are packed in falling weight, so comparing numbers compares times: 5 March 2024, 14:07
  // gives 202403051407, and dividing by 10000 leaves the date 20240305.
  SystemTime now;
  GetLocalSystemTime(now);
  return ((static_cast<uint64_t>(now.year) * 100 + now.month) * 100 + now.day) * 10000 + now.hour * 100 +
         now.minute;
}

// The caller makes sure that text holds at least count characters; a count of 0 passes.
bool AllDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

uint64_t DigitsValue(const char* text, size_t count) {
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  return v;
}

// ---- bulk jobs

// True when the job's delay flag names a minute still ahead; a flag that
// does not (or cannot be read as a time) is deleted.
bool IsJobDelayed(const std::string& job) {
  std::vector<std::string> flags = osf::ListFolderNoCase(job, "QDelay-*.FLG");
  if (flags.empty()) return false;
  const std::string& name = flags.front();
  const char* digits = name.c_str() + 7;
  // The sizes are "QDelay-" (7), the digits (12) and ".FLG" (4). The comparison is strict, so a
  // flag naming the current minute no longer delays the job. Only the first flag listed is looked
  // at in one call.
  if (name.size() == 7 + 12 + 4 && AllDigits(digits, 12) && DigitsValue(digits, 12) > CurrentMinuteKey())
    return true;
  osf::RemoveFile(job + name);
  return false;
}

// M1.REQ, M2.REQ, ... until the first that cannot be read.
std::vector<std::string> LoadTemplates(const std::string& job) {
  std::vector<std::string> templates;
  for (unsigned n = 1; n <= kBulkJobMaxTemplates; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "M%u.REQ", n);
    std::string path = osf::FindFileNoCase(job, name);
    std::string text;
    // A gap ends the list: with M1, M2 and M4 present, only two templates are used.
    if (path.empty() || !osf::ReadWholeFile(path, text)) break;
    templates.push_back(std::move(text));
  }
  return templates;
}

// Writes the files of one block line into target.
void ExpandBlockLine(const std::string& line, const std::vector<std::string>& templates, const std::string& target) {
  // With two templates, "A@@CTR@@.REQ=100;r1" writes A1.REQ and A2.REQ, both for recipient 100 and
  // route r1. The split is at the first '=', and the first ';' after it starts the route.
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  // The name never carries a folder part, whoever wrote the block.
  std::string name = GetFileNameFromPath(line.substr(0, eq));
  if (name.empty() || name[0] == '.') return;
  size_t r = eq + 1;
  while (r < line.size() && line[r] == ' ') ++r;
  std::string recipient, route;
  size_t semi = line.find(';', r);
  if (semi == std::string::npos) {
    recipient = line.substr(r);
  } else {
    recipient = line.substr(r, semi - r);
    route = line.substr(semi + 1);
  }
  // Appended directly to the template text, so a template has to end with a line break or
  // PhoneNumber would run into its last line.
  std::string tail = "PhoneNumber=" + recipient + "\r\n";
  if (!route.empty()) tail += "SMSCRoute=" + route + "\r\n";
  for (size_t k = 0; k < templates.size(); ++k) {
    char fileName[kMaxQueueFilePath + 1];
    std::snprintf(fileName, sizeof fileName, "%s", name.c_str());
    ReplaceText(fileName, "@@CTR@@", std::to_string(k + 1).c_str(), sizeof fileName);
    if (!*fileName || fileName[0] == '.') continue;
    std::string path = target + fileName;
    if (path.size() > kMaxQueueFilePath) continue;
    if (osf::WriteFileAtomic(path, templates[k] + tail)) AddStatCounter(STAT_SMSQSIZE, 1);
  }
}

// Waits while the block's bucket holds too many queued files.
void WaitForQueueFolder(const std::string& target) {
  size_t limit = MaxQDirEntries() / 2;
  // A setting of 0 or 1 halves to 0, and no count is below 0, so without this floor the wait would
  // last until shutdown.
  if (limit < 2) limit = 2;
  bool waited = false;
  while (!ShutdownFlag) {
    if (CountMatchingFiles(target + "*.REQ") < limit) break;
    if (!waited) {
      WriteDebugLogF(kBulkTag, "Waiting on q directory %s", target.c_str());
      waited = true;
    }
    SleepMs(Waits().bulkDelaySleepMs);
  }
  if (waited) WriteDebugLog(kBulkTag, "Done waiting on q directory");
}

void ProcessBlock(const std::string& blockPath, const std::vector<std::string>& templates) {
  osf::File block;
  // Deleted when closed: a block is consumed once.
  if (osf::OpenFile(blockPath, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, true, block) != 0) return;
  char sub[16];
  // The mask keeps four hex digits: an id of 0x12345 gives "####2345".
  std::snprintf(sub, sizeof sub, "####%04X", GetNextUID() & 0xFFFFu);
  std::string target = GetOutboundQueueDirectory(nullptr, sub, 0, nullptr);
  if (!osf::IsDirectory(target)) osf::MakeDirs(target);
  std::string text;
  block.ReadAll(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    // The empty stretch between CR and LF has end equal to pos and is skipped, so CRLF, LF and CR
    // files all split alike.
    if (end > pos) ExpandBlockLine(text.substr(pos, end - pos), templates, target);
    pos = end + 1;
  }
  // Closing before the wait takes the finished block out of the job at once, however long the
  // bucket stays full.
  block.Close();
  WaitForQueueFolder(target);
}

void ProcessBulkJob(const std::string& job) {
  // Tested before the lock is taken, so a job that is still delayed is left without creating
  // LOCK.LCK.
  if (IsJobDelayed(job)) return;
  osf::File lock;
  if (osf::OpenFile(job + "LOCK.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, lock) != 0) return;
  std::vector<std::string> templates = LoadTemplates(job);
  bool finished = templates.empty();
  if (!finished) {
    // The folder is listed anew on each pass because the writer may add blocks while earlier ones
    // are being expanded.
    for (int pass = 0; pass < kMaxBlockPasses && !ShutdownFlag; ++pass) {
      std::vector<std::string> blocks = osf::ListFolderNoCase(job, "R*.BLK");
      if (blocks.empty()) break;
      for (const std::string& b : blocks) ProcessBlock(job + b, templates);
    }
  }
  templates.clear();
  // The writer holds BUILD.LCK until the job is complete.
  std::string build = osf::FindFileNoCase(job, "BUILD.LCK");
  if (!build.empty() && osf::IsLockFree(build)) osf::RemoveFile(build);
  // The order matters: once BUILD.LCK is gone the writer adds nothing more, so a block listing
  // made after that is final. Listing first could miss a block written just before the release,
  // and the job would be deleted with it.
  if (osf::FindFileNoCase(job, "BUILD.LCK").empty() && osf::ListFolderNoCase(job, "R*.BLK").empty()) finished = true;
  lock.Close();
  if (finished) DeleteDirectoryTree(job);
}

// ---- scheduled files

// Moves from to to without replacing an existing file, also across file
// systems.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return true;
  // Only a move across file systems goes on to the copy; any other failure, such as a file already
  // at the target, leaves the source where it is. errno has to be read before another call can
  // change it.
  if (errno != EXDEV) return false;
  std::string dir = to.substr(0, to.rfind('/') + 1);
  // The copy is made in the target's own folder, so the rename that follows stays within one file
  // system and the final name never shows a partial file.
  std::string temp = osf::TempNameIn(dir);
  if (!osf::CopyFile(from, temp)) {
    osf::RemoveFile(temp);
    return false;
  }
  if (!RenameNoReplace(temp, to)) {
    osf::RemoveFile(temp);
    return false;
  }
  // The source goes last: a stop before this point leaves two copies rather than none.
  osf::RemoveFile(from);
  return true;
}

// Relies on rmdir refusing a folder that still has entries, so callers may try it without
// checking; the result is ignored on purpose.
void RemoveFolderIfEmpty(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  ::rmdir(path.c_str());
}

// Moves every file of from into to (created when missing).
void ReleaseFolderFiles(const std::string& from, const std::string& to) {
  std::vector<std::string> files = osf::ListFolderNoCase(from, "*");
  // Returning here keeps an empty source from creating a target folder.
  if (files.empty()) return;
  if (!osf::IsDirectory(to)) osf::MakeDirs(to);
  for (const std::string& f : files)
    if (MoveNoReplace(from + f, to + f)) AddStatCounter(STAT_SMSQSIZE, 1);
}

// Works from the inside out, since the time folder can only be removed after its subfolders. A
// file that could not be moved keeps its folder, and a later pass tries it again.
void ReleaseTimeFolder(const std::string& timeDir, const std::string& qdir) {
  ReleaseFolderFiles(timeDir, qdir);
  for (const std::string& sub : osf::ListFolderNoCase(timeDir, "*", true)) {
    ReleaseFolderFiles(timeDir + sub + "/", qdir + sub + "/");
    RemoveFolderIfEmpty(timeDir + sub);
  }
  RemoveFolderIfEmpty(timeDir);
}

}  // namespace

void ProcessBulkQueueOnce() {
  std::string bulk = GetBulkQueueDirectory();
  for (const std::string& name : osf::ListFolderNoCase(bulk, "*", true)) {
    if (ShutdownFlag) return;
    std::string job = bulk + name + "/";
    if (osf::ListFolderNoCase(job, "R*.BLK").empty()) continue;
    ProcessBulkJob(job);
  }
}

void ProcessDelayQueueOnce() {
  // Read once, so the whole pass judges every folder against the same minute.
  uint64_t now = CurrentMinuteKey();
  std::string qdir = GetQueueBaseDirectory();
  std::string delay = osf::FindFileNoCase(qdir, "DELAYQ");
  if (delay.empty() || !osf::IsDirectory(delay)) return;
  delay = osf::WithSlash(delay);
  for (const std::string& date : osf::ListFolderNoCase(delay, "*", true)) {
    if (ShutdownFlag) return;
    // Skips future dates without listing their contents; today's date passes and is decided by the
    // time below.
    if (date.size() != 8 || !AllDigits(date.c_str(), 8) || DigitsValue(date.c_str(), 8) > now / 10000) continue;
    std::string dateDir = delay + date + "/";
    for (const std::string& time : osf::ListFolderNoCase(dateDir, "*", true)) {
      if (ShutdownFlag) return;
      // Only the first four characters count, so a folder name may continue after hhmm.
      if (time.size() < 4 || !AllDigits(time.c_str(), 4)) continue;
      // Date and time are compared as one number. At 202403051407, folder 20240305/1410 waits,
      // while 20240304/2359 is released although its time of day is later.
      if (DigitsValue(date.c_str(), 8) * 10000 + DigitsValue(time.c_str(), 4) > now) continue;
      ReleaseTimeFolder(dateDir + time + "/", qdir);
    }
    RemoveFolderIfEmpty(dateDir);
  }
}

void ThreadProcessBulkQ() {
  while (!ShutdownFlag) {
    ProcessBulkQueueOnce();
    SleepMs(Waits().bulkDelaySleepMs);
  }
}

// The flag is tested between sleeps and also inside the pass, so shutdown need not wait for all of
// DELAYQ; folders not reached stay for the next start.
void ThreadProcessDelayQ() {
  while (!ShutdownFlag) {
    ProcessDelayQueueOnce();
    SleepMs(Waits().bulkDelaySleepMs);
  }
}

}  // namespace gw
