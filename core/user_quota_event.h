// user_quota_event: the warning event of an account refused by its quota or
// credit, at most once a day per account.
//
// Contract: ReportUserQuotaEvent(user, text) reports the text as a warning
// once a day (ReportEventOncePerDay, daily_event.h) with the marker
// <UsersDir><user>/QUOTA.ERR; nothing for an empty user.
#pragma once

namespace core {

void ReportUserQuotaEvent(const char* user, const char* text);

}  // namespace core
