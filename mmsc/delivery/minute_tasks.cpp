// The walk and ExpireDynamicLinks; the tasks that send (resends,
// conversions, reports) are in minute_sends.cpp.
#include "mmsc/delivery/minute_tasks.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/delivery/minute_steps.h"
#include "mmsc/routing/route_patterns.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kExpireTag = "ExpireDynamicLinks";

// The buffer starts zeroed and size is its full length, so the result is a terminated string and a
// missing key reads as empty.
std::string MMSCText(const char* key, int size) {
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  MMSCIniGetProfileString("MMSC", key, "", buf.data(), size);
  return buf.data();
}

// A count of minutes (or resends): empty, negative or not a number is 0;
// kept below 2^30 so the intervals made from it cannot overflow.
int64_t MMSCValue(const char* key) {
  std::string text = MMSCText(key, 32);
  // strtoll reads up to the first character that is no digit ("15min" is 15) and saturates on
  // overflow, so a huge number ends at kMax.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  constexpr long long kMax = 1ll << 30;
  return v <= 0 ? 0 : v > kMax ? kMax : v;
}

// Only the keys of the tasks asked for are read. The others keep defaults that mean off (0, or
// smsRouteUsable false), which is how AnyTaskOn and WalkRecord know which steps to run.
MinuteTaskSettings ReadMinuteTaskSettings(unsigned tasks) {
  MinuteTaskSettings s;
  if (tasks & kExpireDynamicLinks) s.expireMinutes = MMSCValue("ExpireDynamicLinks");
  if (tasks & kRetryMMSNotifications) {
    s.retryAttempts = MMSCValue("NotifyRetryAttempts");
    s.retryDelay = MMSCValue("NotifyRetryDelay");
    // MMSCValue gives 0 for a missing key and so overwrites the struct's default; it has to be put
    // back here.
    if (s.retryDelay == 0) s.retryDelay = 15;
    s.retryMultiplier = MMSCValue("NotifyRetryDelayMultiplier");
    if (s.retryMultiplier == 0) s.retryMultiplier = 1;
    s.retryMax = MMSCValue("NotifyRetryDelayMax");
  }
  if (tasks & kConvertUndeliveredMessages) {
    s.smsRoute = MMSCText("UndeliverableRouteToSMS", 150);
    // The route's own file is looked up once per run, not per record; a change to it counts from
    // the next run.
    s.smsRouteUsable = !s.smsRoute.empty() && IsSMSProtocolRoute(s.smsRoute);
    s.smsTimeout = MMSCValue("UndeliverableRouteToSMSTimeout");
    if (s.smsTimeout == 0) s.smsTimeout = 120;
    s.blockSenders = MMSCText("UndeliverableRouteToSMSBlockSender", 2048);
  }
  if (tasks & kSendNonDeliveryNotifications) s.nonDeliveryMinutes = MMSCValue("NonDeliveryNotificationTimeout");
  return s;
}

bool AnyTaskOn(const MinuteTaskSettings& s) {
  return s.expireMinutes > 0 || s.retryAttempts > 0 || s.smsRouteUsable || s.nonDeliveryMinutes > 0;
}

// lstat also sees a link whose target is missing, so such a link still counts as a file left
// behind.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The lock's name keeps the record's extension: "0A1B.INI" has "0A1B.INI.LCK".
bool IsLockOf(const std::string& name, const std::string& recordName) {
  return core::EqualNoCase(name, recordName + ".LCK");
}

// Removes the files of a fully fetched message; true when the record went too.
bool ExpireRecord(const WalkedRecord& w, const MinuteTaskSettings& s, int64_t now) {
  // A change time of 0 means unknown and never expires. With expireMinutes 10, a record changed at
  // second 1000 goes from second 1600 on.
  if (w.times.changed == 0 || w.times.changed + s.expireMinutes * 60 > now) return false;
  if (!AllFetched(w.record)) return false;
  std::string base = w.folder + w.stem;
  core::WriteDebugLogF(kExpireTag, "Expiring dynamic link for message %s", base.c_str());
  std::vector<StoreFolderEntry> files = FilesOfMessage(*w.listing, w.stem);
  std::vector<std::string> locks;
  bool left = false;
  for (const StoreFolderEntry& e : files) {
    // The record is kept for last because the walk finds messages by their records: without it,
    // files that could not be removed would not be tried again.
    if (core::EqualNoCase(e.name, w.name)) continue;
    // Locks wait until the record is gone, so a record that is kept also keeps its lock file.
    if (IsLockOf(e.name, w.name)) {
      locks.push_back(e.name);
      continue;
    }
    std::string path = w.folder + e.name;
    if (e.kind == StoreEntryKind::kFolder)
      core::DeleteDirectoryTree(path);
    else
      ::unlink(path.c_str());  // a link goes itself, never what it names
    // Looking again, instead of trusting the results of the removals, lets a file that something
    // else already removed count as done.
    if (Exists(path)) {
      core::WriteDebugLogF(kExpireTag, "Unable to remove %s; the record is kept", path.c_str());
      left = true;
    }
  }
  // On false the record is still there, and WalkRecord goes on to the other steps with it.
  if (left || ::unlink(w.path.c_str()) != 0) return false;
  for (const std::string& lock : locks) ::unlink((w.folder + lock).c_str());
  return true;
}

// Lock files of records that were gone before the walk (a writer that
// found its record removed leaves one): they would keep the hour folder
// forever. Those of records expired in the walk went with their records.
void RemoveOrphanLocks(const std::string& folder, const HourFolderListing& listing) {
  for (const StoreFolderEntry& e : listing.entries) {
    const std::string& n = e.name;
    // Nine characters are the shortest possible name: one for the stem and eight for ".INI.LCK".
    if (e.kind != StoreEntryKind::kFile || n.size() < 9 || !core::EqualNoCase(n.substr(n.size() - 8), ".INI.LCK"))
      continue;
    // StemOf is applied twice to get from "0A1B.INI.LCK" to "0A1B". The listing dates from before
    // the walk, so a lock is removed only if its record was already missing then.
    if (MessageFileName(listing, StemOf(StemOf(n)), "INI").empty()) ::unlink((folder + n).c_str());
  }
}

// The steps share w.record and run in a fixed order: a scan mark set by the resend step already
// stops the conversion in the same run.
void WalkRecord(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock) {
  std::optional<std::string> text = ReadRecordText(w.path);
  if (!text) {
    core::WriteDebugLogF("RunStoreMinuteTasks", "Record %s not read", w.path.c_str());
    return;
  }
  w.record = ParseMinuteRecord(*text);
  w.times = ReadMessageTimes(w.folder, w.name, MessageFileName(*w.listing, w.stem, "MMS"));
  // After expiry the record is gone, so the later steps have nothing to act on.
  if (s.expireMinutes > 0 && ExpireRecord(w, s, clock.now)) return;
  if (s.retryAttempts > 0) RetryRecordNotifications(w, s, clock);
  if (s.smsRouteUsable) ConvertRecordToSMS(w, s, clock);
  if (s.nonDeliveryMinutes > 0) ReportRecordNonDelivery(w, s, clock);
}

// The records of one hour folder, then (expiring, in a past day) its
// orphaned lock files and the folder itself when empty; false when the walk
// is to stop.
bool WalkHourFolder(const std::string& folder, const std::string& hourPath, bool pastDay,
                    const MinuteTaskSettings& s, const MinuteClock& clock) {
  // Read once for the whole folder. Each WalkedRecord points to it, so it must outlive them, and
  // files that arrive later wait for the next run.
  HourFolderListing listing = ListHourFolder(folder);
  for (const StoreFolderEntry& e : listing.entries) {
    if (!IsRecordName(e)) continue;
    WalkedRecord w;
    w.folder = folder;
    w.hourPath = hourPath;
    w.name = e.name;
    w.stem = StemOf(e.name);
    w.path = folder + e.name;
    w.listing = &listing;
    WalkRecord(w, s, clock);
    // Checked after every record, so a shutdown waits for one record at most and skips the folder
    // clean-up.
    if (core::ShutdownFlag) return false;
    sched_yield();
  }
  // Today's folders are left because new messages may still be stored in them.
  if (s.expireMinutes > 0 && pastDay) {
    RemoveOrphanLocks(folder, listing);
    ::rmdir(folder.c_str());  // only when empty
  }
  return !core::ShutdownFlag;
}

MinuteClock TakeClock() {
  MinuteClock c;
  // Both stamps come from the same second as now, so a LastRetry written in this run agrees with
  // the time the waits are measured by.
  c.now = WallClockSeconds();
  SystemTime t{};
  ToLocalSystemTime(static_cast<time_t>(c.now), t);
  char text[32];
  // The remainders hold each field to its width, so the text fits the buffer whatever the clock
  // returns.
  std::snprintf(text, sizeof text, "%04u%02u%02u", t.year % 10000, t.month % 100, t.day % 100);
  c.today = text;
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  c.stamp = text;
  return c;
}

}  // namespace

void RunStoreMinuteTasks(unsigned tasks) {
  MinuteTaskSettings s = ReadMinuteTaskSettings(tasks);
  if (!AnyTaskOn(s)) return;
  // Taken once for the whole walk: a walk that runs past midnight keeps treating the day it began
  // on as today.
  MinuteClock clock = TakeClock();
  std::string root = core::GetMMSCDataDirectory();
  for (const std::string& day : ListStoreFolders(root, 8)) {
    std::string dayFolder = root + day + "/";
    bool today = day == clock.today;
    for (const std::string& hour : ListStoreFolders(dayFolder, 2)) {
      std::string folder = dayFolder + hour + "/";
      if (!WalkHourFolder(folder, day + "/" + hour + "/", !today, s, clock)) return;
    }
    // rmdir fails on a folder that still holds something, so only an empty day goes.
    if (s.expireMinutes > 0 && !today) ::rmdir(dayFolder.c_str());
    if (core::ShutdownFlag) return;
  }
}

void ExpireDynamicLinks() { RunStoreMinuteTasks(kExpireDynamicLinks); }
void RetryMMSNotifications() { RunStoreMinuteTasks(kRetryMMSNotifications); }
void ConvertUndeliveredMessagesToSMS() { RunStoreMinuteTasks(kConvertUndeliveredMessages); }
void SendNonDeliveryNotifications() { RunStoreMinuteTasks(kSendNonDeliveryNotifications); }

bool MatchAnyPattern(std::string_view text, std::string_view patterns) {
  std::string subject(text);
  size_t start = 0;
  // start may equal the size, after a trailing comma or with an empty list; substr then gives an
  // empty item and the loop ends.
  while (start <= patterns.size()) {
    size_t comma = patterns.find(',', start);
    std::string_view item = patterns.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                    : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Empty items are skipped, so " 123 ,,456" tries "123" and "456", and an empty list matches
    // nothing. The copy is needed because a string_view has no terminating zero.
    if (!item.empty() && CheckPatternMatch(std::string(item).c_str(), subject.c_str())) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace mmsc
