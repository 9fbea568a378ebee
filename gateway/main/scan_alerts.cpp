// scan_alerts: the minute watcher (see scan_alerts.h).
#include "gateway/main/scan_alerts.h"

#include <cstdio>

#include "core/alert_mail.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/retention.h"
#include "gateway/main/gwmain.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

// Runs a minute loop that compares the queued request files with the configured threshold, keeps
// the IP-notification flag up to date and saves the message number. CountQueuedRequests supplies
// the figure and CheckQueueSizeAlert decides whether a mail is due. The alert's memory is the
// QueueAlertState local to the thread, so a restarted gateway begins with no alert active.
constexpr const char* kTag = "ThreadScanAlerts";
constexpr time_t kAlertRepeatSeconds = 3600;

}  // namespace

unsigned CountQueuedRequests() {
  std::string base = GetQueueBaseDirectory();
  size_t count = osf::ListFolderNoCase(base, "*.REQ").size();
  for (const std::string& sub : osf::ListFolderNoCase(base, "*", true))
    count += osf::ListFolderNoCase(base + sub + "/", "*.REQ").size();
  return static_cast<unsigned>(count);
}

void CheckQueueSizeAlert(QueueAlertState& state, unsigned count, unsigned threshold) {
  char text[200];
  if (threshold > 0 && count > threshold) {
    time_t now = WallClockSeconds();
    // An alert sent at 1000 is repeated from 4600 on: at 4599 the difference is 3599 and the call
    // returns without a mail.
    if (state.alertSentAt != 0 && now - state.alertSentAt < kAlertRepeatSeconds) return;
    state.alertSentAt = now;
    std::snprintf(text, sizeof text, "Message Queue Size Alert:  %u messages are in the outbound SMS queue", count);
    WriteDebugLog(kTag, text);
    ReportEventToEMail(kEventWarning, text);
  } else if (state.alertSentAt != 0) {
    // Clearing the time keeps the resolved mail to one, and lets a new excess be mailed at once
    // instead of waiting out the hour.
    state.alertSentAt = 0;
    std::snprintf(text, sizeof text,
                  "Resolved:  Message Queue Size no longer exceeds threshold (%u messages in outbound SMS queue)",
                  count);
    WriteDebugLog(kTag, text);
    ReportEventToEMail(kEventInformation, text);
  }
}

void ThreadScanAlerts() {
  WriteDebugLog(kTag, "Before CheckDatabaseIntegrity");
  CheckDatabaseIntegrity(false);
  WriteDebugLog(kTag, "After CheckDatabaseIntegrity");
  QueueAlertState state;
  while (!ShutdownFlag) {
    if (ReadIPNotifySection()) RunState.IPNotifyUsers = 1;
    int32_t setting = ReadAlertMailSettings().AlertEMailQueueSize;
    // A negative setting becomes 0, which means no threshold; cast directly, it would turn into a
    // huge one.
    unsigned threshold = setting > 0 ? static_cast<unsigned>(setting) : 0;
    // The queue is counted only while someone watches it.
    CheckQueueSizeAlert(state, threshold || state.alertSentAt ? CountQueuedRequests() : 0, threshold);
    SleepWatchingShutdown(60000);
    // Skipped on shutdown, where ShutDown calls SaveUID itself after waiting for the worker
    // threads.
    if (!ShutdownFlag) SaveUID();
  }
}

}  // namespace gw
