// daily_event: an event reported at most once a day per marker file.
//
// Contract: ReportEventOncePerDay(markerPath, type, text) keeps markerPath,
// an empty file whose last-write date (local, through the clock seam) is the
// day of the last report. A marker of another day is deleted; while one of
// today exists nothing is reported; otherwise the marker is made (its
// folder too when missing; by one caller only) and that caller writes the
// text as a service event (ReportServiceEvent, alert_mail.h).
#pragma once
#include <string>

#include "platform/base/eventlog.h"

namespace core {

void ReportEventOncePerDay(const std::string& markerPath, EventType type, const char* text);

}  // namespace core
