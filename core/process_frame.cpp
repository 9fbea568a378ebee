// Process-wide frame: thread registration lines, running-thread count,
// shutdown flag, console handler and the fatal-signal handler.
#include "core/process_frame.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/debug_log.h"
#include "platform/base/signals.h"
#include "platform/base/sysclock.h"
#include "platform/base/thread_tune.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// This module's own lock (the running-thread count).
CriticalSection& ThreadCountLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

std::atomic<int> ShutdownFlag{0};
std::atomic<int> ActiveThreadCount{0};
void (*ExceptionCleanupHooks[4])() = {nullptr, nullptr, nullptr, nullptr};

namespace {
std::atomic<int> g_exceptionOnce{0};
}  // namespace

int AssignThreadNumber(const char* description) {
  int number = TakeThreadSlot(description);
  if (number && DebugLogVerbose()) WriteDebugLog("AssignThreadNumber", GetThreadDescription());
  return number;
}

int ReleaseThreadNumber() {
  if (DebugLogVerbose() && GetThreadNumber()) WriteDebugLog("ReleaseThreadNumber", GetThreadDescription());
  return FreeThreadSlot();
}

void IncrementActiveThreadCount() {
  CSLock lock(ThreadCountLock());
  ++ActiveThreadCount;
}

void DecrementActiveThreadCount() {
  CSLock lock(ThreadCountLock());
  if (ActiveThreadCount > 0) --ActiveThreadCount;
}

void SleepWatchingShutdown(uint64_t ms) {
  for (uint64_t waited = 0; waited < ms && !ShutdownFlag; waited += 100)
    SleepMs(static_cast<unsigned>(std::min<uint64_t>(100, ms - waited)));
}

bool StartWorkerThread(const char* name, std::function<void()> body) {
  IncrementActiveThreadCount();
  std::string threadName = name ? name : "";
  try {
    std::thread t([threadName, body = std::move(body)]() {
      AssignThreadNumber(threadName.c_str());
      osf::SetThisThreadName(threadName.c_str());
      EnsureAltSignalStack();
      body();
      ReleaseThreadNumber();
      DecrementActiveThreadCount();
    });
    t.detach();
  } catch (const std::system_error&) {
    // The platform refused a new thread: the caller decides what that means.
    DecrementActiveThreadCount();
    return false;
  }
  return true;
}

void LowerIntakeThreadPriority() { osf::LowerThisThreadPriority(kIntakeThreadNiceSteps); }

int HandlerRoutine(unsigned event) {
  switch (event) {
    case 0:  // Ctrl-C
    case 1:  // Ctrl-Break
    case 2:  // console close
    case 6:  // system shutdown
      ShutdownFlag = 1;
      WriteDebugLog("HandlerRoutine", "Initiating shutdown...");
      break;
    default:  // log-off and others are ignored
      break;
  }
  return 1;
}

namespace {

// Async-signal-safe formatting helpers for the exception log.
size_t AppendText(char* buf, size_t pos, size_t cap, const char* text) {
  while (*text && pos + 1 < cap) buf[pos++] = *text++;
  buf[pos] = '\0';
  return pos;
}

size_t AppendUnsigned(char* buf, size_t pos, size_t cap, unsigned long value, int width = 0) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 23);
  while (n < width && n < 23) digits[n++] = '0';
  while (n > 0 && pos + 1 < cap) buf[pos++] = digits[--n];
  buf[pos] = '\0';
  return pos;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// EXCEPT.LOG and SMSDEBUG.LOG paths, computed at start-up (getenv is not
// signal-safe).
char g_exceptLogPath[512];
char g_debugLogPath[512];

}  // namespace

void UnhandledExceptionFilter(int sig) {
  (void)sig;
  int expected = 0;
  unsigned number = static_cast<unsigned>(GetThreadNumber());
  if (g_exceptionOnce.compare_exchange_strong(expected, 1)) {
    // Whatever the steps below wait on (a lock the faulting thread holds),
    // the process ends with its crash code, so its service host restarts it.
    ArmFatalExitDeadline(kExceptionDeadlineSeconds, kExceptionExitCode);
    int fd = g_exceptLogPath[0] ? open(g_exceptLogPath, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660) : -1;
    if (fd >= 0) {
      char buf[512];
      size_t n = AppendText(buf, 0, sizeof buf, "Exception occurred in thread #");
      n = AppendUnsigned(buf, n, sizeof buf, number);
      n = AppendText(buf, n, sizeof buf, "\r\nThread Description:  ");
      n = AppendText(buf, n, sizeof buf, GetThreadDescription());
      n = AppendText(buf, n, sizeof buf, "\r\n");
      // Long date " @ " short time, computed without locale, allocation or
      // the time-zone lock (localtime_r is not async-signal-safe).
      SystemTime tmv = SignalSafeLocalTime(time(nullptr));
      n = AppendText(buf, n, sizeof buf, kDays[tmv.dayOfWeek % 7]);
      n = AppendText(buf, n, sizeof buf, ", ");
      n = AppendText(buf, n, sizeof buf, kMonths[(tmv.month + 11) % 12]);
      n = AppendText(buf, n, sizeof buf, " ");
      n = AppendUnsigned(buf, n, sizeof buf, tmv.day);
      n = AppendText(buf, n, sizeof buf, ", ");
      n = AppendUnsigned(buf, n, sizeof buf, tmv.year);
      n = AppendText(buf, n, sizeof buf, " @ ");
      n = AppendUnsigned(buf, n, sizeof buf, tmv.hour, 2);
      n = AppendText(buf, n, sizeof buf, ":");
      n = AppendUnsigned(buf, n, sizeof buf, tmv.minute, 2);
      n = AppendText(buf, n, sizeof buf, "\r\n-------\r\n");
      ssize_t w = write(fd, buf, n);
      (void)w;
      close(fd);
    }
    char line[160];
    size_t m = AppendText(line, 0, sizeof line, "UnhandledExceptionFilter: Exception occurred in thread #");
    m = AppendUnsigned(line, m, sizeof line, number);
    m = AppendText(line, m, sizeof line, "\n");
    ssize_t w = write(STDERR_FILENO, line, m);
    (void)w;
    // The debug log's own writer takes a lock the faulting thread may hold,
    // so the line is appended here directly.
    if (DebugLogOn() && g_debugLogPath[0]) {
      int dfd = open(g_debugLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
      if (dfd >= 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        SystemTime tmv = SignalSafeLocalTime(ts.tv_sec);
        size_t k = AppendUnsigned(line, 0, sizeof line, tmv.hour, 2);
        k = AppendText(line, k, sizeof line, ":");
        k = AppendUnsigned(line, k, sizeof line, tmv.minute, 2);
        k = AppendText(line, k, sizeof line, ":");
        k = AppendUnsigned(line, k, sizeof line, tmv.second, 2);
        k = AppendText(line, k, sizeof line, ":");
        k = AppendUnsigned(line, k, sizeof line, static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
        k = AppendText(line, k, sizeof line, " [");
        k = AppendUnsigned(line, k, sizeof line, number);
        k = AppendText(line, k, sizeof line, "] UnhandledExceptionFilter:  Exception occurred in thread #");
        k = AppendUnsigned(line, k, sizeof line, number);
        k = AppendText(line, k, sizeof line, "\r\n");
        w = write(dfd, line, k);
        (void)w;
        close(dfd);
      }
    }
  } else {
    // Another thread is writing the log and running the hooks: it ends the
    // process (or its deadline does); this one waits, bounded all the same.
    for (unsigned i = 0; i < (kExceptionDeadlineSeconds + 1) * 100; ++i) {
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    _exit(kExceptionExitCode);
  }
  for (auto hook : ExceptionCleanupHooks) {
    if (hook) hook();
  }
  _exit(kExceptionExitCode);
}

void InstallProcessHandlers(const ProcessHandlerOptions& options) {
  char folder[MAX_PATH];
  GetPrivateDataDirectory(folder);
  g_exceptLogPath[0] = '\0';
  if (options.exceptionLog) snprintf(g_exceptLogPath, sizeof g_exceptLogPath, "%sEXCEPT.LOG", folder);
  GetDebugLogDirectory(folder);
  snprintf(g_debugLogPath, sizeof g_debugLogPath, "%s%s", folder,
           options.debugLogName ? options.debugLogName : "SMSDEBUG.LOG");
  NoteLocalTimeZone();  // for the exception log's date
  InstallConsoleSignals([](unsigned event) { return HandlerRoutine(event); });
  InstallFatalSignalHandlers([](int sig) { UnhandledExceptionFilter(sig); });
  EnsureAltSignalStack();
}

}  // namespace core
