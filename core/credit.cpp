// credit: credit balances (see credit.h).
#include "core/credit.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "core/debug_log.h"
#include "core/stat_counters.h"
#include "core/user_files.h"
#include "core/user_quota_event.h"
#include "core/user_state.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"

namespace core {

namespace {

// Keeps each account's credit balance in its SMS.CTR file and charges against it. A charge goes
// through ChargeUserCredit, which works on the balance cached in the account's UserState, or
// through ChargeUserCreditUncached when there is no such record; both use Apply for the arithmetic
// and Result for the refusal text. Cached changes only mark the state dirty, and reach the disk
// through FlushUserCreditFiles or when the cached file is closed with write-back. The cached file,
// path, balance and dirty flag belong together and are touched only under creditLock.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::string CreditFilePath(const char* user) { return GetUserFilePath(user, "SMS.CTR"); }

bool IsExempt(const char* user) { return !user || !*user || IsLocalSystemUser(user); }

// Tells the two file forms apart by how many bytes could be read. The bytes DC 05 and six zeros
// give 1500, which is 1.5 credits. An empty file, as EnableUserCredit makes it, falls through to
// 0.
int64_t ReadBalance(osf::File& file) {
  uint8_t b[8] = {};
  size_t n = ReadAtFileStart(file, b, sizeof b);
  uint64_t v = 0;
  if (n == 8) {
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return static_cast<int64_t>(v);
  }
  if (n == 4) {  // the older form: whole credits
    for (int i = 3; i >= 0; --i) v = v << 8 | b[i];
    // The step through int32_t keeps the sign of an old negative balance; without it FF FF FF FF
    // would read as over four billion credits instead of -1.
    return int64_t{static_cast<int32_t>(static_cast<uint32_t>(v))} * 1000;
  }
  return 0;
}

void WriteBalance(osf::File& file, int64_t balance) {
  uint8_t b[8];
  uint64_t v = static_cast<uint64_t>(balance);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  WriteAtFileStart(file, b, sizeof b);  // write failures are not reported
}

// balance - amount, applied to balance as the mode says; returns the
// result. changed tells whether balance was set.
int64_t Apply(int64_t& balance, int64_t amount, int mode, bool& changed) {
  // A negative balance is raised to 0 before the charge, so an old debt does not eat into credit
  // added later.
  int64_t have = balance < 0 ? 0 : balance;
  int64_t result;
  // As have is at least 0, the subtraction can only overflow when a negative amount adds credit,
  // and the result is then held at kMax.
  if (__builtin_sub_overflow(have, amount, &result)) result = amount < 0 ? kMax : kMin;
  changed = mode == kCreditDebit || (mode == kCreditDebitIfEnough && result >= 0);
  // The caller gets the uncut result while the stored balance stops at 0. With 500 stored and 1500
  // charged, kCreditDebit stores 0 and returns -1000; kCreditDebitIfEnough returns -1000 too but
  // leaves 500.
  if (changed) balance = result < 0 ? 0 : result;
  return result;
}

// The text and event of a charge that does not fit.
int64_t Result(const char* user, int64_t result, std::string* errorText) {
  // The event depends on errorText as well: a caller that passes null gets only the negative
  // result.
  if (result < 0 && errorText) {
    *errorText = std::string("Account ") + user + ":  credit limit exceeded.";
    ReportUserQuotaEvent(user, errorText->c_str());
  }
  return result;
}

// The file exists but could not be opened: refuse for now rather than let
// the message through unbilled.
int64_t Unavailable(const char* user, const std::string& path, int err, std::string* errorText) {
  std::string text = std::string("Account ") + user + ":  credit balance not available.  Please try again later.";
  WriteDebugLogF("ChargeUserCredit", "Unable to open %s (error %d)", path.c_str(), err);
  ReportUserQuotaEvent(user, text.c_str());
  if (errorText) *errorText = text;
  return kCreditUnavailable;
}

// Under the credit lock: closes the cached file, writing a changed balance
// back first when asked.
void CloseCachedCreditFile(UserState& state, bool writeBack) {
  // The write must come before Close and before the dirty flag is cleared, or the charges since
  // the last flush would be lost. Callers pass false when the balance is already on disk or the
  // file is about to be deleted.
  if (writeBack && state.creditFile.IsOpen() && state.creditDirty) WriteBalance(state.creditFile, state.creditBalance);
  if (state.creditFile.IsOpen()) NoteCachedUserFileClosed();
  state.creditFile.Close();
  state.creditPath.clear();
  state.creditDirty = false;
  state.creditWrites = 0;
}

}  // namespace

int IsUserCreditEnabled(const char* user) {
  if (!user || !*user) return 0;
  return IsUserCreditEnabled(FindUserState(user), user);
}

int IsUserCreditEnabled(UserState* state, const char* user) {
  if (!user || !*user) return 0;
  UserFile credit = FindUserFile(user, "SMS.CTR", state ? &state->creditLookup : nullptr);
  if (state) {
    CSLock lock(state->creditLock);
    // An open cached file already proves that the account has credit accounting, which saves
    // asking the disk.
    if (state->creditFile.IsOpen() && state->creditPath == credit.path) return 1;
  }
  return credit.found && osf::FileExists(credit.path) ? 1 : 0;
}

int64_t ChargeUserCredit(const char* user, std::string* errorText, int64_t amount, int mode) {
  if (IsExempt(user)) return kUnlimitedCredit;
  return ChargeUserCredit(FindUserState(user), user, errorText, amount, mode);
}

int64_t ChargeUserCredit(UserState* state, const char* user, std::string* errorText, int64_t amount, int mode) {
  if (IsExempt(user)) return kUnlimitedCredit;
  if (!state) return ChargeUserCreditUncached(user, errorText, amount, mode);
  UserFile credit = FindUserFile(user, "SMS.CTR", &state->creditLookup);
  const std::string& path = credit.path;
  int64_t result;
  int err = 0;
  {
    CSLock lock(state->creditLock);
    // The path is compared too, because the account's file may now be found elsewhere; the old
    // balance is then written back to the old file before the new one is opened.
    if (!state->creditFile.IsOpen() || state->creditPath != path) {
      CloseCachedCreditFile(*state, true);
      // Returns with the cache closed and its path empty, so the next charge looks for the file
      // again.
      if (!credit.found || !osf::FileExists(path)) return kUnlimitedCredit;  // no credit accounting
      err = CreateFileWithRetry(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, CreditOpenRetryMs(),
                                state->creditFile);
      if (err == 0) {
        NoteCachedUserFileOpened();
        state->creditBalance = ReadBalance(state->creditFile);
        state->creditPath = path;
      }
    }
    // After a failed open the cached balance belongs to no file and must not be charged; result
    // stays unset, and the err test after the lock returns before it is used.
    if (err == 0) {
      bool changed;
      result = Apply(state->creditBalance, amount, mode, changed);
      // The flag is only set here, not cleared, so a later check cannot cancel a debit that still
      // waits to be written.
      if (changed) state->creditDirty = true;
      // Past the accounts' budget of open files: written back and closed now.
      if (CachedUserFilesOverBudget()) CloseCachedCreditFile(*state, true);
    }
  }
  // A file that vanished while it was being opened means accounting was switched off, so the
  // charge passes; one that still exists refuses it.
  if (err != 0) return osf::FileExists(path) ? Unavailable(user, path, err, errorText) : kUnlimitedCredit;
  return Result(user, result, errorText);
}

int64_t ChargeUserCreditUncached(const char* user, std::string* errorText, int64_t amount, int mode) {
  if (IsExempt(user)) return kUnlimitedCredit;
  std::string path = CreditFilePath(user);
  if (!osf::FileExists(path)) return kUnlimitedCredit;
  osf::File file;
  bool check = mode == kCreditCheck;
  // A check only reads and lets others write meanwhile. A debit shares the file for reading only,
  // so that no other program can change the balance between the read and the write below.
  int err =
      CreateFileWithRetry(path, check ? osf::kRead : osf::kReadWrite, check ? osf::kShareReadWrite : osf::kShareRead,
                          osf::kOpenExisting, false, CreditOpenRetryMs(), file);
  if (err != 0) return osf::FileExists(path) ? Unavailable(user, path, err, errorText) : kUnlimitedCredit;
  int64_t balance = ReadBalance(file);
  bool changed;
  int64_t result = Apply(balance, amount, mode, changed);
  if (changed) WriteBalance(file, balance);
  // Closed before Result, so that the file is not held while an event is reported.
  file.Close();
  return Result(user, result, errorText);
}

int64_t ChargeUserCreditUnits(const char* user, std::string* errorText, int64_t units, int mode) {
  int64_t amount;
  if (__builtin_mul_overflow(units, int64_t{1000}, &amount)) amount = units < 0 ? kMin : kMax;
  int64_t result = ChargeUserCredit(user, errorText, amount, mode);
  // Negative results are caught before the division, which would turn -500 into 0 and hide the
  // refusal.
  return result < 0 ? -1 : result / 1000;
}

std::string FormatCreditAmount(int64_t amount) {
  // Negating in unsigned arithmetic also works for the smallest int64, which has no positive
  // counterpart.
  uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  std::string text = (amount < 0 ? "-" : "") + std::to_string(magnitude / 1000);
  unsigned fraction = static_cast<unsigned>(magnitude % 1000);
  if (fraction) {
    char digits[8];
    // The three-digit padding keeps the place of the decimals: 1050 has the fraction 50, which
    // becomes ".050" and then ".05". Stripping zeros ends because the fraction is not 0.
    std::snprintf(digits, sizeof digits, ".%03u", fraction);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

int64_t ParseCreditAmount(const char* text) {
  const char* p = SkipBlanks(text ? text : "");
  bool negative = *p == '-';
  if (negative) ++p;
  if (!*p) return 1000;
  // The integer part: at most 249 characters before the '.', converted up to
  // its first non-digit, held below the largest amount.
  const char* dot = std::strchr(p, '.');
  size_t intLength = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
  if (intLength > 249) intLength = 249;
  int64_t whole = 0;
  // The bound is tested before multiplying by 10, which leaves room for the later factor of 1000
  // and the decimals.
  for (size_t i = 0; i < intLength && std::isdigit(static_cast<unsigned char>(p[i])); ++i)
    whole = whole >= kMax / 10000 ? kMax / 10000 : whole * 10 + (p[i] - '0');
  int64_t amount = whole * 1000;
  if (dot) {
    int scale = 100;
    // Each decimal is worth a tenth of the one before: "-1.25" gives 1000 + 200 + 50 and returns
    // -1250. After the third decimal scale is 0 and further digits are dropped.
    for (const char* d = dot + 1; scale > 0 && std::isdigit(static_cast<unsigned char>(*d)); ++d, scale /= 10)
      amount += (*d - '0') * scale;
  }
  return negative ? -amount : amount;
}

bool EnableUserCredit(const char* user) {
  if (!user || !*user) return false;
  std::string path = CreditFilePath(user);
  CreatePathDirectories(path);
  osf::File file;
  // kOpenAlways creates a missing file but does not empty an existing one. The result is ignored
  // because only the file's existence counts.
  osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenAlways, false, file);
  return osf::FileExists(path);
}

bool DisableUserCredit(const char* user) {
  if (!user || !*user) return false;
  std::string path = CreditFilePath(user);
  if (UserState* state = FindUserState(user)) {
    // Under the lock, so that no charge reopens the file in between.
    CSLock lock(state->creditLock);
    // The balance is dropped without writing, as its file is deleted next.
    CloseCachedCreditFile(*state, false);
    osf::RemoveFile(path);
  } else {
    osf::RemoveFile(path);
  }
  return !osf::FileExists(path);
}

void FlushUserCreditFiles() {
  for (UserState* state = FirstUserState(); state; state = state->next) {
    // Locked one account at a time, so a flush holds up only charges to the account being written.
    CSLock lock(state->creditLock);
    if (!state->creditFile.IsOpen()) continue;
    bool wrote = false;
    if (state->creditDirty) {
      WriteBalance(state->creditFile, state->creditBalance);
      state->creditDirty = false;
      ++state->creditWrites;
      wrote = true;
    }
    // No write-back is needed here: a dirty balance was written just above under the same lock.
    if (ShouldCloseAfterFlush(wrote, state->creditWrites, state->creditPath)) CloseCachedCreditFile(*state, false);
  }
}

namespace {
// ThreadFlushCounters writes the cached balances back every 500 ms.
[[maybe_unused]] const bool g_hookSet = (FlushUserCreditFilesHook.store(FlushUserCreditFiles), true);
}  // namespace

}  // namespace core
