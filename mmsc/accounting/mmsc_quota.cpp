// mmsc_quota: quotas and credit of the MMS service centre's accounts (see
// mmsc_quota.h).
#include "mmsc/accounting/mmsc_quota.h"

#include <cstring>
#include <functional>
#include <mutex>

#include "core/daily_event.h"
#include "core/debug_log.h"
#include "core/quota.h"
#include "core/user_files.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_config.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr char kTag[] = "MMSCQuota";

// Lets callers pass either form: "vasp:news" and "news" both give "news", and null gives an empty
// name. The 5 is the length of "VASP:".
std::string WithoutVASPPrefix(const char* account) {
  std::string name = account ? account : "";
  return IsVASPAccountName(name) ? name.substr(5) : name;
}

// The folder must already end in a slash, as the name is appended directly. The year in the name
// makes each year start with a file of its own, such as user1-2031.QTA.
std::string MMSCUserQuotaPath(const std::string& dir, const std::string& user) {
  return dir + user + "-" + std::to_string(core::QuotaYearNow()) + ".QTA";
}

// A limit key: a plain number 1..4294967294; anything else is no limit
// (with a debug line unless it is missing or 0).
uint32_t ReadLimitKey(const char* key) {
  char value[64];
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  std::string text = core::SkipBlanks(value);
  core::TrimTrailingWhitespace(text);
  if (text.empty() || text == "0") return core::kNoMessageLimit;
  uint64_t v = 0;
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum, so longer text
  // is turned down by its length alone.
  bool plain = text.size() <= 10;
  for (char c : text) {
    if (c < '0' || c > '9') plain = false;
    if (plain) v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero is tested again because "000" passes the text test above. 4294967295 is excluded because
  // it is itself the mark for no limit.
  if (!plain || v == 0 || v >= core::kNoMessageLimit) {
    core::WriteDebugLogF(kTag, "[MMSC] %s \"%s\" is not a message count: no limit", key, text.c_str());
    return core::kNoMessageLimit;
  }
  return static_cast<uint32_t>(v);
}

core::QuotaLimits ToQuotaLimits(const MessageLimits& l) { return core::QuotaLimits{l.daily, l.monthly}; }

// Without limits a check can only allow: it opens no file (the count that
// follows the message makes it).
bool Unlimited(const core::QuotaLimits& l) {
  return l.daily == core::kNoMessageLimit && l.monthly == core::kNoMessageLimit;
}

// One lock per credit file inside this process; the file lock covers the
// other program.
std::mutex& CreditLock(const std::string& path) {
  // Allocated once and never freed, so the locks stay usable for threads still running at process
  // exit. Paths whose hashes share a remainder share a lock, which only makes them wait for each
  // other. The mutex is not recursive: nothing called while it is held may charge credit again.
  static std::mutex* locks = new std::mutex[32];
  return locks[std::hash<std::string>{}(path) % 32];
}

// The bytes are joined by hand, so the host's byte order does not matter: 2C 01 00 00 reads as
// 300, and FF FF FF FF is -1 and therefore 0.
int64_t ReadCredit(osf::File& file) {
  uint8_t b[4] = {};
  if (core::ReadAtFileStart(file, b, sizeof b) < 4) return 0;
  int32_t v = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  return v < 0 ? 0 : v;
}

// The mirror of ReadCredit, lowest byte first. ChargeVASPCredit calls it only after ruling out a
// negative balance.
void WriteCredit(osf::File& file, int64_t balance) {
  uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(balance));
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  core::WriteAtFileStart(file, b, sizeof b);
}

// An empty folder stays an empty path; appending the file name to it would point into the current
// directory.
std::string CreditPath(const std::string& name) {
  std::string dir = VASPAccountFolder("VASPIN", name);
  return dir.empty() ? dir : dir + "MMS.CTR";
}

}  // namespace

bool IsVASPAccountName(std::string_view account) {
  return account.size() >= 5 && core::EqualNoCase(account.substr(0, 5), "VASP:");
}

MessageLimits GetMMSUserMessageLimits(const char* user) {
  MessageLimits l{ReadLimitKey("DefaultMsgLimitPerDay"), ReadLimitKey("DefaultMsgLimitPerMonth")};
  // One missing default is enough to skip the record lookup. The other default still applies, so
  // 100 per day with no monthly limit stays just that.
  if (l.daily == core::kNoMessageLimit || l.monthly == core::kNoMessageLimit || !user || !*user) return l;
  MMSCUserRecord rec{};
  if (MMSCFindUserRecordOnThread(user, &rec)) {
    // A non-zero value in the record replaces the default, whether higher or lower, each on its
    // own: defaults 100 and 1000 with a record of 0 and 5000 give 100 and 5000.
    if (rec.limitPerDay) l.daily = rec.limitPerDay;
    if (rec.limitPerMonth) l.monthly = rec.limitPerMonth;
  }
  return l;
}

MessageLimits GetVASPMessageLimits(const char* account) {
  // Starts without limits, so an unknown account or a zero in its record leaves that period
  // unlimited; the [MMSC] defaults are not consulted.
  MessageLimits l;
  std::string name = WithoutVASPPrefix(account);
  VASPUserRecord rec{};
  if (!name.empty() && VASPFindUserRecord(name.c_str(), &rec)) {
    if (rec.messageLimitDay) l.daily = rec.messageLimitDay;
    if (rec.messageLimitMonth) l.monthly = rec.messageLimitMonth;
  }
  return l;
}

void ReportMMSUserQuotaEvent(const char* user, const char* text) {
  if (!user || !core::IsAccountFolderName(user)) return;
  std::string dir = core::GetMMSCUserDirectory(user);
  if (dir.empty()) return;
  core::ReportEventOncePerDay(dir + user + "-QUOTA.ERR", kEventWarning, text);
}

void ReportVASPQuotaEvent(const char* account, const char* text) {
  std::string name = WithoutVASPPrefix(account);
  if (!core::IsAccountFolderName(name)) return;
  core::ReportEventOncePerDay(VASPAccountFolder("VASPIN", name) + "QUOTA.ERR", kEventWarning, text);
}

Verdict CheckMMSAccountQuota(const char* account, uint32_t count, bool checkOnly) {
  // Comes before the settings are read, so DisableMMSUserStats does not switch off quotas or
  // credit for these accounts.
  if (IsVASPAccountName(account ? account : "")) return CheckVASPAccountQuota(account, count, checkOnly);
  auto settings = CurrentMMSCSettings();
  if (settings && settings->DisableMMSUserStats) return {};
  std::string user = account ? account : "";
  // A null or empty account is allowed without being counted.
  if (user.empty()) return {};
  bool folderName = core::IsAccountFolderName(user);
  core::QuotaLimits limits = ToQuotaLimits(GetMMSUserMessageLimits(user.c_str()));
  // The name test belongs in this condition: without it, a check of an unusable name would be
  // allowed whenever no limits are set, instead of being refused below.
  if (folderName && checkOnly && Unlimited(limits)) return {};
  std::string dir = folderName ? core::GetMMSCUserDirectory(user) : "";
  // Both an unusable name and a user whose directory comes back empty end here.
  if (dir.empty()) {
    core::WriteDebugLogF(kTag, "Account \"%s\" is no folder name: refused", core::WithoutControlChars(user).c_str());
    return Refused("MMS Account " + user + ":  invalid account name.");
  }
  std::string lead = "MMS Account " + user + ":  message quota exceeded.  Account can generate no more than ";
  // The lead is only the start of the refusal; the quota step completes it with the limit that was
  // hit.
  core::QuotaStep step = core::CheckQuotaFile(MMSCUserQuotaPath(dir, user), limits, lead, count, checkOnly);
  if (step.allowed) return {};
  ReportMMSUserQuotaEvent(user.c_str(), step.refusal.c_str());
  return Refused(step.refusal);
}

Verdict CheckVASPAccountQuota(const char* account, uint32_t count, bool checkOnly) {
  std::string name = WithoutVASPPrefix(account);
  if (!core::IsAccountFolderName(name)) {
    core::WriteDebugLogF(kTag, "VASP account \"%s\" is no folder name: refused",
                         core::WithoutControlChars(name).c_str());
    return Refused("VASP Account " + name + ":  invalid account name.");
  }
  std::string quotaPath = VASPAccountFolder("VASPIN", name) + core::QuotaFileName(core::QuotaYearNow());
  std::string lead = "VASP Account " + name + ":  message quota exceeded.  Account can generate no more than ";
  core::QuotaLimits limits = ToQuotaLimits(GetVASPMessageLimits(name.c_str()));
  core::QuotaStep step;
  // When the step is skipped, its default result lets control go on to the credit check, so a
  // check of an account without limits still finds a shortfall.
  if (!checkOnly || !Unlimited(limits)) step = core::CheckQuotaFile(quotaPath, limits, lead, count, checkOnly);
  if (!step.allowed) {
    ReportVASPQuotaEvent(name.c_str(), step.refusal.c_str());
    return Refused(step.refusal);
  }
  // Credit comes last so that a quota refusal returns before the balance is touched.
  CreditCharge credit = ChargeVASPCredit(name.c_str(), static_cast<int32_t>(count), checkOnly);
  // Zero is still allowed: the message used up the last of the credit. A shortfall and an
  // unavailable balance are both negative.
  if (credit.remaining >= 0) return {};
  // Undone only if something was counted. With 7 messages counted and 2 more asked for, the quota
  // step stores 9 and this brings it back to 7.
  if (!checkOnly && step.opened) core::GiveBackQuotaFile(quotaPath, count);
  return Refused(credit.reason);
}

CreditCharge ChargeVASPCredit(const char* account, int32_t amount, bool checkOnly) {
  CreditCharge charge;
  std::string name = WithoutVASPPrefix(account);
  // Tested before the name and the file, so this account is never charged and needs no folder.
  if (core::IsLocalSystemUser(name.c_str())) {
    charge.remaining = kVASPLocalSystemCredit;
    return charge;
  }
  if (!core::IsAccountFolderName(name)) {
    core::WriteDebugLogF(kTag, "VASP account \"%s\" is no folder name: refused",
                         core::WithoutControlChars(name).c_str());
    return CreditCharge{kVASPCreditUnavailable, "VASP Account " + name + ":  invalid account name."};
  }
  std::string path = CreditPath(name);
  // The untouched default of 1001 is returned, which callers read as allowed.
  if (!osf::FileExists(path) || osf::IsDirectory(path)) return charge;  // no credit accounting
  // Threads of this process queue here instead of at the file. The guard is declared before the
  // file object, so on return the file is closed first and the lock released after it.
  std::lock_guard<std::mutex> inProcess(CreditLock(path));
  // A check opens the file for reading and shares it fully. A charge shares it for reading only,
  // which keeps other writers out between reading the old balance and storing the new one.
  osf::File file;
  // MMS.CTR waits 30 s for another holder, as the quota files do.
  int err = core::CreateFileWithRetry(path, checkOnly ? osf::kRead : osf::kReadWrite,
                                      checkOnly ? osf::kShareReadWrite : osf::kShareRead, osf::kOpenExisting, false,
                                      core::QuotaOpenRetryMs(), file);
  if (err != 0) {
    if (!osf::FileExists(path)) return charge;  // removed meanwhile: credit accounting went off
    core::WriteDebugLogF(kTag, "Unable to open %s (error %d): refused", path.c_str(), err);
    charge.remaining = kVASPCreditUnavailable;
    charge.reason = "VASP Account " + name + ":  credit balance not available.  Please try again later.";
    return charge;
  }
  // With a balance of 10, an amount of 3 leaves 7, while an amount of 12 gives -2 and the stored
  // 10 stays.
  int64_t balance = ReadCredit(file);
  charge.remaining = balance - amount;
  if (charge.remaining < 0) {
    // Closed before the report so that the file is not held during the event and the mail; the
    // lock inside the process stays held until return.
    file.Close();
    charge.reason = "VASP Account " + name + ":  credit limit exceeded.";
    ReportVASPQuotaEvent(name.c_str(), charge.reason.c_str());
    return charge;
  }
  if (!checkOnly && amount != 0) WriteCredit(file, charge.remaining);
  return charge;
}

bool IsVASPCreditEnabled(const char* account) {
  std::string name = WithoutVASPPrefix(account);
  if (!core::IsAccountFolderName(name)) return false;
  std::string path = CreditPath(name);
  // The same test ChargeVASPCredit makes, without opening the file, so a file that cannot be
  // opened still counts as enabled.
  return osf::FileExists(path) && !osf::IsDirectory(path);
}

void CountVASPOutMessages(const char* route, uint32_t count, bool checkOnly) {
  if (checkOnly || count == 0) return;
  std::string name = WithoutVASPPrefix(route);
  if (!core::IsAccountFolderName(name)) {
    core::WriteDebugLogF(kTag, "Route \"%s\" is no folder name: not counted", core::WithoutControlChars(name).c_str());
    return;
  }
  // No limits are given, so the text for a refusal is empty and the result is not looked at.
  core::CheckQuotaFile(VASPAccountFolder("VASPOUT", name) + core::QuotaFileName(core::QuotaYearNow()),
                       core::QuotaLimits{}, "", count, false);
}

}  // namespace mmsc
