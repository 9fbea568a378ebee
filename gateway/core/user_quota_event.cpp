// user_quota_event: once-a-day quota warnings (see user_quota_event.h).
#include "gateway/core/user_quota_event.h"

#include <sys/stat.h>

#include "gateway/core/fileutil.h"
#include "gateway/core/user_files.h"
#include "gateway/core/version.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace gw {

namespace {

bool IsSameLocalDay(time_t a, time_t b) {
  SystemTime ta, tb;
  ToLocalSystemTime(a, ta);
  ToLocalSystemTime(b, tb);
  return ta.year == tb.year && ta.month == tb.month && ta.day == tb.day;
}

}  // namespace

void ReportUserQuotaEvent(const char* user, const char* text) {
  if (!user || !*user) return;
  std::string marker = GetUserFilePath(user, "QUOTA.ERR");
  time_t now = WallClockSeconds();
  int64_t written = osf::FileWriteTime(marker);
  if (written != 0 && !IsSameLocalDay(static_cast<time_t>(written), now)) osf::RemoveFile(marker);
  CreatePathDirectories(marker);
  osf::File file;
  // Only the caller that makes the marker reports.
  if (osf::OpenFile(marker, osf::kReadWrite, osf::kShareReadWrite, osf::kCreateNew, false, file) != 0) return;
  // The marker's date is the reporting day as this program's clock sees it.
  struct timespec times[2] = {{now, 0}, {now, 0}};
  ::futimens(file.Fd(), times);
  file.Close();
  ReportEvent(kEventWarning, kEventSource, text ? text : "");
}

}  // namespace gw
