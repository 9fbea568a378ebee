// account_sections: account list, message limits, statistics (see
// account_sections.h).
#include "gateway/admin/account_sections.h"

#include <cstdio>
#include <cstring>

#include "gateway/core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
// Day-of-year index just past each month in a common year: January covers 0 to 30, February 31 to
// 58.
constexpr int kMonthEnds[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr size_t kQuotaSlots = 366;

// Folds only A to Z; other octets compare as they are, and being unsigned, those from 0x80 up sort
// after ASCII.
unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

std::string ListItem(const AccountListItem& a) { return a.fullName.empty() ? a.key : a.key + " - " + a.fullName; }

// Only leading digits count, so "12abc" gives 12 and "-5" gives 0.
uint32_t SettingNumber(LimitSettings from, const char* key) {
  char value[64] = "";
  if (from == LimitSettings::kKorvel) {
    SMSIniGetProfileString("KORVEL", key, "", value, sizeof value);
  } else {
    MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  }
  uint64_t n = 0;
  for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping after each digit keeps n small enough that the next multiplication cannot overflow
    // 64 bits, however long the number.
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(n);
}

// Days without data stay 0: an unreadable file gives 366 zeros, and octets past the last slot or
// an incomplete group of four are ignored.
std::vector<uint32_t> ReadQuotaFile(const std::string& path) {
  std::vector<uint32_t> days(kQuotaSlots, 0);
  std::string data;
  if (!osf::ReadWholeFile(path, data)) return days;
  size_t n = std::min(data.size() / 4, kQuotaSlots);
  for (size_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + i * 4);
    // Lowest octet first, so 2C 01 00 00 reads as 300. The top octet is widened before its shift
    // because 0x80 or more would not fit a signed int.
    days[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  return days;
}

}  // namespace

int CompareTextNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The accounts must be sorted in CompareTextNoCase order for the group search to work, and
// groupSize must be above 0 or the group loops would not advance. The result is the index of the
// first account listed, which can differ from the firstUser passed in.
size_t AddAccountList(PageValues& pv, const std::vector<AccountListItem>& accounts, size_t groupSize, size_t allAt,
                      size_t firstUser, const std::string& selected, const AccountListNames& names) {
  PageList groups{names.groupText, {}, -1, false};
  PageList list{names.list, {}, -1, false};
  std::vector<PageRow> tops;
  size_t count = accounts.size();
  size_t shown = count;
  if (count < allAt) {
    firstUser = 0;
    groups.items.push_back("All Users");
    tops.push_back({{names.groupTop, "0", false, {}}});
    groups.selected = 0;
  } else {
    if (firstUser >= count) firstUser = 0;
    // A start of 0 also stands for no particular group, so a selected account moves the view to
    // its own group: with groups of 50, an account at index 120 gives 100.
    if (firstUser == 0 && !selected.empty()) {
      for (size_t top = 0; top < count; top += groupSize) {
        size_t last = std::min(top + groupSize, count) - 1;
        if (CompareTextNoCase(accounts[top].key, selected) <= 0 && CompareTextNoCase(selected, accounts[last].key) <= 0) {
          firstUser = top;
          break;
        }
      }
    }
    for (size_t top = 0; top < count; top += groupSize) {
      size_t last = std::min(top + groupSize, count) - 1;
      // The size before the push is the index this group is about to get. A firstUser that is not
      // a group start leaves no group selected.
      if (top == firstUser) groups.selected = static_cast<int>(groups.items.size());
      groups.items.push_back("User " + accounts[top].key + " - " + accounts[last].key);
      tops.push_back({{names.groupTop, std::to_string(top), false, {}}});
    }
    shown = std::min(count, firstUser + groupSize);
  }
  for (size_t i = firstUser; i < shown; ++i) {
    if (list.selected < 0 && !selected.empty() && CompareTextNoCase(accounts[i].key, selected) == 0)
      list.selected = static_cast<int>(list.items.size());
    list.items.push_back(ListItem(accounts[i]));
  }
  pv.itemValues.emplace_back(names.groupText, std::move(tops));
  pv.lists.push_back(std::move(groups));
  pv.lists.push_back(std::move(list));
  return firstUser;
}

void AddMessageLimitSection(PageValues& pv, LimitSettings from, uint32_t dayLimit, uint32_t monthLimit) {
  uint32_t defaultDay = SettingNumber(from, "DefaultMsgLimitPerDay");
  uint32_t defaultMonth = SettingNumber(from, "DefaultMsgLimitPerMonth");
  bool enabled = defaultDay != 0 && defaultMonth != 0;
  // With defaults of 50 and 1000, an account with 50 and 0 counts as default and shows 50 and
  // 1000, while one with 20 and 1000 shows its own numbers.
  bool isDefault =
      enabled && (dayLimit == 0 || monthLimit == 0 || (dayLimit == defaultDay && monthLimit == defaultMonth));
  pv.SetCondition("MessageLimitEnabled", enabled);
  pv.SetCondition("MessageLimitDefault", isDefault);
  pv.Set("DefaultMessageLimitPerDay", std::to_string(defaultDay));
  pv.Set("DefaultMessageLimitPerMonth", std::to_string(defaultMonth));
  pv.Set("MessageLimitPerDay", std::to_string(isDefault ? defaultDay : dayLimit));
  pv.Set("MessageLimitPerMonth", std::to_string(isDefault ? defaultMonth : monthLimit));
}

std::vector<std::string> UserStatsLines(const std::vector<uint32_t>& days, int year) {
  std::vector<std::string> lines;
  bool leap = year % 4 == 0;
  char text[128];
  int day = 0;
  for (int m = 0; m < 12; ++m) {
    // The leap day moves the month ends from February on: index 59 is February 29 in 2024 but
    // March 1 in 2023.
    int end = kMonthEnds[m] + (leap && m >= 1 ? 1 : 0);
    uint64_t sum = 0;
    // The day index runs on across the months; first keeps where this month began, to turn the
    // index into a day of the month.
    for (int first = day; day < end; ++day) {
      uint32_t n = static_cast<size_t>(day) < days.size() ? days[static_cast<size_t>(day)] : 0;
      if (n == 0) continue;
      sum += n;
      snprintf(text, sizeof text, "%s %u, %d -- %u messages", kMonthNames[m], static_cast<unsigned>(day - first + 1),
               year, n);
      lines.push_back(text);
    }
    if (sum != 0) {
      snprintf(text, sizeof text, "TOTAL - %s %d -- %u messages", kMonthNames[m], year, static_cast<unsigned>(sum));
      lines.push_back(text);
    }
  }
  return lines;
}

void AddUserStatsSection(PageValues& pv, const std::string& folder, const std::string& prefix) {
  // One matching name is enough here, so the list can still end up empty, for example when the
  // files hold only zeros.
  bool any = !folder.empty() && CountMatchingFiles(folder + prefix + "*.QTA") > 0;
  pv.SetCondition("UserStats", any);
  PageList list{"UserStatsEntry", {}, -1, true};
  if (any) {
    SystemTime now;
    GetLocalSystemTime(now);
    for (int year = 2000; year <= static_cast<int>(now.year); ++year) {
      std::string path = osf::FindFileNoCase(folder, prefix + std::to_string(year) + ".QTA");
      if (path.empty()) continue;
      for (std::string& line : UserStatsLines(ReadQuotaFile(path), year)) list.items.push_back(std::move(line));
    }
  }
  // Added even when empty, so the page values hold a list of this name either way.
  pv.lists.push_back(std::move(list));
}

}  // namespace gw
