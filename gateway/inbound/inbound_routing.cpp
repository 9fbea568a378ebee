// inbound_routing: local accounts of received and queued messages (see
// inbound_routing.h).
#include "gateway/inbound/inbound_routing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/debug_log.h"
#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "core/util/wildcard.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "LookupInboundSMSRouting";
constexpr const char* kSection = "Inbound SMS Routing";
constexpr const char* kServiceTypeKey = "service_type=";
// Must equal the length of kServiceTypeKey, because the prefix test and the cutting of patterns
// both use it.
constexpr size_t kServiceTypeKeyLength = 13;
constexpr size_t kMaxEntryChars = 8191;
constexpr uint64_t kCheckEveryMs = 15000;
constexpr uint64_t kUnsettledRecheckMs = 1000;

// The entries are an immutable snapshot: a reload swaps the pointer, and a lookup still using the
// old list keeps it alive through its own shared_ptr.
struct RoutingCache {
  std::mutex lock;  // guards the reload; lookups copy the pointer under it
  std::shared_ptr<const InboundRoutingEntries> entries;
  osf::FileStamp stamp;
  bool checked = false;
  uint64_t nextCheckMs = 0;
};

RoutingCache& Cache() {
  static RoutingCache cache;
  return cache;
}

// Null means the monotonic clock; a replacement lets the caller control when the cache is checked
// again.
std::atomic<uint64_t (*)()> g_tickSource{nullptr};

uint64_t Tick() {
  uint64_t (*source)() = g_tickSource.load();
  return source ? source() : MonotonicMs();
}

bool IsServiceTypeElement(std::string_view e) {
  return e.size() >= kServiceTypeKeyLength && EqualNoCase(e.substr(0, kServiceTypeKeyLength), kServiceTypeKey);
}

bool Matches(std::string_view pattern, const char* text) {
  return WildcardMatch(std::string(pattern).c_str(), text ? text : "");
}

// The results are views into value, so its text must outlive them. Empty pieces are dropped
// ("a,,b" gives "a" and "b"), which is what lets the callers read e[0] without a check. Spaces are
// kept as part of an element.
std::vector<std::string_view> Elements(std::string_view value) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    if (comma > at) out.push_back(value.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// True when an exclusion element of the entry matches.
bool IsExcluded(const std::vector<std::string_view>& elements, const char* recipient, const char* serviceType) {
  for (std::string_view e : elements) {
    if (e[0] != '!') continue;
    std::string_view rest = e.substr(1);
    // "!service_type=X" is tested against the service type, any other "!" element against the
    // recipient. One match rules out the entire entry, whatever else it lists.
    if (IsServiceTypeElement(rest)) {
      std::string_view pattern = rest.substr(kServiceTypeKeyLength);
      if (!pattern.empty() && Matches(pattern, serviceType)) return true;
    } else if (!rest.empty() && Matches(rest, recipient)) {
      return true;
    }
  }
  return false;
}

// The section as it stands now: a new snapshot, or the cached one when the
// file did not change (or cannot be read). A file written in the last two
// seconds may have been read half-written (an editor writing in place), or
// may change again within its time stamp's tick: it is read again after
// one second, whatever it held.
std::shared_ptr<const InboundRoutingEntries> CurrentEntries() {
  RoutingCache& c = Cache();
  std::lock_guard<std::mutex> hold(c.lock);
  uint64_t now = Tick();
  if (c.checked && now < c.nextCheckMs) return c.entries;
  uint64_t next = now + kCheckEveryMs + 1;
  const char* path = SMSIniGetFilename();
  osf::FileStamp stamp;
  // The stamp is taken before the content is read. A write between the two leaves the older stamp
  // in the cache, so the next check sees a difference and reads again.
  if (path && *path && osf::StampFile(path, stamp) && (!c.entries || !(stamp == c.stamp))) {
    c.stamp = stamp;
    ini::Forget(path);
    auto fresh = std::make_shared<InboundRoutingEntries>(ini::GetSection(path, kSection));
    if (!c.entries || *c.entries != *fresh) c.entries = std::move(fresh);
    if (!osf::IsSettled(stamp)) {
      // A cleared stamp differs from the file's real one, so the check 1000 ms from now reloads
      // even if the file's time has not moved.
      c.stamp = osf::FileStamp{};
      next = now + kUnsettledRecheckMs;
    }
  }
  // Also set when the file could not be read, so a failure waits for the next interval instead of
  // touching the disk at every lookup.
  c.checked = true;
  c.nextCheckMs = next;
  return c.entries;
}

}  // namespace

// The name becomes part of a directory path, so separators, colons and a leading dot (which covers
// "..") are refused, along with control characters.
bool IsAcceptableAccountName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  for (const char* p = name; *p; ++p) {
    // Without the cast, bytes from 0x80 up could be negative and fail the 0x20 test, which would
    // refuse UTF-8 names.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// The longest matching recipient pattern wins and a tie keeps the earlier entry. For recipient
// 4412345, "44*" (3) loses to "44123*" (6), and a later pattern of length 6 changes nothing.
std::string MatchInboundRoutingEntries(const InboundRoutingEntries& entries, const char* recipient,
                                       const char* serviceType) {
  std::string answer;
  size_t bestLength = 0;
  bool serviceTypeTaken = false;
  for (const auto& [name, fullValue] : entries) {
    if (name.empty() || name.size() + 1 >= kMaxEntryChars) continue;
    std::string_view value(fullValue);
    // The limit covers name, "=" and value together: a 3-character name leaves 8187 characters of
    // value, and the rest is ignored.
    if (name.size() + 1 + value.size() > kMaxEntryChars) value = value.substr(0, kMaxEntryChars - name.size() - 1);
    std::vector<std::string_view> elements = Elements(value);
    if (IsExcluded(elements, recipient, serviceType)) continue;

    bool hasServiceTypes = false;
    bool serviceTypeMatch = false;
    for (std::string_view e : elements) {
      if (e[0] == '!' || !IsServiceTypeElement(e)) continue;
      std::string_view pattern = e.substr(kServiceTypeKeyLength);
      if (pattern.empty()) continue;
      hasServiceTypes = true;
      if (!serviceTypeMatch && Matches(pattern, serviceType)) {
        serviceTypeMatch = true;
        // The first entry with a matching service type discards what plain recipient entries had
        // won. Later service type matches do not clear again; they compete by pattern length.
        if (!serviceTypeTaken) {
          answer.clear();
          bestLength = 0;
        }
      }
    }
    // An entry that lists service types needs one of them to match; a matching recipient alone is
    // not enough.
    if (hasServiceTypes && !serviceTypeMatch) continue;

    bool hasRecipients = false;
    for (std::string_view e : elements) {
      if (e[0] == '!' || IsServiceTypeElement(e)) continue;
      hasRecipients = true;
      if (e.size() > bestLength && Matches(e, recipient)) {
        bestLength = e.size();
        answer = name;
      }
    }
    if (serviceTypeMatch) {
      // An entry with service types and no recipients takes any recipient, but only while there is
      // no other answer. bestLength stays 0, so any later matching recipient pattern replaces it.
      if (!hasRecipients && answer.empty()) answer = name;
      serviceTypeTaken = true;
    }
  }
  return answer;
}

std::string LookupInboundSMSRouting(const char* recipient, const char* serviceType, const char* requestedAccount) {
  if (requestedAccount && *requestedAccount) {
    // Returned as given; LocalDelivery treats this name as no local account and lets the message
    // go on.
    if (EqualNoCase(requestedAccount, kSMSInDestination)) return requestedAccount;
    if (!IsAcceptableAccountName(requestedAccount)) {
      WriteDebugLogF(kTag, "Account name \"%s\" is not a valid account name; ignored", requestedAccount);
    } else if (!osf::FindFileNoCaseCached(GetUserDirectory(requestedAccount), "RECV.FLG").empty()) {
      // The account asked for counts only if its directory holds RECV.FLG in any letter case;
      // otherwise the routing section decides.
      return requestedAccount;
    }
  }
  std::shared_ptr<const InboundRoutingEntries> entries = CurrentEntries();
  // Null until the settings file has been read once.
  if (!entries) return "";
  std::string answer = MatchInboundRoutingEntries(*entries, recipient, serviceType);
  // The chosen name is checked after matching, so an unusable one ends the lookup without falling
  // back to the next best entry.
  if (!answer.empty() && !IsAcceptableAccountName(answer.c_str())) {
    WriteDebugLogF(kTag, "[%s] names \"%s\", which is not a valid account name; ignored", kSection, answer.c_str());
    return "";
  }
  return answer;
}

void SetInboundRoutingTickSource(uint64_t (*tickMs)()) { g_tickSource = tickMs; }

// Clearing checked makes the next lookup read the file whatever the tick says. Lookups in progress
// keep their own snapshot.
void ResetInboundRoutingCache() {
  RoutingCache& c = Cache();
  std::lock_guard<std::mutex> hold(c.lock);
  c.entries.reset();
  c.stamp = osf::FileStamp{};
  c.checked = false;
  c.nextCheckMs = 0;
}

}  // namespace gw
