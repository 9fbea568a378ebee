// admin_activity: /ADMIN/ACTIVITY, the recent traffic of both programs:
// the lines of SMSOUT, SMSIN, SMSWEB and MMSC daily logs, hour by hour back
// from the current hour, newest first, one ACTIVITY.HTM line
// (@@LOGENTRY@@) each.
//
// Contract:
//  - At most 168 hours back; no hour is started once 10000 entries are
//    held; of each log file only its last 1 MB is read (the line cut there
//    dropped). Each day's file is read once for all its hours.
//  - SMS log lines get their label (SMSOut, SMSIn, SMSSubmit) as a new
//    second field; one without ',' is skipped. MMSC lines stay as read; a
//    line whose second field (the event type) is hidden is dropped.
//  - Filter: the cookie recentactivityfilter (the Cookie header read up to
//    2047 characters); each of the words smsout- smsin- smssubmit- mmsout-
//    mmsin- mmsretrieve- found in it (ignoring case) hides that kind
//    (mmsin- also hides SMTPIN lines). A request carrying SetFilter (the
//    page's filter form, which works without script) takes the filter from
//    its Hide values instead and answers with the cookie set (Path=/ADMIN,
//    HttpOnly, SameSite=Strict), so later views keep it.
//  - The page gets the conditions HideSMSOut, HideSMSIn, HideSMSSubmit,
//    HideMMSOut, HideMMSIn, HideMMSRetrieve for its form's check boxes.
#pragma once
#include <string>
#include <vector>

namespace gw {

struct AdminRequest;
void ProcessAdminRequestActivity(AdminRequest& req);

// The entries of the activity page for the filter text, newest first, as of
// now (local time); exposed for tests.
std::vector<std::string> CollectActivityEntries(const std::string& filter);

}  // namespace gw
