// user_quota_event: the warning event of an account refused by its quota or
// credit, at most once a day per account.
//
// Contract: ReportUserQuotaEvent(user, text) keeps the marker
// <UsersDir><user>/QUOTA.ERR (folder made when missing), an empty file whose
// last-write date (local, through the clock seam) is the day of the last
// report. A marker of another day is deleted; while one of today exists
// nothing is reported; otherwise the marker is made (by one caller only)
// and the text goes to the event store as a warning under "DudeZOV".
#pragma once

namespace gw {

void ReportUserQuotaEvent(const char* user, const char* text);

}  // namespace gw
