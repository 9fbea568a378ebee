// vasp_route_rules: retry views, route state list, send limit (see
// vasp_route_rules.h).
#include "mmsc/core/vasp_route_rules.h"

#include <strings.h>

#include <list>
#include <memory>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "mmsc/core/vasp_route_settings.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Holds the rules routes share when sending: when to retry, whether a code is in a list, and how
// far apart sends must be. Retry questions go to the core functions with MMSCRetrySetting as their
// source of settings. Per-route state sits in one process-wide list, counted by reference under
// the list lock; LoadVASPOutTickDelay stores a route's delay there and WaitVASPSendLimit applies
// it.
std::mutex* gListLock = nullptr;
std::once_flag gListOnce;

std::mutex& ListLock() {
  InitVASPRouteStateList();
  return *gListLock;
}

// Newest first, as the routes came up.
std::list<std::unique_ptr<VASPRouteState>>& StateList() {
  // Allocated once and never destroyed, so the list stays usable while static objects are torn
  // down at exit.
  static auto* list = new std::list<std::unique_ptr<VASPRouteState>>;
  return *list;
}

bool SameRoute(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

core::RetrySettingSource Source() { return MMSCRetrySetting; }

// Leading decimal digits of text from at, in 64 bits held at the top.
uint64_t Digits(std::string_view text, size_t& at) {
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    unsigned d = static_cast<unsigned>(text[at] - '0');
    // Tests before multiplying, so an overlong number stays at the maximum instead of wrapping to
    // a small one.
    value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
  }
  return value;
}

}  // namespace

std::string MMSCRetrySetting(const char* key, const char* def) {
  char value[512];
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  // The MMSC setting goes first; an empty or absent one falls back to the SMS settings, and then
  // to def, which may be null.
  if (!value[0]) SMSIniGetProfileString("KORVEL", key, "", value, sizeof value);
  return value[0] ? value : (def ? def : "");
}

bool IsVASPRetryDue(uint32_t retryCount, const SystemTime& lastRetryTime) {
  return core::IsRetryDue(retryCount, lastRetryTime, Source());
}

bool IsVASPRetryMaxAgeExceeded(osf::File& queueFile) { return core::IsRetryMaxAgeExceeded(queueFile, Source()); }

time_t GetVASPInitRetryTime(uint32_t failures) { return core::GetInitRetryTime(failures, Source()); }

bool IsInCommaList(std::string_view list, std::string_view text) {
  if (text.empty()) return false;  // no code is no entry
  size_t at = 0;
  // An index equal to the size is allowed: after a closing comma it yields one empty entry, which
  // matches nothing, and the loop ends.
  while (at <= list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == '\t')) ++at;
    size_t comma = list.find(',', at);
    std::string_view entry = list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (entry.size() == text.size() && strncasecmp(entry.data(), text.data(), text.size()) == 0) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return false;
}

void InitVASPRouteStateList() {
  std::call_once(gListOnce, [] { gListLock = new std::mutex; });
}

// Each successful call adds one reference and needs one ReleaseVASPRouteState. The pointer stays
// valid until then, even as other routes come and go, because the list owns each state through its
// own allocation.
VASPRouteState* AcquireVASPRouteState(const std::string& route) {
  std::lock_guard<std::mutex> guard(ListLock());
  for (auto& state : StateList()) {
    if (!SameRoute(state->route, route)) continue;
    ++state->references;
    return state.get();
  }
  auto fresh = std::make_unique<VASPRouteState>();
  fresh->route = route.substr(0, 249);
  fresh->references = 1;
  StateList().push_front(std::move(fresh));
  return StateList().front().get();
}

void ReleaseVASPRouteState(const std::string& route) {
  std::lock_guard<std::mutex> guard(ListLock());
  auto& list = StateList();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!SameRoute((*it)->route, route)) continue;
    // The last release deletes the state with its locks and send history, so the caller must hold
    // none of those locks.
    if (--(*it)->references == 0) list.erase(it);
    return;
  }
}

uint32_t ParseSendLimit(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  size_t at = 0;
  uint64_t count = Digits(text, at);
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  uint64_t seconds = 0;
  if (at < text.size() && text[at] == '/') {
    ++at;
    seconds = Digits(text, at);
  }
  if (seconds == 0) seconds = 1;
  if (count == 0) return 0;
  // Gives the gap between sends: "10/60" is 60 * 1000 / 10 = 6000 ms and "5" is 200 ms. The
  // 128-bit product is needed because seconds may be as large as UINT64_MAX. More than 1000 a
  // second rounds down to 0, which means no delay.
  unsigned __int128 ms = static_cast<unsigned __int128>(seconds) * 1000 / count;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

void LoadVASPOutTickDelay(VASPRouteState& state) {
  uint32_t delay = ParseSendLimit(ReadVASPRequestKey(state.route, VASPRequestKey::SendLimit));
  // The exchange hands back the old delay, so the log gets a line only when the value changes.
  if (state.tickDelay.exchange(delay) == delay) return;
  core::WriteDebugLogF("LoadVASPOutTickDelay", "%s Tick Delay = %u", state.route.c_str(), delay);
}

uint64_t WaitVASPSendLimit(VASPRouteState* state) {
  if (!state) return 0;
  // Held through the sleep, so threads of one route wait in turn and each keeps its distance from
  // the send before it.
  std::lock_guard<std::mutex> guard(state->lock);
  uint32_t delay = state->tickDelay;
  if (delay == 0) return 0;
  if (state->sent) {
    // Bounds the wait by sleeps as well as by the clock, so a tick that stands still cannot hold
    // the route forever.
    uint64_t maxSleeps = 2ull * delay;
    for (uint64_t sleeps = 0; sleeps < maxSleeps && !core::ShutdownFlag; ++sleeps) {
      if (TickCountMs() - state->lastSendTick >= delay) break;
      TickSleepMs(1);
    }
  }
  // Taken after the wait, so the next gap is measured from this send and not from when the caller
  // arrived.
  state->lastSendTick = TickCountMs();
  state->sent = true;
  return state->lastSendTick;
}

core::SkipQ MakeVASPSkipQ() {
  core::SkipQ queue;
  queue.shape = core::kMMSCSkipQShape;
  return queue;
}

}  // namespace mmsc
