// admin_sections: see admin_sections.h.
#include "core/admin_sections.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "core/mmsc_paths.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr int kFirstStatsYear = 2000;
constexpr size_t kQuotaSlots = 366;
// Days passed at the end of each month in a year of 365 days, so 59 is 31 + 28. UserStatsEntries
// adds the leap day itself from February on.
constexpr int kMonthEnds[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// An empty or non-numeric setting comes out of strtoul as 0, which SetMessageLimitSection takes as
// "no default" and so turns the limits off.
unsigned DefaultLimit(AccountKind kind, const char* key) {
  char text[32];
  if (kind == AccountKind::kSMSUser) {
    SMSIniGetProfileString("KORVEL", key, "", text, sizeof text);
  } else {
    MMSCIniGetProfileString("MMSC", key, "", text, sizeof text);
  }
  return static_cast<unsigned>(strtoul(text, nullptr, 10));
}

// The folder and file-name prefix of the account's quota files; empty
// folder when the account has none.
void QuotaFiles(AccountKind kind, const std::string& name, std::string& folder, std::string& prefix) {
  folder.clear();
  prefix.clear();
  if (name.empty()) return;
  if (kind == AccountKind::kSMSUser) {
    folder = GetUserDirectory(name.c_str());
  } else {
    folder = GetMMSCUserDirectory(name);
    prefix = name + "-";
  }
}

int CurrentYear() {
  SystemTime now;
  GetLocalSystemTime(now);
  return static_cast<int>(now.year);
}

}  // namespace

void SetErrorSection(PageValues& values, const std::string& message) {
  values.SetCondition("Error", !message.empty());
  values.Set("ErrorMessage", message);
}

int CompareTextNoCase(const std::string& a, const std::string& b) {
  // strcasecmp promises only the sign of its result, so it is folded to exactly -1, 0 or 1 here.
  int c = strcasecmp(a.c_str(), b.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SetMessageLimitSection(PageValues& values, AccountKind kind, unsigned accountPerDay, unsigned accountPerMonth) {
  unsigned perDay = DefaultLimit(kind, "DefaultMsgLimitPerDay");
  unsigned perMonth = DefaultLimit(kind, "DefaultMsgLimitPerMonth");
  bool enabled = perDay != 0 && perMonth != 0;
  // One zero is enough to drop both account limits: with defaults 100 and 1000, an account with 0
  // per day and 500 per month is shown as 100 and 1000. When either default is 0 this stays false
  // and the account's own figures are shown.
  bool useDefault = enabled && (accountPerDay == 0 || accountPerMonth == 0 ||
                                (accountPerDay == perDay && accountPerMonth == perMonth));
  values.Set("DefaultMessageLimitPerDay", std::to_string(perDay));
  values.Set("DefaultMessageLimitPerMonth", std::to_string(perMonth));
  values.Set("MessageLimitPerDay", std::to_string(useDefault ? perDay : accountPerDay));
  values.Set("MessageLimitPerMonth", std::to_string(useDefault ? perMonth : accountPerMonth));
  values.SetCondition("MessageLimitDefault", useDefault);
  values.SetCondition("MessageLimitEnabled", enabled);
}

// Walks the day slots in order and keeps a running month and its sum, so each total lands right
// after the days it covers. In a year of 365 days the last of the 366 slots is not read.
std::vector<std::string> UserStatsEntries(int year, const std::string& bytes) {
  std::vector<std::string> entries;
  const bool leap = year % 4 == 0;
  const int days = leap ? 366 : 365;
  unsigned monthSum = 0;
  int month = 0;
  char text[128];
  for (int slot = 0; slot < days; ++slot) {
    uint32_t count = 0;
    // The highest byte is taken first and shifted up, so the bytes 2C 01 00 00 give 300. Bytes
    // past the end of the data count as 0.
    for (int b = 3; b >= 0; --b) {
      size_t at = static_cast<size_t>(slot) * 4 + static_cast<size_t>(b);
      count = count << 8 | (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u);
    }
    // February's end and every later one move by a day in a leap year, but a month's start moves
    // only from March on. Slot 59 in a leap year is thus 59 - 31 + 1, February 29; in other years
    // it is 59 - 59 + 1, March 1.
    int monthEnd = kMonthEnds[month] + (leap && month >= 1 ? 1 : 0);
    int monthStart = month == 0 ? 0 : kMonthEnds[month - 1] + (leap && month >= 2 ? 1 : 0);
    if (count) {
      snprintf(text, sizeof text, "%s %u, %d -- %u messages", kMonthNames[month],
               static_cast<unsigned>(slot - monthStart + 1), year, count);
      entries.push_back(text);
      monthSum += count;
    }
    // The last slot of the year is also December's end, so month reaches 12 only as the loop
    // finishes and never indexes the tables with it.
    if (slot + 1 == monthEnd) {
      if (monthSum) {
        snprintf(text, sizeof text, "TOTAL - %s %d -- %u messages", kMonthNames[month], year, monthSum);
        entries.push_back(text);
      }
      monthSum = 0;
      ++month;
    }
  }
  return entries;
}

void SetUserStatsSection(PageValues& values, AccountKind kind, const std::string& name) {
  std::string folder, prefix;
  QuotaFiles(kind, name, folder, prefix);
  // The wildcard is wider than the yearly lookup below, so UserStats can be true while the list
  // stays empty, for example when the only file is for a year before 2000.
  bool any = !folder.empty() && osf::AnyInFolderNoCase(folder, prefix + "*.QTA");
  values.SetCondition("UserStats", any);
  PageList list{"UserStatsEntry", {}, -1, true};
  if (any) {
    const int last = CurrentYear();
    for (int year = kFirstStatsYear; year <= last; ++year) {
      std::string path = osf::FindFileNoCase(folder, prefix + std::to_string(year) + ".QTA");
      if (path.empty()) continue;
      std::string bytes;
      osf::ReadWholeFile(path, bytes);
      // Data beyond 366 four-byte counts is dropped before it is decoded.
      if (bytes.size() > kQuotaSlots * 4) bytes.resize(kQuotaSlots * 4);
      for (std::string& e : UserStatsEntries(year, bytes)) list.items.push_back(std::move(e));
    }
  }
  // The list is added even when it has no items, so the page values hold a UserStatsEntry list
  // after every call.
  values.lists.push_back(std::move(list));
}

}  // namespace core
