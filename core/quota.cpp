// quota: message quotas and the queue limit (see quota.h).
#include "core/quota.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/account_cache.h"
#include "core/stat_counters.h"
#include "core/user_files.h"
#include "core/user_quota_event.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/published.h"
#include "core/util/values.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// Allocated on first use and never deleted, so no destructor runs at exit and a thread that is
// still working during shutdown can go on reading the options.
Published<QuotaOptions>& QuotaSlot() {
  static auto* slot = new Published<QuotaOptions>;
  return *slot;
}
}  // namespace

void SetQuotaOptions(const QuotaOptions& options) { QuotaSlot().Set(options); }
const QuotaOptions& CurrentQuotaOptions() { return QuotaSlot().Get(); }

namespace {

// Today's place in the quota file.
struct QuotaDay {
  unsigned year;
  unsigned slot;        // today
  // Both ends are inclusive; Decide sums from monthFirst through monthLast.
  unsigned monthFirst;  // first and last slot of this month
  unsigned monthLast;
};

// Takes the date from one clock reading, so year, slot and month window belong to the same day. On
// 10 February 2023, day 41 of the year, the slot is 40 and the month runs from slot 31 to slot 58.
QuotaDay Today() {
  SystemTime t;
  GetLocalSystemTime(t);
  static const unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 is treated as January, which keeps the index into kMonthDays between 0
  // and 11.
  unsigned month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  // The division by 4 matches the Gregorian leap years from 1901 through 2099.
  unsigned last = kMonthDays[month - 1] + ((month == 2 && t.year % 4 == 0) ? 1 : 0);
  return {t.year, DayOfYear(t.year, month, t.day) - 1, DayOfYear(t.year, month, 1) - 1,
          DayOfYear(t.year, month, last) - 1};
}

// The year is part of the file name, so the first call after New Year works on another file, and a
// month's window never spans two files.
std::string QuotaFilePath(const char* user, unsigned year, osf::KeptLookup* kept = nullptr) {
  return GetUserFilePath(user, QuotaFileName(year).c_str(), kept);
}

// Reads the counters; those past the bytes read are 0.
void ReadCounters(osf::File& file, uint32_t* days) {
  uint8_t bytes[kQuotaFileSize] = {};
  ReadAtFileStart(file, bytes, sizeof bytes);
  // Builds each counter byte by byte, low byte first, so the file reads the same on any host byte
  // order: the bytes 2C 01 00 00 give 300.
  for (int i = 0; i < kQuotaDaySlots; ++i)
    days[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
              uint32_t{bytes[4 * i + 3]} << 24;
}

// Rewrites all the slots, not just today's. The array must therefore have been filled by
// ReadCounters from the same file first, or the counts of earlier days would be overwritten.
void WriteCounters(osf::File& file, const uint32_t* days) {
  uint8_t bytes[kQuotaFileSize];
  for (int i = 0; i < kQuotaDaySlots; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(days[i] >> (8 * b));
  WriteAtFileStart(file, bytes, sizeof bytes);  // write failures are not reported
}

// The defaults; true when the account's own limits replace them (both
// defaults set), which the caller then reads from the record.
bool DefaultLimits(const char* user, uint32_t& daily, uint32_t& monthly) {
  const QuotaOptions& options = CurrentQuotaOptions();
  int32_t perDay = options.defaultPerDay;
  int32_t perMonth = options.defaultPerMonth;
  // A default of zero or less means no limit. With 100 per day and 0 per month, daily becomes 100,
  // monthly becomes kNoMessageLimit and the result is false, so the account record is not
  // consulted.
  daily = perDay > 0 ? uint32_t(perDay) : kNoMessageLimit;
  monthly = perMonth > 0 ? uint32_t(perMonth) : kNoMessageLimit;
  return perDay > 0 && perMonth > 0 && user && *user;
}

// Each limit is replaced on its own, and 0 in the record keeps the default. Defaults of 100 and
// 1000 with a record of 0 and 500 give 100 and 500.
void ApplyAccountLimits(const AccountLookup& lookup, const SMSAccountRecord& rec, uint32_t& daily, uint32_t& monthly) {
  if (!lookup.found) return;
  if (rec.dailyLimit) daily = rec.dailyLimit;
  if (rec.monthlyLimit) monthly = rec.monthlyLimit;
}

QuotaLimits LimitsOf(UserState* state, const char* user) {
  QuotaLimits l;
  GetUserMessageLimits(state, user, l.daily, l.monthly);
  return l;
}

QuotaLimits LimitsByName(const char* user) {
  QuotaLimits l;
  GetUserMessageLimits(user, l.daily, l.monthly);
  return l;
}

// The open half of a sentence: Decide appends the limit and its unit, for instance "100 messages
// per day."
std::string UserRefusalLead(const char* user) {
  return std::string("Account ") + user + ":  message quota exceeded.  Account can send no more than ";
}

// The decision on the counters: 1 (and today's counter raised unless
// checkOnly) or 0 with the refusal text. The day's limit is checked first.
int Decide(const std::string& lead, uint32_t* days, const QuotaDay& d, const QuotaLimits& limits, uint32_t n,
           bool checkOnly, std::string& refusal) {
  // Sums are kept in 64 bits because a counter near 0xFFFFFFFF plus n would wrap in 32 bits and
  // slip under the limit.
  uint64_t today = days[d.slot];
  uint64_t month = 0;
  // The window includes today's slot, so only n has to be added for the month's check.
  for (unsigned s = d.monthFirst; s <= d.monthLast; ++s) month += days[s];
  // Reaching the limit exactly is allowed: with a limit of 100 and 98 counted, n = 2 passes and n
  // = 3 is refused. A refusal leaves the counters as they were.
  if (limits.daily != kNoMessageLimit && today + n > limits.daily) {
    refusal = lead + std::to_string(limits.daily) + " messages per day.";
    return 0;
  }
  if (limits.monthly != kNoMessageLimit && month + n > limits.monthly) {
    refusal = lead + std::to_string(limits.monthly) + " messages per month.";
    return 0;
  }
  // Stops at the largest 32-bit value; a wrapped counter would start again near zero.
  if (!checkOnly) days[d.slot] = (today + n > kNoMessageLimit) ? kNoMessageLimit : uint32_t(today + n);
  return 1;
}

// One lock per quota file inside this process (striped by the path), so
// that threads wait here instead of spinning on the file lock.
std::mutex& PathLock(const std::string& path) {
  // Two different paths can share one of the 64 locks and then merely wait for each other. As
  // std::mutex is not recursive, a thread must not take a second path lock while it holds one.
  static std::mutex* locks = new std::mutex[64];
  return locks[std::hash<std::string>{}(path) % 64];
}

// Gives the caller and the event the same text. The 0 it returns is the refusal result, so callers
// can return it directly; errorText may be null.
int Refuse(const char* user, const std::string& refusal, std::string* errorText) {
  if (errorText) *errorText = refusal;
  ReportUserQuotaEvent(user, refusal.c_str());
  return 0;
}

// Under the quota lock: closes the state's file, counted.
void CloseCachedQuotaFile(UserState& state) {
  // Does not write quotaDays, so a caller whose state is dirty must write the counters first. The
  // open test pairs each closed note with one opened note, which keeps the count of open files
  // right.
  if (state.quotaFile.IsOpen()) {
    state.quotaFile.Close();
    NoteCachedUserFileClosed();
  }
  state.quotaPath.clear();
  state.quotaWrites = 0;
}

// Under the quota lock: makes the state's open file the one of path,
// writing the old year's counts back first. False when it cannot be opened.
bool OpenCachedQuotaFile(UserState& state, const std::string& path) {
  // While the same file stays open, quotaDays is the current copy and may be newer than the disk,
  // so it must not be read again here.
  if (state.quotaFile.IsOpen() && state.quotaPath == path) return true;
  // The path changes with the year while quotaDays still holds the old year's counts. They must
  // reach the old file before ReadCounters replaces them below.
  if (state.quotaFile.IsOpen() && state.quotaDirty) WriteCounters(state.quotaFile, state.quotaDays);
  CloseCachedQuotaFile(state);
  // Cleared before the open is tried: if that fails, the state has no file and an empty path,
  // nothing is left to write, and the next call tries again.
  state.quotaDirty = false;
  if (CreateFileWithRetry(path, osf::kReadWrite, osf::kShareRead, osf::kOpenAlways, false, QuotaOpenRetryMs(),
                          state.quotaFile) != 0)
    return false;
  NoteCachedUserFileOpened();
  // A file just created by kOpenAlways has no bytes, so every counter starts at 0.
  ReadCounters(state.quotaFile, state.quotaDays);
  state.quotaPath = path;
  return true;
}

// Under the quota lock, after a call's change: when more user files are
// open than may be kept, this one is written back and closed now.
void ReleaseQuotaFileOverBudget(UserState& state) {
  // Gives up only this state's file, whose lock the caller already holds, so no second state has
  // to be locked. The next call for the account opens the file again.
  if (!state.quotaFile.IsOpen() || !CachedUserFilesOverBudget()) return;
  if (state.quotaDirty) WriteCounters(state.quotaFile, state.quotaDays);
  state.quotaDirty = false;
  CloseCachedQuotaFile(state);
}

// The null and empty tests come first so that IsLocalSystemUser is asked only about a real name.
// Exempt users are neither limited nor counted.
bool IsExempt(const char* user) { return !user || !*user || IsLocalSystemUser(user) || CurrentQuotaOptions().disabled; }

}  // namespace

// DefaultLimits sets both results before any lookup, so they are valid even when no account record
// is found.
void GetUserMessageLimits(const char* user, uint32_t& daily, uint32_t& monthly) {
  if (!DefaultLimits(user, daily, monthly)) return;
  SMSAccountRecord rec;
  ApplyAccountLimits(FindAccountRecord(user, rec), rec, daily, monthly);
}

void GetUserMessageLimits(UserState* state, const char* user, uint32_t& daily, uint32_t& monthly) {
  if (!DefaultLimits(user, daily, monthly)) return;
  SMSAccountRecord rec;
  ApplyAccountLimits(FindAccountRecord(state, user, rec), rec, daily, monthly);
}

int CheckUserQuota(const char* user, std::string* errorText, uint32_t count, bool checkOnly) {
  if (IsExempt(user)) return 1;
  return CheckUserQuota(FindUserState(user), user, errorText, count, checkOnly);
}

// Finds the date, limits and path before locking. Opening, deciding and counting then happen under
// one hold of quotaLock, so two senders cannot both take the last free message.
int CheckUserQuota(UserState* state, const char* user, std::string* errorText, uint32_t count, bool checkOnly) {
  if (IsExempt(user)) return 1;
  if (!state) return CheckUserQuotaUncached(user, errorText, count, checkOnly);
  QuotaDay day = Today();
  QuotaLimits limits = LimitsOf(state, user);
  std::string path = QuotaFilePath(user, day.year, &state->quotaLookup);
  std::string refusal;
  {
    CSLock lock(state->quotaLock);
    if (!OpenCachedQuotaFile(*state, path)) return 1;
    const bool allowed = Decide(UserRefusalLead(user), state->quotaDays, day, limits, count, checkOnly, refusal);
    // The raised counter stays in memory until FlushUserQuotaFiles or a release writes it. A count
    // of 0 changes nothing and needs no write.
    if (allowed && !checkOnly && count) state->quotaDirty = true;
    // Must follow the dirty mark, since the release writes the counters back only when that is
    // set.
    ReleaseQuotaFileOverBudget(*state);
    if (allowed) return 1;
  }
  // Reported outside the lock: the event writes files of its own.
  return Refuse(user, refusal, errorText);
}

int CheckUserQuotaUncached(const char* user, std::string* errorText, uint32_t count, bool checkOnly) {
  if (IsExempt(user)) return 1;
  // CheckQuotaFile has let go of its path lock when it returns, so Refuse reports outside it here
  // too.
  QuotaStep step =
      CheckQuotaFile(QuotaFilePath(user, QuotaYearNow()), LimitsByName(user), UserRefusalLead(user), count, checkOnly);
  return step.allowed ? 1 : Refuse(user, step.refusal, errorText);
}

QuotaStep CheckQuotaFile(const std::string& path, const QuotaLimits& limits, const std::string& refusalLead,
                         uint32_t count, bool checkOnly) {
  QuotaStep step;
  QuotaDay day = Today();
  // Declared before file, so file is destroyed while the path lock is still held.
  std::lock_guard<std::mutex> inProcess(PathLock(path));
  osf::File file;
  unsigned access = checkOnly ? osf::kRead : osf::kReadWrite;
  unsigned share = checkOnly ? osf::kShareReadWrite : osf::kShareRead;
  // The untouched step says allowed and not opened, which is the answer for a file that cannot be
  // opened.
  if (CreateFileWithRetry(path, access, share, osf::kOpenAlways, false, QuotaOpenRetryMs(), file) != 0) return step;
  step.opened = true;
  uint32_t days[kQuotaDaySlots];
  ReadCounters(file, days);
  if (!Decide(refusalLead, days, day, limits, count, checkOnly, step.refusal)) {
    step.allowed = false;
    return step;
  }
  // Reached only when allowed; a refusal has returned above without touching the file.
  if (!checkOnly && count) WriteCounters(file, days);
  return step;
}

void GiveBackQuotaFile(const std::string& path, uint32_t count) {
  if (count == 0) return;
  QuotaDay day = Today();
  std::lock_guard<std::mutex> inProcess(PathLock(path));
  osf::File file;
  // Opens only an existing file, because without one there is no count to lower.
  if (CreateFileWithRetry(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, QuotaOpenRetryMs(),
                          file) != 0)
    return;
  uint32_t days[kQuotaDaySlots];
  ReadCounters(file, days);
  // Stops at 0: giving back 8 from a counter of 5 would otherwise wrap to 4294967293.
  days[day.slot] = days[day.slot] > count ? days[day.slot] - count : 0;
  WriteCounters(file, days);
}

std::string QuotaFileName(unsigned year) {
  char name[32];
  std::snprintf(name, sizeof name, "%u.QTA", year);
  return name;
}

unsigned QuotaYearNow() { return Today().year; }

void GiveBackUserQuota(const char* user, uint32_t count) {
  if (count == 0 || IsExempt(user)) return;
  GiveBackUserQuota(FindUserState(user), user, count);
}

// With a state the lowered counter waits in quotaDays for the next write; without one
// GiveBackQuotaFile rewrites the file at once. Unlike that path, the cached one creates a missing
// file, since it opens through OpenCachedQuotaFile.
void GiveBackUserQuota(UserState* state, const char* user, uint32_t count) {
  if (count == 0 || IsExempt(user)) return;
  QuotaDay day = Today();
  std::string path = QuotaFilePath(user, day.year, state ? &state->quotaLookup : nullptr);
  auto lower = [&](uint32_t* days) { days[day.slot] = days[day.slot] > count ? days[day.slot] - count : 0; };
  if (state) {
    CSLock lock(state->quotaLock);
    if (!OpenCachedQuotaFile(*state, path)) return;
    lower(state->quotaDays);
    state->quotaDirty = true;
    ReleaseQuotaFileOverBudget(*state);
    return;
  }
  GiveBackQuotaFile(path, count);
}

void FlushUserQuotaFiles() {
  for (UserState* state = FirstUserState(); state; state = state->next) {
    // Locks one state at a time, so a slow write holds up only senders of that account.
    CSLock lock(state->quotaLock);
    if (!state->quotaFile.IsOpen()) continue;
    bool wrote = false;
    if (state->quotaDirty) {
      WriteCounters(state->quotaFile, state->quotaDays);
      state->quotaDirty = false;
      // Counts the flushes that wrote since the file was opened; CloseCachedQuotaFile sets it back
      // to 0.
      ++state->quotaWrites;
      wrote = true;
    }
    // Changed counters were written just above, so closing here loses none.
    if (ShouldCloseAfterFlush(wrote, state->quotaWrites, state->quotaPath)) CloseCachedQuotaFile(*state);
  }
}

int IsUserQueueLimitExceeded(UserState* state, std::string* errorText) {
  if (!state) return 0;
  char value[64];
  SMSIniGetProfileString("KORVEL", "UserOutboundQueueLimit", "", value, sizeof value);
  // The general key is the switch for the whole check: while it is empty, the account's own value
  // is not even read.
  if (!value[0]) return 0;
  char own[64];
  SMSIniGetProfileString("UserOutboundQueueLimit", state->name, "", own, sizeof own);
  // The account's own value wins whether it is larger or smaller, and an own value of 0 lifts a
  // general limit.
  int64_t limit = ParseIniNumber(own[0] ? own : value);
  if (limit <= 0) return 0;
  // A queue exactly at the limit still passes: with 500, a count of 500 gives 0 and 501 gives 1.
  // The limit is positive here, so the cast to unsigned keeps its value.
  if (state->queueCount.load() <= uint64_t(limit) && state->countedQueueCount.load() <= uint64_t(limit)) return 0;
  if (errorText) *errorText = "Please try again later.  User outbound message queue is too large.";
  return 1;
}

namespace {
// ThreadFlushCounters writes the cached quota files back every 500 ms.
[[maybe_unused]] const bool g_hookSet = (FlushUserQuotaFilesHook.store(FlushUserQuotaFiles), true);
}  // namespace

}  // namespace core
