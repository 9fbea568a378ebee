// minute_steps: what the files of the minute tasks share (minute_tasks.cpp
// walks the store and expires; minute_sends.cpp resends, converts and
// reports). Not for other modules: they call minute_tasks.h.
//
// Contract:
//  - Each step takes one record as the walk read it, decides from its
//    settings and the clock, and on a change writes the record through the
//    INI module's locked writer (UpdateWalkedRecord: nothing when the
//    record is gone) and mirrors what it wrote in w.record, so the steps
//    after it see it.
//  - IsSMSProtocolRoute(route): VASPOUT/<route>/VASP.INI [VASP] Protocol
//    is "SMS" (any case).
//  - Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mmsc/delivery/store_walk.h"

namespace mmsc {

struct MinuteTaskSettings {
  int64_t expireMinutes = 0;    // ExpireDynamicLinks
  int64_t retryAttempts = 0;    // NotifyRetryAttempts
  int64_t retryDelay = 15;      // NotifyRetryDelay
  int64_t retryMultiplier = 1;  // NotifyRetryDelayMultiplier
  int64_t retryMax = 0;         // NotifyRetryDelayMax
  std::string smsRoute;         // UndeliverableRouteToSMS
  bool smsRouteUsable = false;  // ... and its Protocol is SMS
  int64_t smsTimeout = 120;     // UndeliverableRouteToSMSTimeout
  std::string blockSenders;     // UndeliverableRouteToSMSBlockSender
  int64_t nonDeliveryMinutes = 0;  // NonDeliveryNotificationTimeout
};

struct MinuteClock {
  int64_t now = 0;     // seconds since 1970
  std::string today;   // yyyymmdd, local
  std::string stamp;   // yyyymmddhhmmss, local
};

struct WalkedRecord {
  std::string folder;    // the hour folder, ending in '/'
  std::string hourPath;  // the same below the store root: "yyyymmdd/hh/"
  std::string name;    // the record's file name
  std::string stem;    // the name without ".INI"
  std::string path;
  const HourFolderListing* listing = nullptr;  // the hour folder
  MinuteRecord record;
  MessageTimes times;
};

using RecordWrites = std::vector<std::pair<std::string, std::pair<std::string, std::string>>>;  // section, key, value
bool UpdateWalkedRecord(const WalkedRecord& w, const RecordWrites& writes);

bool IsSMSProtocolRoute(const std::string& route);
void RetryRecordNotifications(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock);
void ConvertRecordToSMS(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock);
void ReportRecordNonDelivery(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock);

}  // namespace mmsc
