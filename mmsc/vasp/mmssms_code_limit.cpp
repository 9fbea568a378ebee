// mmssms_code_limit: see mmssms_code_limit.h.
#include "mmsc/vasp/mmssms_code_limit.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

// Counts wrong codes under two keys, one from the address and one from the view key, and turns too
// many within a window into a hold. Count drops expired times, adds the new one and at the limit
// swaps the list for a heldUntil time, which is what Held reads. The helpers take no lock
// themselves: the public functions lock the table before calling them.
struct WrongCodes {
  std::deque<uint64_t> times;  // the failures within the window, oldest first
  uint64_t heldUntil = 0;
  uint64_t last = 0;
};

struct CodeLimits {
  std::mutex lock;
  std::unordered_map<std::string, WrongCodes> keys;  // "A:" address, "N:" view key
};

CodeLimits& Limits() {
  static auto* limits = new CodeLimits;  // never destroyed: threads may outlive main
  return *limits;
}

// Stopping at the first recent entry works because Count appends times in clock order; a failure
// exactly one window old is already dropped.
void Expire(WrongCodes& w, uint64_t now) {
  while (!w.times.empty() && now - w.times.front() >= kMMSSMSWrongCodeWindowMs) w.times.pop_front();
}

bool Held(CodeLimits& l, const std::string& name, uint64_t now) {
  auto it = l.keys.find(name);
  return it != l.keys.end() && it->second.heldUntil > now;
}

void MakeRoom(CodeLimits& l, uint64_t now) {
  if (l.keys.size() < kMMSSMSCodeLimitKeys) return;
  for (auto it = l.keys.begin(); it != l.keys.end();) {
    Expire(it->second, now);
    if (it->second.heldUntil <= now && it->second.times.empty())
      it = l.keys.erase(it);
    else
      ++it;
  }
  while (l.keys.size() >= kMMSSMSCodeLimitKeys) {
    auto oldest = std::min_element(l.keys.begin(), l.keys.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    l.keys.erase(oldest);
  }
}

void Count(CodeLimits& l, const std::string& name, uint64_t now) {
  auto it = l.keys.find(name);
  if (it == l.keys.end()) {
    // Room is made before the insert, so the new, still empty entry cannot be swept out as idle.
    MakeRoom(l, now);
    it = l.keys.emplace(name, WrongCodes{}).first;
  }
  WrongCodes& w = it->second;
  Expire(w, now);
  w.times.push_back(now);
  w.last = now;
  // Failures at minutes 0, 3, 6, 9 and 14 start a hold until minute 29; had the fifth come at
  // minute 15, the first would have expired, leaving four.
  if (w.times.size() >= kMMSSMSWrongCodeLimit) {
    w.heldUntil = now + kMMSSMSCodeHoldMs;
    w.times.clear();
  }
}

}  // namespace

bool IsMMSSMSCodeHeld(const std::string& address, const std::string& key) {
  CodeLimits& l = Limits();
  uint64_t now = TickCountMs();
  std::lock_guard<std::mutex> g(l.lock);
  return Held(l, "A:" + address, now) || Held(l, "N:" + key, now);
}

void RecordMMSSMSWrongCode(const std::string& address, const std::string& key) {
  CodeLimits& l = Limits();
  uint64_t now = TickCountMs();
  std::lock_guard<std::mutex> g(l.lock);
  Count(l, "A:" + address, now);
  Count(l, "N:" + key, now);
}

void ClearMMSSMSCodeLimits() {
  CodeLimits& l = Limits();
  std::lock_guard<std::mutex> g(l.lock);
  l.keys.clear();
}

}  // namespace mmsc
