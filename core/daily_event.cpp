// daily_event: once-a-day events (see daily_event.h).
#include "core/daily_event.h"

#include <sys/stat.h>

#include "core/alert_mail.h"
#include "core/util/fileutil.h"
#include "core/version.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

bool IsSameLocalDay(time_t a, time_t b) {
  SystemTime ta, tb;
  ToLocalSystemTime(a, ta);
  ToLocalSystemTime(b, tb);
  return ta.year == tb.year && ta.month == tb.month && ta.day == tb.day;
}

}  // namespace

void ReportEventOncePerDay(const std::string& markerPath, EventType type, const char* text) {
  time_t now = WallClockSeconds();
  int64_t written = osf::FileWriteTime(markerPath);
  if (written != 0 && !IsSameLocalDay(static_cast<time_t>(written), now)) osf::RemoveFile(markerPath);
  CreatePathDirectories(markerPath);
  osf::File file;
  // Only the caller that makes the marker reports.
  if (osf::OpenFile(markerPath, osf::kReadWrite, osf::kShareReadWrite, osf::kCreateNew, false, file) != 0) return;
  // The marker's date is the reporting day as this program's clock sees it.
  struct timespec times[2] = {{now, 0}, {now, 0}};
  ::futimens(file.Fd(), times);
  file.Close();
  ReportServiceEvent(type, text ? text : "");
}

}  // namespace core
