// reload_lists: the reloadable lists of KORVEL.INI (see reload_lists.h).
//
// A reload builds a whole new list and publishes it by swapping one shared
// pointer; readers keep the list they took until they drop it, so nothing
// is ever freed under a reader and no grace pause is needed.
#include "core/reload_lists.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/util/strutil.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr int kAddressValueSize = 150;  // each address pattern: 149 characters
constexpr int kRouteValueSize = 1024;
constexpr int kSenderValueSize = 150;
constexpr int kSectionNamesSize = 16384;
constexpr unsigned kMaxRouteKeys = 10000;

struct ListSlot {
  std::mutex lock;  // guards only the pointer copy
  // Null until the first Publish and again after FreeReloadableLists; TakeSnapshot turns that into
  // the empty list.
  ListSnapshot list;
};

ListSlot g_allowed;
ListSlot g_blocked;
ListSlot g_preferredRoutes;
ListSlot g_preferredSenders;

// One shared empty list stands in for a null slot, so readers can use a snapshot without testing
// it.
const ListSnapshot& EmptyList() {
  static const ListSnapshot empty = std::make_shared<const ListEntries>();
  return empty;
}

// The copy raises the reference count while the lock is held, so a Publish at the same moment
// cannot drop the last reference before the reader has its own.
ListSnapshot TakeSnapshot(ListSlot& slot) {
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.list ? slot.list : EmptyList();
}

void Publish(ListSlot& slot, ListSnapshot list) {
  // Lives outside the inner block, so if the slot held the last reference, the strings are freed
  // after the lock is released and readers do not wait for that.
  ListSnapshot old;
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    old = std::move(slot.list);
    slot.list = std::move(list);
  }
  // The old list goes when its last reader lets go, outside the lock.
}

// [IPRestrictions] <prefix>1, <prefix>2, ... up to the first empty value.
ListEntries ReadAddressList(const char* prefix) {
  ListEntries entries;
  // The numbering must have no gaps: with Allowed1 and Allowed3 set, only Allowed1 is read.
  for (unsigned i = 1;; ++i) {
    char key[32];
    snprintf(key, sizeof key, "%s%u", prefix, i);
    std::string value = ReadSMSIniText("IPRestrictions", key, "", kAddressValueSize);
    if (value.empty()) break;
    entries.push_back(std::move(value));
  }
  return entries;
}

// Compares contents first, so an unchanged list keeps its pointer and logs nothing. Comparing and
// publishing are separate steps under separate locks, which relies on a single loading thread.
void LoadAddressList(ListSlot& slot, const char* prefix, const char* tag) {
  ListEntries fresh = ReadAddressList(prefix);
  if (fresh == *TakeSnapshot(slot)) return;
  WriteDebugLog(tag, "Reload");
  Publish(slot, std::make_shared<const ListEntries>(std::move(fresh)));
}

// Section names of every configured connection ([KORVEL] Modem1, ...).
std::vector<std::string> ConfiguredConnectionSections() {
  // Converts the configured names to their section form, so they can be compared with the names
  // found in the file.
  std::vector<std::string> sections;
  for (const std::string& name : GetConfiguredConnections(150)) sections.push_back(GetSMSCSectionName(name.c_str()));
  return sections;
}

bool IsInSections(const std::vector<std::string>& sections, const std::string& section) {
  for (const std::string& s : sections)
    if (EqualNoCase(s, section)) return true;
  return false;
}

struct ConnectionSection {
  std::string section;     // as it stands in KORVEL.INI
  std::string connection;  // the name the routing lists use
};

// The connection sections the routing lists are built from, in file order.
std::vector<ConnectionSection> RoutingSections() {
  static const char* const kKinds[] = {"HTTP - ", "SMPP - ", "UCP - ", "CIMD - ", "Modem - ", "IPModem - "};
  std::vector<ConnectionSection> out;
  std::vector<char> names(kSectionNamesSize, '\0');
  SMSIniGetSectionNames(names.data(), kSectionNamesSize);
  std::vector<std::string> configured = ConfiguredConnectionSections();
  // The names stand one after another, each ended by a zero byte, and an empty name ends the list.
  // The zero-filled buffer makes an empty result stop at once.
  for (const char* p = names.data(); *p; p += strlen(p) + 1) {
    // Compares the raw section name, before unescaping, because the configured list is in section
    // form too.
    if (!IsInSections(configured, p)) continue;
    std::string connection = UnescapeSMSCSectionName(p);
    bool known = false;
    for (const char* kind : kKinds) known = known || StartsWithNoCase(connection.c_str(), kind);
    if (!known) continue;
    // Only this prefix is dropped: "Modem - COM1" becomes "COM1", while "IPModem - x" and "HTTP -
    // a" stay whole.
    if (StartsWithNoCase(connection.c_str(), "Modem - ")) connection.erase(0, strlen("Modem - "));
    out.push_back({p, std::move(connection)});
  }
  return out;
}

ListEntries ReadRouteList() {
  ListEntries entries;
  for (const ConnectionSection& cs : RoutingSections()) {
    for (unsigned n = 1; n <= kMaxRouteKeys; ++n) {
      char key[32];
      snprintf(key, sizeof key, "Route%u", n);
      std::string value = ReadSMSIniText(cs.section.c_str(), key, "", kRouteValueSize);
      if (value.empty()) break;
      std::string entry;
      // The mark is taken off before the search for an equals sign, so the marks come in a fixed
      // order. In section "HTTP - a" the value "!44=46" becomes "!=44=46,HTTP - a".
      if (value[0] == '!') {
        entry = "!";
        value.erase(0, 1);
      }
      if (value.find('=') != std::string::npos) entry += '=';
      entry += value + "," + cs.connection;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

ListEntries ReadSenderList() {
  ListEntries entries;
  for (const ConnectionSection& cs : RoutingSections()) {
    std::string numbers = ReadSMSIniText(cs.section.c_str(), "PhoneNumber", "", kSenderValueSize);
    // The fallback applies to the whole value: once PhoneNumber has any text, SenderAddress is
    // ignored.
    if (numbers.empty()) numbers = ReadSMSIniText(cs.section.c_str(), "SenderAddress", "", kSenderValueSize);
    const char* p = numbers.c_str();
    while (*p) {
      const char* comma = strchr(p, ',');
      // For "123, 456" in "HTTP - a" the entries are "123,HTTP - a" and "456,HTTP - a". A blank
      // before a comma stays part of the number.
      size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
      // An empty item would make an entry matching an empty sender.
      if (len > 0) entries.push_back(std::string(p, len) + "," + cs.connection);
      if (!comma) break;
      // After a trailing comma this lands on the terminator, and the loop ends without another
      // entry.
      p = SkipBlanks(comma + 1);
    }
  }
  return entries;
}

}  // namespace

// Builds the section list anew on each call, and a null name gives 0.
int IsConnectionSection(const char* sectionName) {
  return sectionName && IsInSections(ConfiguredConnectionSections(), sectionName) ? 1 : 0;
}

void LoadAllowedList() { LoadAddressList(g_allowed, "Allowed", "LoadAllowedList"); }

void LoadBlockedList() { LoadAddressList(g_blocked, "Blocked", "LoadBlockedList"); }

bool LoadPreferredRouteList() {
  static const char* const kTag = "LoadPreferredRouteList";
  ListEntries fresh = ReadRouteList();
  // Holding the snapshot keeps the list alive for the reference taken from it below.
  ListSnapshot current = TakeSnapshot(g_preferredRoutes);
  const ListEntries& old = *current;
  bool changed = false;
  // Compares entry by entry, not as a whole, so that the log shows which routes differ.
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (i >= old.size()) {
      WriteDebugLogF(kTag, "Route list updated - %u/%u", static_cast<unsigned>(i + 1),
                     static_cast<unsigned>(old.size()));
      changed = true;
    } else if (fresh[i] != old[i]) {
      WriteDebugLogF(kTag, "Route list updated - %s/%s", fresh[i].c_str(), old[i].c_str());
      changed = true;
    }
  }
  // Needed for a list that only got shorter: with three old entries and the first two unchanged,
  // the loop finds nothing and this logs 2/3.
  if (fresh.size() != old.size()) {
    WriteDebugLogF(kTag, "Route list updated - %u/%u", static_cast<unsigned>(fresh.size()),
                   static_cast<unsigned>(old.size()));
    changed = true;
  }
  if (!changed) return false;
  WriteDebugLog(kTag, "Reload");
  for (const std::string& entry : fresh) WriteDebugLogF(kTag, "preferred routing = %s", entry.c_str());
  // Comes after the logging because the move empties fresh.
  Publish(g_preferredRoutes, std::make_shared<const ListEntries>(std::move(fresh)));
  return true;
}

// Order counts in the comparison, so the same senders in another sequence are a change and give
// true.
bool LoadPreferredSenderList() {
  ListEntries fresh = ReadSenderList();
  if (fresh == *TakeSnapshot(g_preferredSenders)) return false;
  WriteDebugLog("LoadPreferredSenderList", "Reload");
  for (const std::string& entry : fresh) WriteDebugLogF("LoadPreferredSender", "preferred sender = %s", entry.c_str());
  Publish(g_preferredSenders, std::make_shared<const ListEntries>(std::move(fresh)));
  return true;
}

// Empties the slots only; a reader that still holds a snapshot keeps its list, and later Get calls
// return the empty one.
void FreeReloadableLists() {
  Publish(g_allowed, nullptr);
  Publish(g_blocked, nullptr);
  Publish(g_preferredRoutes, nullptr);
  Publish(g_preferredSenders, nullptr);
}

ListSnapshot GetAllowedList() { return TakeSnapshot(g_allowed); }
ListSnapshot GetBlockedList() { return TakeSnapshot(g_blocked); }
ListSnapshot GetPreferredRouteList() { return TakeSnapshot(g_preferredRoutes); }
ListSnapshot GetPreferredSenderList() { return TakeSnapshot(g_preferredSenders); }

}  // namespace core
