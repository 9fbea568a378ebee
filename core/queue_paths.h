// queue_paths: the folders that hold queue files.
//
// Contract:
//  - Every folder returned ends in '/'. Settings are read at every call:
//    QDir, BulkQDir, SmsInDir, UsersDir, UsersQDir, UsersLogDir, PHPDir,
//    EnableBulkSmsIn from [KORVEL]; DataDir from [MMSC] of MMSC.INI;
//    MaxQDirEntries (0 counts as 10000) and UseRouteQueues from the queue
//    naming options the program's main hands in (QueueNamingOptions).
//  - Outbound layout: QDir, then "DELAYQ/yyyymmdd/hhmm/" for a delay later
//    than the current minute (created here; left out when it cannot be
//    created), then ONE folder made of "RT_-_" route "_-_" (a route given,
//    UseRouteQueues on, not "localuser:..." nor "~~invalid~~"), the
//    sub-queue, and "###%04X" of count / MaxQDirEntries when count reaches
//    MaxQDirEntries. No other folder is created here.
//  - Names that become folder names (route, sub-queue, user) can never leave
//    their base folder or hide from folder walkers: ':', '/', '\' and
//    control characters become '-', and so does a leading '.'.
//  - Buckets: the inbound and per-user bucket ids start at time() and move
//    on by one after every MaxQDirEntries files; the day folder of
//    GetSMSInDailyDirectory gains "%02u" of n / MaxQDirEntries (n = earlier
//    calls today). All three under the bucket lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/datetime_util.h"

namespace core {

// How the program names its queue folders and files: set by each main at
// start and at every reload (all 0 until then); any thread reads.
struct QueueNamingOptions {
  std::string messageIdPrefix;  // MessageIDPrefix, already fit for a file name
  uint32_t maxQDirEntries = 0;  // MaxQDirEntries; 0 counts as 10000
  bool useRouteQueues = false;  // UseRouteQueues: a route gets its own folder
};
void SetQueueNamingOptions(const QueueNamingOptions& options);
const QueueNamingOptions& CurrentQueueNaming();

// The route value of a message that no connection may carry.
inline constexpr const char* kInvalidRoute = "~~invalid~~";
bool IsLocalUserRoute(const char* route);

// Files per queue folder: maxQDirEntries of the queue naming, 10000 for 0.
uint32_t MaxQDirEntries();

// The bucket counter of one queue: files counted since start and the
// stamp of the current bucket folder. Its owner guards it with its lock.
struct QueueBucketCount {
  uint32_t count = 0;
  uint32_t stamp = 0;
};
// Counts one more file and gives its bucket stamp: the first file takes
// time() (the clock seam), and the stamp moves on by one after every
// maxEntries files (0 counts as 10000). Call under the counter's lock.
uint32_t NextQueueBucketStamp(QueueBucketCount& counter, uint32_t maxEntries);

// Text made fit to be one folder name (see the contract).
std::string SafeFolderName(const std::string& text);
// The same, appended to out.
void AppendSafeFolderName(std::string& out, std::string_view text);

std::string GetQueueBaseDirectory();
std::string GetOutboundQueueDirectory(const char* route, const char* subQueue, uint32_t count,
                                      const DelayUntilTime* delay);
std::string GetBulkQueueDirectory();
std::string GetMMSCDataDirectory();
std::string GetSMSInDirectory();
std::string GetPHPDirectory();
// inboundQueueSize: the files now in the inbound queue (the SMSINQSIZE and
// SMSRCPTQSIZE counters added up by the caller).
std::string GetSMSInBucketDirectory(uint64_t inboundQueueSize);
std::string GetSMSInDailyDirectory();
std::string GetUserDirectory(const char* user);
std::string GetUserQueueDirectory(const char* user);
std::string GetUserQueueBucketDirectory(const char* user);
std::string GetUserLogDirectory(const char* user);
// The user's MMS inbox, GetUserDirectory(user) + "MMSQ/": the mail
// delivered to the user (<name>.RFC) with the inbox page's summaries
// (<name>.HDR) and part folders (<name>.DEC/).
std::string GetUserMMSInboxDirectory(const char* user);
// <PrivateData>SMPPData/ActiveUsers/ (an existing SMPPData folder found
// without regard to case), where the SMPP server's sessions keep their
// flag files; created when create is set.
std::string GetSMPPActiveUsersDirectory(bool create);

// Forgets the bucket and day counters (tests only).
void ResetBucketCountersForTests();

// [KORVEL] MMSDir with '/', else <ProgramData>MMS-IN/ (created).
std::string GetMMSInDirectory();

}  // namespace core
