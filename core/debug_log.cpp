// debug_log: SMSDEBUG.LOG writer with day, size and per-run rotation.
#include "core/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/thread_registry.h"
#include "core/util/util_log.h"
#include "core/wait_knobs.h"
#include "platform/base/events.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// This module's own lock.
CriticalSection& DebugLogLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// The open log and the day of the month it was opened on (-1 at process
// start and after a size overflow); both guarded by DebugLogLock(). The
// file object lives for the whole process, so a thread still logging while
// the process exits never meets a destroyed object.
osf::File& LogFile() {
  static osf::File* file = new osf::File;
  return *file;
}
int gLogDay = -1;

std::atomic<bool> gDebug{false};
std::atomic<bool> gDebug2{false};
std::atomic<bool> gEchoAlways{false};
std::atomic<int64_t> gMaxSize{0};
// Guarded by DebugLogLock().
std::string& LogFileName() {
  static std::string* name = new std::string("SMSDEBUG.LOG");
  return *name;
}

// Called with DebugLogLock() held.
std::string DebugLogPath() {
  char dir[MAX_PATH];
  GetDebugLogDirectory(dir);
  return std::string(dir) + LogFileName();
}

// Moves the log to the one backup generation (SMSDEBUG.BAK). When the move
// fails the log is deleted, so a locked or damaged backup never blocks
// logging. The pauses let other programs reading the files let go of them.
void RotateDebugLogFile(const std::string& path) {
  std::string backup = path.substr(0, path.size() - 4) + ".BAK";
  osf::RemoveFile(backup);
  SleepMs(Waits().debugLogRotatePauseMs);
  if (!osf::MoveFile(path, backup)) osf::RemoveFile(path);
  SleepMs(Waits().debugLogRotatePauseMs);
}

// When the log was begun. Linux has no creation time that a program can
// set, but the file system's birth time (statx) is stamped when the file is
// created, and a new log is always created afresh (rotation renames the old
// one away), so the birth time is the day this log was begun. Where the file
// system does not report a birth time, the last-write time stands in: a log
// begun earlier but written today is then kept until the next day change or
// size test rotates it, which loses nothing.
bool DebugLogBeginTime(const std::string& path, time_t& out) {
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return false;
  out = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  return true;
}

// Standard error closed or sent to /dev/null: an echo there is lost, and
// formatting it (a whole request dump per message) costs the hot paths.
bool StandardErrorDiscarded() {
  struct stat err, null;
  if (fstat(STDERR_FILENO, &err) != 0) return true;
  return S_ISCHR(err.st_mode) && stat("/dev/null", &null) == 0 && err.st_rdev == null.st_rdev;
}

}  // namespace

void SetDebugLogOptions(const DebugLogOptions& options) {
  gDebug = options.debug;
  gDebug2 = options.debug2;
  gEchoAlways = options.echoAlways && !StandardErrorDiscarded();
  gMaxSize = options.maxSize;
  CSLock lock(DebugLogLock());
  if (!options.fileName.empty() && options.fileName != LogFileName()) {
    LogFile().Close();
    LogFileName() = options.fileName;
    gLogDay = -1;
  }
}

bool DebugLogOn() { return gDebug.load(std::memory_order_relaxed); }
bool DebugLogVerbose() { return gDebug2.load(std::memory_order_relaxed); }
bool DebugLogWanted() { return DebugLogOn() || gEchoAlways.load(std::memory_order_relaxed); }

bool OpenDebugLog() {
  CSLock lock(DebugLogLock());
  osf::File& log = LogFile();
  if (log.IsOpen()) return true;

  std::string path = DebugLogPath();
  SystemTime now;
  GetLocalSystemTime(now);
  time_t begun;
  if (DebugLogBeginTime(path, begun)) {
    SystemTime b;
    ToLocalSystemTime(begun, b);
    if (b.year != now.year || b.month != now.month || b.day != now.day) RotateDebugLogFile(path);
  }
  // A file created here carries today's birth time, which is what the date
  // test above reads on the next start.
  // Every write appends: the crash handler adds its line through a
  // descriptor of its own, and a write at a remembered position from a
  // thread still running would overwrite that line.
  if (osf::OpenFile(path, osf::kReadWrite | osf::kAppend, osf::kShareReadWrite, osf::kOpenAlways, false, log) != 0) {
    return false;
  }
  log.SeekEnd();
  gLogDay = static_cast<int>(now.day);
  return true;
}

void CloseDebugLog() {
  CSLock lock(DebugLogLock());
  LogFile().Close();
}

void ResetDebugLog() {
  CSLock lock(DebugLogLock());
  LogFile().Close();
  gLogDay = -1;
}

void WriteDebugLog(const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
  if (!DebugLogOn()) {
    if (gEchoAlways.load(std::memory_order_relaxed)) fprintf(stderr, "%s: %s\n", tag, text);
    return;
  }
  SystemTime now;
  GetLocalSystemTime(now);

  {
    CSLock lock(DebugLogLock());
    osf::File& log = LogFile();
    int64_t maxSize = gMaxSize.load(std::memory_order_relaxed);
    if (log.IsOpen() && maxSize > 0 && log.Size() > maxSize) gLogDay = -1;
    if (static_cast<int>(now.day) != gLogDay) {
      log.Close();
      RotateDebugLogFile(DebugLogPath());
      OpenDebugLog();
      // Set even when the open failed: a log that cannot be opened is tried
      // again at the next day change, not on every line.
      gLogDay = static_cast<int>(now.day);
    }
  }

  char prefix[64];
  snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u [%u] ", now.hour, now.minute, now.second,
           now.milliseconds, static_cast<unsigned>(GetThreadNumber()));
  std::string line;
  line.reserve(strlen(prefix) + strlen(tag) + strlen(text) + 5);
  line.append(prefix).append(tag).append(":  ").append(text).append("\r\n");
  {
    // One write of the whole line under the lock: lines of different
    // threads never mix. Write errors of single lines are ignored.
    CSLock lock(DebugLogLock());
    osf::File& log = LogFile();
    if (log.IsOpen()) log.WriteAll(line);
  }
  fprintf(stderr, "%s: %s\n", tag, text);
}

void WriteDebugLogF(const char* tag, const char* fmt, ...) {
  if (!DebugLogWanted()) return;
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    WriteDebugLog(tag, small);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  WriteDebugLog(tag, big.c_str());
}

void DebugLogHexDump(const char* tag, const void* buffer, size_t length) {
  if (!DebugLogWanted()) return;
  WriteDebugLogF(tag, "Packet Length is %u bytes", static_cast<unsigned>(length));
  if (!buffer) return;
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // Columns: 0-23 bytes 1-8 as "XX ", 26-49 bytes 9-16, 60-75 the bytes as
  // characters (blank when not printable); every other place a blank.
  for (size_t offset = 0; offset < length; offset += 16) {
    char line[77];
    memset(line, ' ', 76);
    line[76] = '\0';
    size_t count = length - offset < 16 ? length - offset : 16;
    for (size_t i = 0; i < count; ++i) {
      unsigned char b = bytes[offset + i];
      size_t col = i < 8 ? i * 3 : 26 + (i - 8) * 3;
      line[col] = kHex[b >> 4];
      line[col + 1] = kHex[b & 15];
      line[60 + i] = (b < 0x20 || b > 0x7E) ? ' ' : static_cast<char>(b);
    }
    WriteDebugLog(tag, line);
  }
}

namespace {
// The pure helpers report through this sink; verbose lines only with Debug2.
void HelperLogSink(int level, const char* tag, const char* text) {
  if (level >= 2 && !DebugLogVerbose()) return;
  WriteDebugLog(tag, text);
}
const bool g_sinkInstalled = (SetUtilLogSink(HelperLogSink), SetUtilLogVerboseWanted(DebugLogVerbose), true);
}  // namespace

}  // namespace core
