// account_sections: the account list (see account_sections.h).
#include "core/account_sections.h"

#include "core/admin_sections.h"

namespace core {

namespace {

// Turns the accounts into two page lists, the group selector and the accounts of one group.
// AddAccountList settles the group's offset first, fills both lists from it and returns it. The
// accounts must come sorted by CompareTextNoCase, because a group is searched by its first and
// last key alone.
std::string ListItem(const AccountListItem& a) { return a.fullName.empty() ? a.key : a.key + " - " + a.fullName; }

}  // namespace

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
    // An offset past the end counts as 0, which also lets selected choose the group below.
    if (firstUser >= count) firstUser = 0;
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
      // With 250 accounts in groups of 100 the offsets are 0, 100 and 200, and the last group ends
      // at index 249.
      size_t last = std::min(top + groupSize, count) - 1;
      // Only an offset at a group's start marks a group; 50 would list from account 50 with none
      // marked.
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

}  // namespace core
