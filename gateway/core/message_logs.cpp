// message_logs: see message_logs.h.
#include "gateway/core/message_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gateway/core/connection_section.h"
#include "gateway/core/util/fileutil.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/queue_paths.h"
#include "gateway/core/settings.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/text_convert.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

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
void AppendEscaped(std::string& out, const char* text) {
  std::string escaped = Str(text);
  EscapeCRLF(escaped);
  out += escaped;
}

std::string FormatLineTime(const SystemTime& t) {
  char out[40];
  std::snprintf(out, sizeof out, "%u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

std::string Hex(const char* key, int value) {
  char out[24];
  std::snprintf(out, sizeof out, "%s%X", key, static_cast<unsigned>(value));
  return out;
}

using Extras = std::vector<std::string>;

void AddExtra(Extras& extras, const char* key, const char* value) {
  if (!value || !*value) return;
  std::string item = key;
  AppendEscaped(item, value);
  extras.push_back(std::move(item));
}

// The message details of the daily logs (see the header).
void AddMessageDetails(Extras& extras, int binary, int pid, int dcs, const char* udh, const char* data) {
  if (CurrentSettings()->ExcludeSmsDetailsFromLog) return;
  std::string text(Str(data), std::min(std::strlen(Str(data)), kMaxDataCopy));
  if (binary && IsGSM7BitDCS(dcs)) {
    std::vector<char> utf8(kMaxDataCopy + 1);
    GSM7ToUTF8String(Str(udh), text.c_str(), utf8.data(), static_cast<int>(utf8.size()));
    text = utf8.data();
    binary = 0;
  } else if (binary && IsUnicodeDCS(dcs)) {
    text = HexUCS2ToUTF8(text.c_str());
    binary = 0;
  }
  // Text is cut between characters, never through one.
  text.resize(binary ? std::min(text.size(), kMaxLoggedText) : Utf8CutLength(text, kMaxLoggedText));
  if (binary) extras.push_back("Binary=1");
  if (pid) extras.push_back(Hex("PID=", pid));
  if (dcs) extras.push_back(Hex("DCS=", dcs));
  AddExtra(extras, "UDH=", udh);
  if (text.empty()) return;
  if (binary) {
    AddExtra(extras, "Data=", text.c_str());
  } else {
    std::string item = "Text=\"";
    AppendEscaped(item, text.c_str());
    extras.push_back(item + "\"");
  }
}

std::string BuildLine(const SystemTime& now, std::initializer_list<const char*> fields, const Extras& extras) {
  std::string line = FormatLineTime(now);
  for (const char* field : fields) {
    line.push_back(',');
    AppendEscaped(line, field);
  }
  for (size_t i = 0; i < extras.size(); ++i) {
    line.push_back(i == 0 ? ',' : ';');
    line += extras[i];
  }
  return line + "\r\n";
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
  if (osf::OpenFile(std::string(dir) + name, osf::kReadWrite, osf::kShareRead, osf::kOpenAlways, false, *file) == 0) {
    int fd = file->Fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    log.file = std::move(file);
  }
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

void AppendDailyLine(int kind, const std::string& line, const SystemTime& now) {
  std::shared_ptr<osf::File> file;
  {
    CSLock lock(DailyLock(kind));
    DailyLog& log = g_daily[kind];
    if (log.date != DateKey(now)) OpenDailyFile(kind, now);
    file = log.file;
  }
  if (file) {
    WriteStringToFile(*file, line.c_str());
    if (kind == kOut && CurrentSettings()->FlushOutLog) ::fdatasync(file->Fd());
  }
  if (DebugLogOn()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

// ---- per-user log

// Shared with the writers as the daily logs are (see DailyLog).
std::shared_ptr<osf::File> g_userFile;
std::string g_userPath;
// The cached file lies on a shared volume (a "//" path or a network file
// system): other hosts append too, so lines go in under the byte-0 lock
// after SeekToSharedFileEnd. Elsewhere the file is opened for appending
// and each line is one write.
bool g_userShared = false;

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
  if (CurrentSettings()->DisableOutLog) return 0;
  SystemTime now;
  GetLocalSystemTime(now);
  Extras extras;
  AddExtra(extras, "SubmitUser=", submitUser);
  AddExtra(extras, "SMSCRouteName=", routeName);
  AddExtra(extras, "Sender=", sender);
  AddExtra(extras, "SMSCMsgId=", smscMsgId);
  AddMessageDetails(extras, binary, pid, dcs, udh, data);
  AppendDailyLine(kOut, BuildLine(now, {messageId, submittedBy, recipient, resultText}, extras), now);
  return 0;
}

void WriteSMSInLog(const char* sender, const char* connection, const char* recipient, int binary, int pid,
                   int dcs, const char* udh, const char* data, const char* receiptMsgId,
                   const char* firstReceiptMsgId) {
  if (CurrentSettings()->DisableInLog) return;
  SystemTime now;
  GetLocalSystemTime(now);
  Extras extras;
  AddMessageDetails(extras, binary, pid, dcs, udh, data);
  if (connection && *connection) AddExtra(extras, "SMSCRouteName=", GetRouteNameSetting(connection).c_str());
  AddExtra(extras, "Recip=", recipient);
  AddExtra(extras, "SMSCReceiptMsgId=", receiptMsgId);
  AddExtra(extras, "SMSCReceiptMsgIdOrig=", firstReceiptMsgId);
  AppendDailyLine(kIn, BuildLine(now, {sender, connection}, extras), now);
}

void WriteSMSWebLog(const char* clientAddress, const char* account, const char* messageId,
                    const char* requestKind, const char* recipient, int binary, int pid, int dcs, const char* udh,
                    const char* data, const char* sender) {
  if (CurrentSettings()->DisableWebLog) return;
  SystemTime now;
  GetLocalSystemTime(now);
  Extras extras;
  AddExtra(extras, "Recip=", recipient);
  AddExtra(extras, "Sender=", sender);
  AddMessageDetails(extras, binary, pid, dcs, udh, data);
  AppendDailyLine(kWeb, BuildLine(now, {clientAddress, account, messageId, requestKind}, extras), now);
}

void WriteUserSMSLog(const char* user, const char* eventType, const char* recipient, const char* field4,
                     const char* field5, const char* field6, int binary, int pid, int dcs, const char* udh,
                     const char* data, const char* sender) {
  const auto settings = CurrentSettings();
  if (settings->DisableUserLog || !user || !*user || EqualNoCase(user, "localsystem")) return;
  SystemTime now;
  GetLocalSystemTime(now);
  Extras extras;
  AddExtra(extras, "Sender=", sender);
  if (!settings->ExcludeSmsDetailsFromLog) {
    if (binary) extras.push_back("Binary=1");
    if (pid) extras.push_back(Hex("PID=", pid));
    if (dcs) extras.push_back(Hex("DCS=", dcs));
    AddExtra(extras, "UDH=", udh);
    AddExtra(extras, binary ? "Data=" : "Text=", data);
  }
  std::string line = BuildLine(now, {user, eventType, recipient, field4, field5, field6}, extras);
  // A long line is cut before its line end, never through it.
  if (line.size() > kUserLineMax) {
    line.resize(Utf8CutLength(line, kUserLineMax - 2));
    line += "\r\n";
  }

  char name[32];
  std::snprintf(name, sizeof name, "SMS-%04u%02u%02u.LOG", now.year, now.month, now.day);
  std::string path = GetUserLogDirectory(user) + name;

  std::shared_ptr<osf::File> file;
  {
    CSLock lock(UserLogLock());
    if (!g_userFile || g_userPath != path) {
      g_userFile.reset();
      g_userPath.clear();
      auto opened = std::make_shared<osf::File>();
      if (CreateFileWithRetry(path, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, kUserLogOpenMs,
                              *opened) != 0)
        return;  // tried again with the next line
      g_userFile = std::move(opened);
      g_userPath = path;
      int fd = g_userFile->Fd();
      g_userShared = path.rfind("//", 0) == 0 || osf::IsOnNetworkVolume(fd);
      // Appends land at the true end even when mmsc wrote in between.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    }
    if (g_userShared) {
      osf::File& f = *g_userFile;
      f.SeekEnd();
      bool locked = AcquireAppendLock(f.Fd());
      SeekToSharedFileEnd(f);
      WriteStringToFile(f, line.c_str());
      if (locked) LockByteZero(f.Fd(), F_UNLCK);
      return;
    }
    file = g_userFile;
  }
  WriteStringToFile(*file, line.c_str());
}

bool OpenSMSOutLog() { return OpenDailyLog(kOut); }
bool OpenSMSInLog() { return OpenDailyLog(kIn); }
bool OpenSMSWebLog() { return OpenDailyLog(kWeb); }
void CloseSMSOutLog() { CloseDailyLog(kOut); }
void CloseSMSInLog() { CloseDailyLog(kIn); }
void CloseSMSWebLog() { CloseDailyLog(kWeb); }

void CloseUserSMSLog() {
  CSLock lock(UserLogLock());
  g_userFile.reset();
  g_userPath.clear();
}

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

}  // namespace gw
