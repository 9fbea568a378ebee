// outbound_routing: the outbound routing table and the route choice (see
// outbound_routing.h).
#include "mmsc/routing/outbound_routing.h"

#include <cstdio>
#include <mutex>

#include "core/debug_log.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/route_patterns.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Chooses the outbound route for a message from its sender and recipient, using a pattern table
// read from a section of the MMSC settings file. CurrentOutboundRoutingTable caches the parsed
// table and looks at the file's stamp at most once per check interval; callers get a shared,
// read-only snapshot. CheckOutboundRouting walks that snapshot and weighs pattern matches against
// the preferred sender list and the default routes. Route names from the table and from
// DefaultOutboundRoute must pass IsRouteText before they are used.
constexpr uint64_t kCheckIntervalMs = 15000;
constexpr const char* kSection = "Outbound MMS Routing";

// The lock guards all the other fields. The table is replaced as a whole and never altered, so a
// caller may go on reading an old one after the lock is released.
struct TableState {
  std::mutex lock;
  std::shared_ptr<const OutboundRoutingTable> table;
  osf::FileStamp stamp{};
  uint64_t lastCheck = 0;
  bool checked = false;
};

TableState& State() {
  static TableState state;
  return state;
}

std::vector<std::string> SplitPatterns(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    // Blanks are kept and empty entries count: "a,,b" gives three patterns, and an empty list
    // gives one empty pattern.
    size_t comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// The recipient or sender as the walk compares it: 250 characters, cut at
// the suffix.
std::string RoutingForm(std::string_view address) {
  return std::string(WithoutSuffix(address.substr(0, 250)));
}

std::string ReadMMSCKey(const char* key, int size) {
  std::string buf(static_cast<size_t>(size), '\0');
  MMSCIniGetProfileString("MMSC", key, "", buf.data(), size);
  // Going through c_str() drops the NUL padding; returning buf itself would make an unset key look
  // non-empty to DefaultRoute.
  return buf.c_str();
}

std::optional<std::string> DefaultRoute() {
  std::string route = ReadMMSCKey("DefaultOutboundRoute", 50);
  // A value that is no route name is logged and then treated as unset, so the two push settings
  // still get their turn, SMS before WAP.
  if (!route.empty()) {
    if (IsRouteText(route)) return route;
    core::WriteDebugLogF("CheckOutboundRouting", "DefaultOutboundRoute %s is no route name: ignored",
                         core::WithoutControlChars(route).c_str());
  }
  if (core::IsTrueValue(ReadMMSCKey("SMSPushToExternalUsers", 20).c_str())) return std::string("SMSPush");
  if (core::IsTrueValue(ReadMMSCKey("WAPPushToExternalUsers", 20).c_str())) return std::string("WAPPush");
  return std::nullopt;
}

}  // namespace

OutboundRoutingTable ParseOutboundRoutingSection(const std::vector<std::pair<std::string, std::string>>& lines) {
  OutboundRoutingTable table;
  for (const auto& [key, value] : lines) {
    if (!IsRouteText(key)) {
      core::WriteDebugLogF("CheckOutboundRouting", "route %s is no route name: line ignored",
                           core::WithoutControlChars(key.substr(0, 200)).c_str());
      continue;
    }
    // Key, separator and value share one line limit: a key of 7 characters leaves kRoutingLineMax
    // - 8 for the patterns. The comparison keeps the unsigned subtraction from wrapping when the
    // key alone fills the line.
    size_t room = key.size() + 1 < kRoutingLineMax ? kRoutingLineMax - key.size() - 1 : 0;
    table.routes.push_back({key, SplitPatterns(std::string_view(value).substr(0, room))});
  }
  return table;
}

std::shared_ptr<const OutboundRoutingTable> CurrentOutboundRoutingTable() {
  TableState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  uint64_t now = TickCountMs();
  if (st.table && st.checked && now - st.lastCheck < kCheckIntervalMs) return st.table;
  st.checked = true;
  // Set before the file is looked at, so a failed stamp also waits a full interval before the next
  // try.
  st.lastCheck = now;
  std::string path = MMSCIniGetFilename();
  // The stamp is taken before the section is read: a write that lands in between leaves a stamp
  // that differs at the next check, and the file is read again.
  osf::FileStamp stamp;
  if (!osf::StampFile(path, stamp)) {
    // An unreadable file does not drop the routes in use; an empty table is made only when there
    // is none yet, so the result is never null.
    if (!st.table) st.table = std::make_shared<const OutboundRoutingTable>();
    return st.table;
  }
  if (st.table && stamp == st.stamp) return st.table;
  ini::Forget(path);  // this read must see the file as it is now
  st.table = std::make_shared<const OutboundRoutingTable>(ParseOutboundRoutingSection(ini::GetSection(path, kSection)));
  // A write within the file system's clock tick could keep the stamp: a
  // table read under an unsettled stamp is read again at the next check.
  st.stamp = osf::IsSettled(stamp) ? stamp : osf::FileStamp{};
  std::fputs("Reloading Outbound MMS Routing Table\r\n", stderr);
  return st.table;
}

void ResetOutboundRoutingTableForTests() {
  TableState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.table.reset();
  st.stamp = {};
  // Enough to force a new check on the next call, whatever lastCheck still holds.
  st.checked = false;
}

bool IsRouteText(std::string_view route) {
  // After this prefix the rest is judged as one single name. Any other text is split at its colons
  // and every part must pass, which is the form CheckOutboundRouting builds when it joins routes.
  if (route.size() > 5 && core::EqualNoCase(route.substr(0, 5), "SMS::"))
    return core::IsAccountFolderName(route.substr(5));
  if (route.empty()) return false;
  while (true) {
    size_t colon = route.find(':');
    if (!core::IsAccountFolderName(route.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    route.remove_prefix(colon + 1);
  }
}

std::optional<std::string> FindPreferredSenderRoute(std::string_view sender, std::string_view route) {
  auto list = CurrentPreferredSenderList();
  if (!list) return std::nullopt;
  for (const std::string& entry : *list) {
    // Split at the last comma, so the address part may itself contain commas.
    size_t comma = entry.rfind(',');
    if (comma == std::string::npos) continue;
    std::string_view address = std::string_view(entry).substr(0, comma);
    std::string_view name = std::string_view(entry).substr(comma + 1);
    if (!core::EqualNoCase(address, sender)) continue;
    // An empty route accepts the sender's first entry; otherwise the search goes on until an entry
    // has both the sender and the route.
    if (!route.empty() && !core::EqualNoCase(name, route)) continue;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> CheckOutboundRouting(std::string_view sender, std::string_view recipient,
                                                std::string_view wanted, bool join, bool defaults) {
  auto table = CurrentOutboundRoutingTable();
  // The suffix is cut off before the '@' test, so an '@' after "/TYPE=" does not turn a number
  // into a mail address.
  std::string r = RoutingForm(recipient);
  std::string s = RoutingForm(sender);
  bool email = r.find('@') != std::string::npos;
  if (email) r = ExtractEMailAddress(r);
  std::string out;
  bool chosen = false, preferred = false;
  if (!email) {
    if (auto route = FindPreferredSenderRoute(s)) {
      out = *route;
      chosen = preferred = true;
    }
  }
  size_t best = 0;
  for (const OutboundMMSRoute& line : table->routes) {
    for (const std::string& pattern : line.patterns) {
      bool hasAt = pattern.find('@') != std::string::npos;
      // Mail recipients are compared only with patterns that contain '@', so a broad number
      // pattern cannot catch them.
      if (email && !hasAt) continue;
      if (email)
        core::WriteDebugLogF("CheckOutboundRouting", "Comparing %s with pattern %s", r.c_str(), pattern.c_str());
      if (!CheckPatternMatch(pattern.c_str(), r.c_str())) continue;
      // The sender's first listed route is only a starting value: a matching pattern may replace
      // it, but only with a route also listed for this sender.
      if (!email && preferred && !FindPreferredSenderRoute(s, line.route)) continue;
      // The longest pattern text wins, wildcards included: "+447*" (5) beats "+44*" (4) wherever
      // it stands in the table. On equal length the earlier line stays, unless the later one is
      // the wanted route.
      if (pattern.size() > best ||
          (!wanted.empty() && core::EqualNoCase(line.route, wanted) && pattern.size() == best)) {
        out = line.route;
        best = pattern.size();
        chosen = true;
      } else if (join && pattern.size() == best) {
        // With "+44*" under both A and B, joining gives "A:B". A longer match found later replaces
        // the whole joined text.
        out += (out.empty() ? "" : ":") + line.route;
      }
    }
  }
  // Defaults serve only number recipients that got neither a preferred route nor a pattern match.
  if (!chosen && !email && defaults) {
    if (auto route = DefaultRoute()) {
      out = *route;
      chosen = true;
    }
  }
  if (!chosen) return std::nullopt;
  // The wanted route is a condition as well as a tie-breaker: when another route wins, the caller
  // gets nothing rather than that route.
  if (!wanted.empty() && !core::EqualNoCase(out, wanted)) return std::nullopt;
  return out;
}

}  // namespace mmsc
