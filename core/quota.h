// quota: the daily and monthly message quotas of the gateway accounts and
// the per-account outbound queue limit.
//
// Contract:
//  - Quota file <UsersDir><user>/<yyyy>.QTA: 366 little-endian uint32
//    counters (1464 bytes), slot = day of the year - 1 (DayOfYear), each
//    the messages the account sent that day. Missing counters of a short
//    file count as 0; a missing file is created.
//  - The defaults and DisableUserQuota are the QuotaOptions main hands in.
//  - Limits (GetUserMessageLimits): the account record's own daily and
//    monthly limits (0 = not set) when both DefaultMsgLimitPerDay and
//    DefaultMsgLimitPerMonth are set, else those defaults; no limit is
//    0xFFFFFFFF.
//  - CheckUserQuota(user, text, n, checkOnly): 1 when n more messages stay
//    within both limits, and then (unless checkOnly) n is added to today's
//    counter; 0 with the refusal text (the day's limit is checked before
//    the month's) and a once-a-day warning event. "localsystem", an empty
//    user and DisableUserQuota always give 1; so does a file that cannot be
//    opened (nothing counted).
//  - With the account's UserState the file stays open in it (exclusive
//    lock, see user_files.h) and changes are written back by
//    FlushUserQuotaFiles; without one (CheckUserQuotaUncached) the file is
//    opened, updated and closed in the call. Check-only uncached calls
//    read without the lock and never write.
//  - Reserving: a sender that calls CheckUserQuota (not check-only) before
//    it queues has the count taken under the lock with the check, so
//    concurrent senders of one account never pass a limit together;
//    GiveBackUserQuota(user, n) takes n off today's counter again (never
//    below 0) for what was reserved and then not queued.
//  - FlushUserQuotaFiles: for every UserState in turn, under its quota
//    lock, writes changed counters back and closes idle files (see
//    ShouldCloseAfterFlush). Run every 500 ms and once at shutdown.
//  - The cached files count against the accounts' budget of open user
//    files (user_files.h); a call that finds it exceeded writes its file
//    back and closes it before it returns.
//  - CheckQuotaFile(path, limits, lead, n, checkOnly): the one quota step
//    of every kind of account (gateway users, MMSC users, service-provider
//    accounts and outbound routes) over one quota file: today's slot and
//    this month's window of the local date (clock seam), the day's limit
//    before the month's, refusal text lead + "<limit> messages per day."
//    (or "month."). Counting opens the file for writing with its exclusive
//    lock (retried for QuotaOpenRetryMs, so it holds against the other
//    program) and, inside this process, under a lock per path, so no
//    count is lost; checkOnly reads under the per-path lock only. A file
//    that cannot be opened allows and counts nothing (opened=false).
//    Reports nothing: the caller reports a refusal its own way.
//  - GiveBackQuotaFile(path, n): takes n off today's counter (never below
//    0) under the same locks; nothing when the file cannot be opened.
//  - IsUserQueueLimitExceeded(state, text): 1 with "Please try again
//    later.  User outbound message queue is too large." when either queue
//    count of the state is above [UserOutboundQueueLimit] <user>, or when
//    that is empty above [KORVEL] UserOutboundQueueLimit; 0 without a
//    state, with the [KORVEL] key empty, or with a limit of 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/user_state.h"

namespace core {

inline constexpr uint32_t kNoMessageLimit = 0xFFFFFFFFu;

// The program's quota settings, set by main at start and at every reload
// (all 0, no limits and quotas on, until then).
struct QuotaOptions {
  int32_t defaultPerDay = 0;    // DefaultMsgLimitPerDay; 0 or less: none
  int32_t defaultPerMonth = 0;  // DefaultMsgLimitPerMonth
  bool disabled = false;        // DisableUserQuota
};
void SetQuotaOptions(const QuotaOptions& options);
const QuotaOptions& CurrentQuotaOptions();
inline constexpr size_t kQuotaFileSize = kQuotaDaySlots * 4;  // 1464

void GetUserMessageLimits(const char* user, uint32_t& daily, uint32_t& monthly);
int CheckUserQuota(const char* user, std::string* errorText, uint32_t count, bool checkOnly);
int CheckUserQuotaUncached(const char* user, std::string* errorText, uint32_t count, bool checkOnly);
void GiveBackUserQuota(const char* user, uint32_t count);
// The same with the record of user the caller holds (null: none), so the
// record is not looked up again by the name.
void GetUserMessageLimits(UserState* state, const char* user, uint32_t& daily, uint32_t& monthly);
int CheckUserQuota(UserState* state, const char* user, std::string* errorText, uint32_t count, bool checkOnly);
void GiveBackUserQuota(UserState* state, const char* user, uint32_t count);
void FlushUserQuotaFiles();
int IsUserQueueLimitExceeded(UserState* state, std::string* errorText);

struct QuotaLimits {
  uint32_t daily = kNoMessageLimit;
  uint32_t monthly = kNoMessageLimit;
};
struct QuotaStep {
  bool allowed = true;
  bool opened = false;  // the file could be opened (and, allowed, counted)
  std::string refusal;
};
QuotaStep CheckQuotaFile(const std::string& path, const QuotaLimits& limits, const std::string& refusalLead,
                         uint32_t count, bool checkOnly);
void GiveBackQuotaFile(const std::string& path, uint32_t count);
// The quota file name of a year, "<yyyy>.QTA".
std::string QuotaFileName(unsigned year);
// The local year now (clock seam), for the file name.
unsigned QuotaYearNow();

}  // namespace core
