// mmsc_alerts: the MMS service centre's route error markers and route
// events, over the shared service events and alert mail (alert_mail.h).
//
// Contract:
//  - Service events go through core::ReportServiceEvent: the event store
//    (source "DudeZOV"), then the alert mail with the program's banner;
//    without an SMTP server the mails are dropped into
//    <ProgramData>MMSCOUT/.
//  - WriteRouteErrorFile(route, text): <PrivateData>MMSCROUTE--<route>.ERR
//    (':', '/' and '\' of the route as '-') holds the text; an empty text
//    removes it.
//  - ReportConnectionInitError(route, text): the marker file with the text,
//    and one error event "Error initializing MMSC Route '<route>'.  <text>"
//    (at most 1023 characters).
//  - ReportConnectionErrorResolved(route): the marker removed and one
//    information event "MMSC Route '<route>' successfully initiaized.  Error
//    condition resolved." Callers report a state change once, not per try.
//  - Any thread may call.
#pragma once

#include "core/alert_mail.h"

namespace mmsc {

using core::ReportEventToEMail;
using core::ReportServiceEvent;

bool WriteRouteErrorFile(const char* route, const char* text);
void ReportConnectionInitError(const char* route, const char* text);
void ReportConnectionErrorResolved(const char* route);

}  // namespace mmsc
