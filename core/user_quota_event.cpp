// user_quota_event: once-a-day quota warnings (see user_quota_event.h).
#include "core/user_quota_event.h"

#include "core/daily_event.h"
#include "core/user_files.h"

namespace core {

void ReportUserQuotaEvent(const char* user, const char* text) {
  if (!user || !*user) return;
  ReportEventOncePerDay(GetUserFilePath(user, "QUOTA.ERR"), kEventWarning, text);
}

}  // namespace core
