// retry: retry timing and the "[ErrorDetail]" section (see retry.h).
#include "core/retry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "core/connection_section.h"
#include "core/queue_file.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"

namespace core {

namespace {

// The default goes in as text and through the same parse as a configured value, so both follow one
// conversion rule.
uint32_t Setting(const RetrySettingSource& settings, const char* key, const char* def) {
  return static_cast<uint32_t>(ParseIniNumber(settings(key, def).c_str()));
}

// The connection's section, then [KORVEL].
RetrySettingSource ConnectionSource(const char* connectionName) {
  // The lambda keeps the pointer, not a copy of the name, so connectionName must stay valid while
  // the source is in use. The callers in this file use it up within a single call.
  return [connectionName](const char* key, const char* def) { return GetConnectionSetting(connectionName, key, def); };
}

// The back-off rule shared by message retries and connection reopening.
uint32_t BackOffSeconds(uint32_t n, uint32_t delay, uint32_t multiplier, uint32_t afterAttempts, uint32_t max) {
  // free is the number of failures that cost no wait. The test for 0 keeps the unsigned
  // subtraction from wrapping to 4294967295, which would make n <= free true for each n and so
  // remove the wait altogether.
  uint32_t free = afterAttempts != 0 ? afterAttempts - 1 : 0;
  if (n <= free) return 0;
  // With delay 30, multiplier 1 and afterAttempts 2, free is 1: n = 1 gives 0 seconds, n = 2 gives
  // 30 and n = 3 gives 60. With multiplier 0 the wait stays at 30 from n = 2 on.
  uint32_t wait = (multiplier != 0 ? multiplier * (n - free) : 1u) * delay;
  if (max != 0 && max < wait) wait = max;
  return wait;
}

}  // namespace

bool IsRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime, const RetrySettingSource& settings) {
  if (retryCount == 0 || lastRetryTime.year == 0) return true;
  uint32_t wait = BackOffSeconds(retryCount, Setting(settings, "RetryDelay", "30"),
                                 Setting(settings, "RetryDelayMultiplier", "1"),
                                 Setting(settings, "RetryDelayAfterAttempts", "2"), Setting(settings, "RetryDelayMax", "0"));
  // The queue file holds local time, so it is converted before being compared with the Unix clock.
  // The comparison is inclusive: an attempt is due in the very second the wait ends.
  return WallClockSeconds() >= LocalTimeToUnix(lastRetryTime) + static_cast<time_t>(wait);
}

bool IsRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime, const char* connectionName) {
  return IsRetryDue(retryCount, lastRetryTime, ConnectionSource(connectionName));
}

uint32_t GetRetryMaxAttempts(const char* connectionName) {
  return Setting(ConnectionSource(connectionName), "RetryMaxAttempts", "20");
}

bool IgnoreBirthTimeForTests = false;

bool IsRetryMaxAgeExceeded(osf::File& queueFile, const RetrySettingSource& settings) {
  struct statx sx;
  unsigned want = IgnoreBirthTimeForTests ? STATX_MTIME : STATX_BTIME | STATX_MTIME;
  // An empty path with AT_EMPTY_PATH makes statx examine the open descriptor itself, so no file
  // name is needed.
  if (::statx(queueFile.Fd(), "", AT_EMPTY_PATH, want, &sx) != 0) return false;
  // Without a birth time the last write stands in: recording an attempt
  // keeps it (RecordFailedAttempt), so it is when the file was written.
  const struct statx_timestamp* born = nullptr;
  // The mask tells which fields the file system really filled in; having asked for a birth time
  // does not mean that there is one.
  if (!IgnoreBirthTimeForTests && (sx.stx_mask & STATX_BTIME)) {
    born = &sx.stx_btime;
  } else if (sx.stx_mask & STATX_MTIME) {
    born = &sx.stx_mtime;
  } else {
    return false;
  }
  // FileTime counts units of 100 ns, hence nanoseconds / 100 here and milliseconds x 10000 below:
  // 1234 ms becomes 1 second plus 2340000 units.
  FileTime created = FileTimeFromUnix(static_cast<time_t>(born->tv_sec)) + born->tv_nsec / 100;
  AddMinutesToFileTime(created, Setting(settings, "RetryMaxAge", "1440"));
  int64_t nowMs = WallClockMs();
  FileTime now = FileTimeFromUnix(static_cast<time_t>(nowMs / 1000)) + static_cast<FileTime>(nowMs % 1000) * 10000;
  // created now holds the end of the allowed age. A file exactly at that moment has not exceeded
  // it.
  return created < now;
}

bool IsRetryMaxAgeExceeded(osf::File& queueFile, const char* connectionName) {
  return IsRetryMaxAgeExceeded(queueFile, ConnectionSource(connectionName));
}

time_t GetInitRetryTime(uint32_t consecutiveFailures, const RetrySettingSource& settings) {
  time_t now = WallClockSeconds();
  if (consecutiveFailures == 0) return now;
  // The test is for missing text, not for zero: a configured "0" goes to the back-off rule below
  // and gives no wait.
  if (settings("InitRetryDelay", "").empty()) {
    uint32_t cap = Setting(settings, "InitRetryDelayMax", "300");
    // With the default cap, 3 failures wait 60 seconds, and from 15 on the wait stays at 300. A
    // cap of 0 means no wait here, whereas BackOffSeconds takes 0 as no cap.
    uint32_t wait = 20u * consecutiveFailures;
    return now + static_cast<time_t>(cap < wait ? cap : wait);
  }
  // InitRetryDelayAfterAttempts defaults to 1, so even the first failure waits: a delay of 60
  // gives 60, 120, 180 seconds and so on up to 300.
  return now + static_cast<time_t>(BackOffSeconds(consecutiveFailures, Setting(settings, "InitRetryDelay", ""),
                                                  Setting(settings, "InitRetryDelayMultiplier", "1"),
                                                  Setting(settings, "InitRetryDelayAfterAttempts", "1"),
                                                  Setting(settings, "InitRetryDelayMax", "300")));
}

time_t GetInitRetryTime(uint32_t consecutiveFailures, const char* connectionName) {
  return GetInitRetryTime(consecutiveFailures, ConnectionSource(connectionName));
}

bool RecordFailedAttempt(osf::File& queueFile, uint32_t retryCount, const char* errorText, const char* connectionName) {
  std::string text;
  if (!queueFile.Seek(0) || !queueFile.ReadAll(text)) return false;
  long at = FindErrorDetailSection(text.data(), text.size());
  // A negative result means there is no section yet, so the new one starts at the end of the file.
  int64_t position = at >= 0 ? at : static_cast<int64_t>(text.size());

  std::string section;
  // A last line without its line end must not run into the section line.
  if (at < 0 && !text.empty() && text.back() != '\n' && text.back() != '\r') section = "\r\n";
  section += "[ErrorDetail]\r\n";
  // retryCount is the count before this failure: 2 is written as 3.
  section += "RetryCount=" + std::to_string(retryCount + 1) + "\r\n";
  section += "LastRetryTime=" + FormatQueueTimestamp() + "\r\n";
  if (connectionName) {
    // A line break inside the error or the name would start a new line in the section, so control
    // characters are taken out of both.
    std::string error = (errorText && *errorText) ? WithoutControlChars(errorText) : "ERROR";
    section += "LastErrorInfo=" + error + " -- " + WithoutControlChars(connectionName) + "\r\n";
  }
  // The file keeps its last-write time, the creation time where the file
  // system keeps no birth time (IsRetryMaxAgeExceeded).
  struct stat before;
  // The time must be read before the write, which would change it.
  bool haveTime = ::fstat(queueFile.Fd(), &before) == 0;
  if (!queueFile.Seek(position)) return false;
  size_t written = 0;
  if (!WriteFileWithRetry(queueFile, section.data(), section.size(), &written)) return false;
  // Cuts off what is left of a longer old section: with position 500 and 80 bytes written, the
  // file ends at 580.
  bool ok = queueFile.Truncate(position + static_cast<int64_t>(written));
  if (haveTime) {
    // Done after both the write and the truncation, since each may set a new time. UTIME_OMIT
    // leaves the access time alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::futimens(queueFile.Fd(), times);
  }
  return ok;
}

}  // namespace core
