// message_logs: see message_logs.h.
#include "core/message_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/user_state.h"
#include "core/util/fileutil.h"
#include "core/util/published.h"
#include "core/util/strutil.h"
#include "core/util/text_convert.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
Published<MessageLogOptions>& LogOptionsSlot() {
  static auto* slot = new Published<MessageLogOptions>;
  return *slot;
}
}  // namespace

void SetMessageLogOptions(const MessageLogOptions& options) { LogOptionsSlot().Set(options); }
const MessageLogOptions& CurrentMessageLogOptions() { return LogOptionsSlot().Get(); }

namespace {
// This module's own lock.
CriticalSection& SmsOutLogLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
CriticalSection& SmsInLogLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
CriticalSection& SmsWebLogLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
CriticalSection& UserLogLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

constexpr size_t kMaxDataCopy = 16383;    // data taken for the daily logs
constexpr size_t kMaxLoggedText = 1024;   // of it written
constexpr size_t kUserLineMax = 2047;     // per-user line with its CR LF
constexpr unsigned kUserLogOpenMs = 120000;
constexpr unsigned kByteLockWaitMs = 5000;

const char* Str(const char* s) { return s ? s : ""; }

// Appends text with CR and LF written as \r and \n, so that no value can
// end the line it is written into.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", from)) {
    out.append(text, from, at - from);
    out += text[at] == '\r' ? "\\r" : "\\n";
    from = at + 1;
  }
  out.append(text, from);
}

// At least width digits, zeros in front.
void AppendDecimal(std::string& out, unsigned value, size_t width = 1) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  if (width > n) out.append(width - n, '0');
  while (n) out.push_back(digits[--n]);
}

void AppendTwoDigits(std::string& out, unsigned value) { AppendDecimal(out, value, 2); }

// A line: "y-mm-dd hh:mm:ss", then ",field" for each leading field, then
// the extras, the first after ",", the others after ";". Built in one
// string: a line is made for every message, on the request and answer
// paths.
class LineBuilder {
 public:
  explicit LineBuilder(const SystemTime& t) {
    line_.reserve(320);
    AppendDecimal(line_, t.year);
    line_.push_back('-');
    AppendTwoDigits(line_, t.month);
    line_.push_back('-');
    AppendTwoDigits(line_, t.day);
    line_.push_back(' ');
    AppendTwoDigits(line_, t.hour);
    line_.push_back(':');
    AppendTwoDigits(line_, t.minute);
    line_.push_back(':');
    AppendTwoDigits(line_, t.second);
  }

  void Fields(std::initializer_list<const char*> fields) {
    for (const char* field : fields) {
      line_.push_back(',');
      AppendEscaped(line_, Str(field));
    }
  }

  // key and the value, when the value is non-empty.
  void Extra(const char* key, const char* value) {
    if (!value || !*value) return;
    Separate();
    line_ += key;
    AppendEscaped(line_, value);
  }

  // An item written as it is.
  void Item(const char* item) {
    Separate();
    line_ += item;
  }

  // key and the value in upper-case hexadecimal.
  void Hex(const char* key, int value) {
    static const char kDigits[] = "0123456789ABCDEF";
    Separate();
    line_ += key;
    char digits[8];
    size_t n = 0;
    unsigned v = static_cast<unsigned>(value);
    do {
      digits[n++] = kDigits[v & 15];
      v >>= 4;
    } while (v);
    while (n) line_.push_back(digits[--n]);
  }

  // Text="<text>", the text escaped.
  void QuotedText(std::string_view text) {
    Separate();
    line_ += "Text=\"";
    AppendEscaped(line_, text);
    line_.push_back('"');
  }

  std::string Finish() {
    line_ += "\r\n";
    return std::move(line_);
  }

 private:
  void Separate() { line_.push_back(extras_++ == 0 ? ',' : ';'); }

  std::string line_;
  size_t extras_ = 0;
};

// The message details of the daily logs (see the header).
void AddMessageDetails(LineBuilder& line, int binary, int pid, int dcs, const char* udh, const char* data) {
  if (CurrentMessageLogOptions().excludeSmsDetails) return;
  const char* raw = Str(data);
  std::string_view text(raw, strnlen(raw, kMaxDataCopy));
  std::string converted;
  if (binary && IsGSM7BitDCS(dcs)) {
    std::string copy(text);
    std::vector<char> utf8(kMaxDataCopy + 1);
    GSM7ToUTF8String(Str(udh), copy.c_str(), utf8.data(), static_cast<int>(utf8.size()));
    converted = utf8.data();
    text = converted;
    binary = 0;
  } else if (binary && IsUnicodeDCS(dcs)) {
    converted = HexUCS2ToUTF8(std::string(text).c_str());
    text = converted;
    binary = 0;
  }
  // Text is cut between characters, never through one.
  text = text.substr(0, binary ? std::min(text.size(), kMaxLoggedText) : Utf8CutLength(text, kMaxLoggedText));
  if (binary) line.Item("Binary=1");
  if (pid) line.Hex("PID=", pid);
  if (dcs) line.Hex("DCS=", dcs);
  line.Extra("UDH=", udh);
  if (text.empty()) return;
  if (binary) {
    line.Extra("Data=", std::string(text).c_str());
  } else {
    line.QuotedText(text);
  }
}

// ---- daily logs

enum DailyKind { kOut = 0, kIn = 1, kWeb = 2 };
const char* const kDailyPrefixes[3] = {"SMSOUT", "SMSIN", "SMSWEB"};

// The file is shared: a writer takes it under the lock and writes after
// letting go, so threads logging at once do not queue behind each other's
// writes; one closed at the day's turn closes when its last writer is done.
// Opened for appending, each line lands whole at the end.
struct DailyLog {
  std::shared_ptr<osf::File> file;
  long date = -1;  // yyyymmdd of the file last opened; -1 none
};
DailyLog g_daily[3];

CriticalSection& DailyLock(int kind) {
  if (kind == kOut) return SmsOutLogLock();
  return kind == kIn ? SmsInLogLock() : SmsWebLogLock();
}

long DateKey(const SystemTime& t) { return static_cast<long>(t.year) * 10000 + t.month * 100 + t.day; }

// Under the log's lock. The date is remembered even when the open fails,
// so a folder that cannot be written is not retried for every line.
void OpenDailyFile(int kind, const SystemTime& now) {
  DailyLog& log = g_daily[kind];
  log.file.reset();
  char dir[MAX_PATH];
  GetLogDirectory(dir);
  char name[64];
  std::snprintf(name, sizeof name, "%s-%04u%02u%02u.LOG", kDailyPrefixes[kind], now.year, now.month, now.day);
  // Read sharing only: viewers may read it, no other writer may open it.
  auto file = std::make_shared<osf::File>();
  if (osf::OpenFile(std::string(dir) + name, osf::kReadWrite | osf::kAppend, osf::kShareRead, osf::kOpenAlways,
                    false, *file) == 0)
    log.file = std::move(file);
  log.date = DateKey(now);
}

bool OpenDailyLog(int kind) {
  CSLock lock(DailyLock(kind));
  if (!g_daily[kind].file) {
    SystemTime now;
    GetLocalSystemTime(now);
    OpenDailyFile(kind, now);
  }
  return g_daily[kind].file != nullptr;
}

void CloseDailyLog(int kind) {
  CSLock lock(DailyLock(kind));
  g_daily[kind].file.reset();
  g_daily[kind].date = -1;
}

// Writes finished lines (each with its CR LF) into the file of now's date.
void WriteDailyText(int kind, std::string_view text, const SystemTime& now) {
  std::shared_ptr<osf::File> file;
  {
    CSLock lock(DailyLock(kind));
    DailyLog& log = g_daily[kind];
    if (log.date != DateKey(now)) OpenDailyFile(kind, now);
    file = log.file;
  }
  if (file) {
    WriteFileWithRetry(*file, text.data(), text.size(), nullptr);
    if (kind == kOut && CurrentMessageLogOptions().flushOutLog) ::fdatasync(file->Fd());
  }
  if (DebugLogOn()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

constexpr size_t kMaxBatchedOut = 65536;
thread_local SMSOutLogBatch* t_outBatch = nullptr;

void AppendDailyLine(int kind, const std::string& line, const SystemTime& now) {
  if (kind == kOut && t_outBatch) {
    t_outBatch->Add(line, now);
    return;
  }
  WriteDailyText(kind, line, now);
}

// ---- per-user log

// Kept per-user files: an eighth of the descriptor limit (at least 16),
// beside the half the accounts' quota and credit files may keep
// (user_files.h): a log line opened anew costs less than a quota file
// opened anew, so the logs do not take the quota files' room.
osf::KeptFileBudget g_userLogBudget(8, 16, 16);

// A per-user file, counted against the budget while it is open. shared: it
// lies on a shared volume (a "//" path or a network file system): other
// hosts append too, so lines go in under the byte-0 lock after
// SeekToSharedFileEnd. Elsewhere the file is opened for appending and each
// line is one write.
struct UserLogFile {
  osf::File file;
  bool shared = false;
  std::atomic<bool> used{true};  // a line went in since the last sweep
  ~UserLogFile() {
    if (file.IsOpen()) g_userLogBudget.Closed();
  }
};
// The kept files by path, one per account and date that wrote lately;
// shared with the writers as the daily logs are (see DailyLog).
std::unordered_map<std::string, std::shared_ptr<UserLogFile>> g_userFiles;

bool LockByteZero(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Waits for the byte-0 lock of the appenders: 100 x n ms after the n-th
// failure, 5 s at most; any other error ends the wait (the line is
// written anyway).
bool AcquireAppendLock(int fd) {
  uint64_t start = MonotonicMs();
  for (unsigned n = 0;; ++n) {
    if (LockByteZero(fd, F_WRLCK)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (MonotonicMs() - start >= kByteLockWaitMs) return false;
    SleepMs(100 * n);
  }
}

std::atomic<uint64_t> g_lastSweepMs{0};

// A program without the counters' thread (mmsc) sweeps from its writers: the
// first line a second after the last sweep runs one.
void SweepUserLogsIfDue() {
  const uint64_t now = MonotonicMs();
  uint64_t last = g_lastSweepMs.load(std::memory_order_relaxed);
  if (now - last < 1000 || !g_lastSweepMs.compare_exchange_strong(last, now)) return;
  CloseIdleUserSMSLogs();
}

// The kept file of path, opened (and kept, within the budget) when none
// is; null when it cannot be opened. A file past the budget is closed when
// its line is written. The open happens outside the user-log lock, so
// writers of other accounts do not wait on it.
std::shared_ptr<UserLogFile> CachedUserLogFile(const std::string& path) {
  SweepUserLogsIfDue();
  std::shared_ptr<UserLogFile> kept;
  {
    CSLock lock(UserLogLock());
    auto it = g_userFiles.find(path);
    if (it != g_userFiles.end()) kept = it->second;
  }
  if (kept) {
    // A file removed meanwhile (the account's logs deleted, or the file
    // replaced by another program) is opened anew: lines written to it
    // would be lost.
    struct stat st {};
    if (::fstat(kept->file.Fd(), &st) != 0 || st.st_nlink != 0) {
      kept->used.store(true, std::memory_order_relaxed);
      return kept;
    }
    {
      CSLock lock(UserLogLock());
      auto it = g_userFiles.find(path);
      if (it != g_userFiles.end() && it->second == kept) g_userFiles.erase(it);
    }
    kept.reset();  // closed before its successor counts against the budget
  }
  auto opened = std::make_shared<UserLogFile>();
  // Appending: lines land at the true end even when mmsc wrote in between.
  if (CreateFileWithRetry(path, osf::kReadWrite | osf::kAppend, osf::kShareReadWrite, osf::kOpenAlways, false,
                          kUserLogOpenMs, opened->file) != 0)
    return nullptr;
  g_userLogBudget.Opened();  // until it is closed (~UserLogFile)
  // At many accounts this file is opened for nearly every line: the volume's
  // kind is asked once per device, not per open.
  opened->shared = path.rfind("//", 0) == 0 || osf::IsOnNetworkVolume(opened->file.Fd(), opened->file.DeviceAtOpen());
  if (g_userLogBudget.Over()) return opened;
  CSLock lock(UserLogLock());
  auto [it, added] = g_userFiles.try_emplace(path, opened);
  return it->second;  // another writer's, when it kept one first (ours closes after the lock)
}

}  // namespace

int64_t SeekToSharedFileEnd(osf::File& file) {
  if (!file.IsOpen() || !file.SeekEnd()) return -1;
  int fd = file.Fd();
  char buffer[512];
  for (;;) {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0) break;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = pos == 0 ? 1 : pos;  // never overlap the appenders' byte 0
    fl.l_len = sizeof buffer;
    bool locked = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (locked) {
      fl.l_type = F_UNLCK;
      ::fcntl(fd, F_OFD_SETLK, &fl);
    }
    if (got <= 0) break;
  }
  if (!file.SeekEnd()) return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

int WriteSMSOutLog(const char* messageId, const char* submittedBy, const char* recipient, const char* resultText,
                   int binary, int pid, int dcs, const char* udh, const char* data, const char* submitUser,
                   const char* smscMsgId, const char* sender, const char* routeName) {
  if (CurrentMessageLogOptions().disableOutLog) return 0;
  SystemTime now;
  GetLocalSystemTime(now);
  LineBuilder line(now);
  line.Fields({messageId, submittedBy, recipient, resultText});
  line.Extra("SubmitUser=", submitUser);
  line.Extra("SMSCRouteName=", routeName);
  line.Extra("Sender=", sender);
  line.Extra("SMSCMsgId=", smscMsgId);
  AddMessageDetails(line, binary, pid, dcs, udh, data);
  AppendDailyLine(kOut, line.Finish(), now);
  return 0;
}

void WriteSMSInLog(const char* sender, const char* connection, const char* recipient, int binary, int pid,
                   int dcs, const char* udh, const char* data, const char* receiptMsgId,
                   const char* firstReceiptMsgId) {
  if (CurrentMessageLogOptions().disableInLog) return;
  SystemTime now;
  GetLocalSystemTime(now);
  LineBuilder line(now);
  line.Fields({sender, connection});
  AddMessageDetails(line, binary, pid, dcs, udh, data);
  if (connection && *connection) line.Extra("SMSCRouteName=", GetRouteNameSetting(connection).c_str());
  line.Extra("Recip=", recipient);
  line.Extra("SMSCReceiptMsgId=", receiptMsgId);
  line.Extra("SMSCReceiptMsgIdOrig=", firstReceiptMsgId);
  AppendDailyLine(kIn, line.Finish(), now);
}

void WriteSMSWebLog(const char* clientAddress, const char* account, const char* messageId,
                    const char* requestKind, const char* recipient, int binary, int pid, int dcs, const char* udh,
                    const char* data, const char* sender) {
  if (CurrentMessageLogOptions().disableWebLog) return;
  SystemTime now;
  GetLocalSystemTime(now);
  LineBuilder line(now);
  line.Fields({clientAddress, account, messageId, requestKind});
  line.Extra("Recip=", recipient);
  line.Extra("Sender=", sender);
  AddMessageDetails(line, binary, pid, dcs, udh, data);
  AppendDailyLine(kWeb, line.Finish(), now);
}

void WriteUserSMSLog(const char* user, const char* eventType, const char* recipient, const char* field4,
                     const char* field5, const char* field6, int binary, int pid, int dcs, const char* udh,
                     const char* data, const char* sender) {
  const MessageLogOptions& options = CurrentMessageLogOptions();
  if (options.disableUserLog || !user || !*user || EqualNoCase(user, "localsystem")) return;
  SystemTime now;
  GetLocalSystemTime(now);
  LineBuilder builder(now);
  builder.Fields({user, eventType, recipient, field4, field5, field6});
  builder.Extra("Sender=", sender);
  if (!options.excludeSmsDetails) {
    if (binary) builder.Item("Binary=1");
    if (pid) builder.Hex("PID=", pid);
    if (dcs) builder.Hex("DCS=", dcs);
    builder.Extra("UDH=", udh);
    builder.Extra(binary ? "Data=" : "Text=", data);
  }
  std::string line = builder.Finish();
  // A long line is cut before its line end, never through it.
  if (line.size() > kUserLineMax) {
    line.resize(Utf8CutLength(line, kUserLineMax - 2));
    line += "\r\n";
  }

  // "SMS-yyyymmdd.LOG" in the user's log folder, found without regard to
  // case: one account's lines stay in one folder whatever the spelling of
  // the name a request gave.
  const std::string base = GetUserLogDirectory("");
  std::string relative;
  AppendSafeFolderName(relative, user);
  relative += "/SMS-";
  AppendDecimal(relative, now.year, 4);
  AppendTwoDigits(relative, now.month);
  AppendTwoDigits(relative, now.day);
  relative += ".LOG";
  UserState* state = FindUserState(user);
  std::string path = osf::FindFileNoCaseCached(base, relative, state ? &state->logLookup : nullptr);
  if (path.empty()) path = base + relative;

  std::shared_ptr<UserLogFile> file = CachedUserLogFile(path);
  if (!file) return;  // tried again with the next line
  if (file->shared) {
    CSLock lock(UserLogLock());
    osf::File& f = file->file;
    f.SeekEnd();
    bool locked = AcquireAppendLock(f.Fd());
    SeekToSharedFileEnd(f);
    WriteStringToFile(f, line.c_str());
    if (locked) LockByteZero(f.Fd(), F_UNLCK);
    return;
  }
  WriteStringToFile(file->file, line.c_str());
}

SMSOutLogBatch::SMSOutLogBatch() : outer_(t_outBatch) { t_outBatch = this; }

SMSOutLogBatch::~SMSOutLogBatch() {
  Flush();
  t_outBatch = outer_;
}

void SMSOutLogBatch::Add(const std::string& line, const SystemTime& now) {
  if (!lines_.empty() && DateKey(now) != DateKey(time_)) Flush();
  lines_ += line;
  time_ = now;
  if (lines_.size() >= kMaxBatchedOut) Flush();
}

void SMSOutLogBatch::Flush() {
  if (lines_.empty()) return;
  WriteDailyText(kOut, lines_, time_);
  lines_.clear();
}

bool OpenSMSOutLog() { return OpenDailyLog(kOut); }
bool OpenSMSInLog() { return OpenDailyLog(kIn); }
bool OpenSMSWebLog() { return OpenDailyLog(kWeb); }
void CloseSMSOutLog() { CloseDailyLog(kOut); }
void CloseSMSInLog() { CloseDailyLog(kIn); }
void CloseSMSWebLog() { CloseDailyLog(kWeb); }

void CloseUserSMSLog() {
  std::unordered_map<std::string, std::shared_ptr<UserLogFile>> closing;  // closed after the lock is let go
  CSLock lock(UserLogLock());
  closing.swap(g_userFiles);
}

void CloseIdleUserSMSLogs() {
  g_lastSweepMs.store(MonotonicMs(), std::memory_order_relaxed);
  std::vector<std::shared_ptr<UserLogFile>> closing;  // closed after the lock is let go
  CSLock lock(UserLogLock());
  for (auto it = g_userFiles.begin(); it != g_userFiles.end();) {
    if (it->second->used.exchange(false, std::memory_order_relaxed)) {
      ++it;
      continue;
    }
    closing.push_back(std::move(it->second));
    it = g_userFiles.erase(it);
  }
}

size_t KeptUserSMSLogs() {
  CSLock lock(UserLogLock());
  return g_userFiles.size();
}

void SetKeptUserSMSLogsMaxForTests(size_t max) { g_userLogBudget.SetMaxForTests(max); }

void AppendSMSInLogLine(const std::string& line) {
  SystemTime now;
  GetLocalSystemTime(now);
  AppendDailyLine(kIn, line, now);
}

void AppendSMSWebLogLine(const std::string& line) {
  SystemTime now;
  GetLocalSystemTime(now);
  AppendDailyLine(kWeb, line, now);
}

}  // namespace core
