// mmsc_logs: MMSC-yyyymmdd.LOG, the debug log's options and the user log
// (see mmsc_logs.h).
#include "mmsc/core/mmsc_logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/debug_log.h"
#include "core/message_logs.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr size_t kLineMax = 1023;

// Lines are appended under the shared lock: the file is opened for
// appending, so each line's one write lands whole at the end whichever
// thread writes it. Opening, closing and the day change take the lock
// exclusively.
struct MMSCLog {
  std::shared_mutex lock;
  osf::File file;
  int day = -1;
  std::atomic<bool> echo{true};
};
MMSCLog& Log() {
  static auto* log = new MMSCLog;  // never destroyed: threads may outlive main
  return *log;
}

// Under the log's lock, held exclusively.
bool OpenLocked(MMSCLog& log, const SystemTime& now) {
  if (log.file.IsOpen()) return true;
  char dir[MAX_PATH];
  GetMMSCLogDirectory(dir);
  char name[32];
  std::snprintf(name, sizeof name, "MMSC-%04u%02u%02u.LOG", now.year, now.month, now.day);
  if (osf::OpenFile(osf::WithSlash(dir) + name, osf::kWrite | osf::kAppend, osf::kShareReadWrite, osf::kOpenAlways,
                    false, log.file) != 0)
    return false;
  log.file.SeekEnd();
  log.day = static_cast<int>(now.day);
  return true;
}

// Standard output closed or sent to /dev/null: the echo of each line
// would cost a write per message for nothing.
bool StandardOutputDiscarded() {
  struct stat out, null;
  if (fstat(STDOUT_FILENO, &out) != 0) return true;
  return S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
}

void AppendField(std::string& line, const char* text) {
  line += ',';
  for (const char* p = text ? text : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    line += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  }
}

}  // namespace

bool OpenMMSCLog(bool echo) {
  MMSCLog& log = Log();
  std::unique_lock<std::shared_mutex> lock(log.lock);
  log.echo = echo && !StandardOutputDiscarded();
  SystemTime now;
  GetLocalSystemTime(now);
  return OpenLocked(log, now);
}

void CloseMMSCLog() {
  MMSCLog& log = Log();
  std::unique_lock<std::shared_mutex> lock(log.lock);
  log.file.Close();
  log.day = -1;
}

void AppendMMSCLogLine(const std::string& line) {
  MMSCLog& log = Log();
  SystemTime now;
  GetLocalSystemTime(now);
  bool written = false;
  {
    std::shared_lock<std::shared_mutex> shared(log.lock);
    if (log.file.IsOpen() && static_cast<int>(now.day) == log.day) {
      log.file.WriteAll(line);
      written = true;
    }
  }
  if (!written) {
    std::unique_lock<std::shared_mutex> lock(log.lock);
    GetLocalSystemTime(now);  // read again in lock order: the day never steps back
    if (static_cast<int>(now.day) != log.day) log.file.Close();
    if (OpenLocked(log, now)) log.file.WriteAll(line);
  }
  if (log.echo.load(std::memory_order_relaxed)) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    (void)n;
  }
}

std::string FormatMMSCLogLine(const SystemTime& now, const char* event, const char* const fields[5], uint64_t size) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%u-%02u-%02u %02u:%02u:%02u", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  std::string line = stamp;
  AppendField(line, event);
  for (int i = 0; i < 5; ++i) AppendField(line, fields[i]);
  if (line.size() > kLineMax) line.resize(kLineMax);
  if (size) line += "," + std::to_string(size);
  return line + "\r\n";
}

void WriteMMSCLog(const char* event, const char* f1, const char* f2, const char* f3, const char* f4, const char* f5,
                  uint64_t size) {
  SystemTime now;
  GetLocalSystemTime(now);
  const char* const fields[5] = {f1, f2, f3, f4, f5};
  AppendMMSCLogLine(FormatMMSCLogLine(now, event, fields, size));
}

void ApplyMMSCDebugLogOptions(const MMSCSettings& settings) {
  core::DebugLogOptions options;
  options.debug = settings.Debug != 0;
  options.maxSize = settings.DebugMaxSize;
  options.fileName = "MMSCDEBUG.LOG";
  options.echoAlways = true;
  core::SetDebugLogOptions(options);
}

void WriteUserSMSLog(const char* user, const char* eventType, const char* recipient, const char* field4,
                     const char* field5, const char* field6, int binary, int pid, int dcs, const char* udh,
                     const char* data) {
  core::WriteUserSMSLog(user, eventType, recipient, field4, field5, field6, binary, pid, dcs, udh, data, nullptr);
}

}  // namespace mmsc
