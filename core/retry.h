// retry: when a failed message or connection may be tried again, and the
// "[ErrorDetail]" section that records a failed attempt in the queue file.
//
// Contract:
//  - Settings are read at every call, first from the connection's own
//    section and, when empty or absent there, from [KORVEL]; a null or
//    empty connection reads [KORVEL] only. Non-numeric values count as 0.
//  - IsRetryDue: true for count 0 or no last time; otherwise the wait is
//    (RetryDelayMultiplier x (count - a') or 1 when the multiplier is 0) x
//    RetryDelay seconds, a' = RetryDelayAfterAttempts - 1, no wait while
//    count <= a', capped by RetryDelayMax when not 0; unsigned 32-bit.
//  - IsRetryMaxAgeExceeded: the queue file's creation time plus RetryMaxAge
//    minutes (default 1440) lies before now; false when the creation time
//    cannot be read. The creation time is the inode's birth time (statx),
//    which a rewrite of the file does not change, or, where the file
//    system keeps none, the last-write time, which RecordFailedAttempt
//    leaves as it was.
//  - GetInitRetryTime: the time() from which a connection that failed n
//    times in a row may be opened again: now + min(InitRetryDelayMax, 20n)
//    without InitRetryDelay, else the RetryDelay rule with the Init* keys.
//  - Each rule also comes in a form that takes its keys from a
//    RetrySettingSource instead (the MMS service centre's routes read
//    [MMSC] of MMSC.INI, then [KORVEL]): the source gives the key's text,
//    or def when it has none. The rules are the same code either way.
//  - RecordFailedAttempt replaces the file's "[ErrorDetail]" section (the
//    line the loader would read; never the same text inside a value) or
//    appends one, writing RetryCount = retryCount + 1, LastRetryTime (now)
//    and, when a connection is given, "LastErrorInfo=<error> -- <name>"
//    (error "ERROR" when none; control characters removed); the file ends
//    after the section, with its last-write time unchanged. The caller
//    holds the file open for writing.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace core {

// A key's text, def when the source has none.
using RetrySettingSource = std::function<std::string(const char* key, const char* def)>;

bool IsRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime, const char* connectionName);
bool IsRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime, const RetrySettingSource& settings);
uint32_t GetRetryMaxAttempts(const char* connectionName);
bool IsRetryMaxAgeExceeded(osf::File& queueFile, const char* connectionName);
bool IsRetryMaxAgeExceeded(osf::File& queueFile, const RetrySettingSource& settings);
// Test seam: act as on a file system without birth times.
extern bool IgnoreBirthTimeForTests;
time_t GetInitRetryTime(uint32_t consecutiveFailures, const char* connectionName);
time_t GetInitRetryTime(uint32_t consecutiveFailures, const RetrySettingSource& settings);

bool RecordFailedAttempt(osf::File& queueFile, uint32_t retryCount, const char* errorText, const char* connectionName);

}  // namespace core
