// login_throttle: failed logins per address and name (see login_throttle.h).
#include "core/login_throttle.h"

#include <algorithm>
#include <cctype>

#include "platform/base/sysclock.h"

namespace core {

namespace {

using PenaltyMap = std::unordered_map<std::string, LoginPenalty>;

// The count is widened first so that the product is computed in 64 bits. The unit is read through
// the pointer each time, so a changed setting applies from the next hold on; 3 failures at 1000 ms
// give 3000.
uint64_t UnitsMs(const LoginThrottle& t, unsigned n) {
  return static_cast<uint64_t>(n) * (t.shape.unitMs ? *t.shape.unitMs : 1000u);
}

uint64_t AddressHoldMs(const LoginThrottle& t, unsigned count) { return UnitsMs(t, count); }

uint64_t NameHoldMs(const LoginThrottle& t, unsigned count) {
  return UnitsMs(t, std::min(count, t.shape.nameMaxUnits));
}

// The entry of key, making room first: quiet entries are forgotten, then
// the one quiet for longest.
LoginPenalty& EntryFor(const LoginThrottle& t, PenaltyMap& map, const std::string& key, uint64_t now) {
  // A known key needs no room, so a repeated failure pushes nobody out of a full table.
  if (!map.count(key) && map.size() >= t.shape.maxKeys) {
    uint64_t quiet = t.shape.forgetAfterMs;
    // The subtraction is unsigned: now must not lie before a lastMs, which holds as the caller
    // takes it under the lock.
    std::erase_if(map, [now, quiet](const auto& kv) { return now - kv.second.lastMs > quiet; });
    // The test for an empty map keeps erase from getting end() when maxKeys is 0.
    if (!map.empty() && map.size() >= t.shape.maxKeys) {
      map.erase(std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second.lastMs < b.second.lastMs;
      }));
    }
  }
  LoginPenalty& p = map[key];
  p.lastMs = now;
  return p;
}

LoginPenalty* Find(PenaltyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool IsOwnAddress(const LoginThrottle& t, const std::string& name, const std::string& address) {
  auto it = t.ownAddresses.find(name);
  return it != t.ownAddresses.end() && std::find(it->second.begin(), it->second.end(), address) != it->second.end();
}

void RememberOwnAddress(LoginThrottle& t, const std::string& name, const std::string& address) {
  auto it = t.ownAddresses.find(name);
  if (it == t.ownAddresses.end()) {
    // The map has no order, so which name is dropped is unspecified.
    if (t.ownAddresses.size() >= t.shape.maxOwnNames) t.ownAddresses.erase(t.ownAddresses.begin());
    it = t.ownAddresses.try_emplace(name).first;
  }
  std::vector<std::string>& own = it->second;
  if (!own.empty() && own.back() == address) return;  // the usual login: nothing changes
  // Removed and added again at the end, so the order stays oldest to newest: with A, B, C, D
  // stored, a login from B gives A, C, D, B, and one from E then drops A.
  std::erase(own, address);
  if (own.size() >= kOwnAddressesPerName) own.erase(own.begin());
  own.push_back(address);
}

// Call with the lock held after changing either table: AdmitLoginCheck reads this number without
// the lock.
void Count(LoginThrottle& t) { t.entries.store(t.byAddress.size() + t.byName.size()); }

}  // namespace

std::string LoginThrottleName(const char* name) {
  std::string k(name ? name : "");
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return k;
}

unsigned SecondsUntil(uint64_t atMs) {
  uint64_t now = MonotonicMs();
  if (atMs <= now) return 0;
  // Rounded up, so that a client that waits this long does not come back early: 1 ms gives 1, 1500
  // ms gives 2.
  return static_cast<unsigned>((atMs - now + 999) / 1000);
}

std::string RetryAfterLine(unsigned seconds) {
  return seconds ? "Retry-After: " + std::to_string(seconds) + "\r\n" : std::string();
}

uint64_t AdmitLoginCheck(LoginThrottle& t, const std::string& address, const std::string& name, LoginTicket& ticket) {
  if (t.entries.load() == 0) return 0;
  std::lock_guard<std::mutex> g(t.lock);
  LoginPenalty* a = Find(t.byAddress, address);
  uint64_t now = MonotonicMs();
  LoginPenalty* n = t.shape.byName ? Find(t.byName, name) : nullptr;
  if (n && !n->count) n = nullptr;
  if (!a || !a->count) {
    // Other addresses' failures never hold up the name's own addresses; an
    // unknown one gets one check per name hold, so that every fresh
    // address is not a free guess.
    if (!n || IsOwnAddress(t, name, address)) return 0;
    if (n->strangerNextMs > now) return n->strangerNextMs;
    // With 3 failures and a unit of 1000 ms, this address is checked now and the next unknown one
    // 3 seconds later. The ticket stays empty, as no address interval was reserved.
    n->strangerNextMs = now + NameHoldMs(t, n->count);
    return 0;
  }
  uint64_t at = a->nextCheckMs;
  if (n) at = std::max(at, n->nextCheckMs);
  if (at > now) return at;
  ticket.addressReserved = true;
  ticket.addressBefore = a->nextCheckMs;
  // Reserved before the password is checked: of two parallel guesses with 4 failures counted, the
  // first gets 0 and the second a time 4 units away.
  a->nextCheckMs = ticket.addressReservation = now + AddressHoldMs(t, a->count);
  // The name's interval is not given back: a success forgets the name.
  if (n) n->nextCheckMs = now + NameHoldMs(t, n->count);
  return 0;
}

LoginFailure RecordLoginFailure(LoginThrottle& t, const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> g(t.lock);
  uint64_t now = MonotonicMs();
  LoginPenalty& a = EntryFor(t, t.byAddress, address, now);
  if (a.count == 0) {
    a.failedName = name;
    a.mixedNames = false;
  } else if (a.failedName != name) {
    // Stays set as long as the entry lives, so a later success of one name cannot clear failures
    // made for another.
    a.mixedNames = true;
  }
  // The reference a stays valid, because this call can erase entries of the other map only.
  LoginPenalty* n = t.shape.byName ? &EntryFor(t, t.byName, name, now) : nullptr;
  LoginFailure f;
  for (LoginPenalty* p : {&a, n}) {
    if (!p) continue;
    if (p->count < t.shape.maxUnits) ++p->count;
    // Replaces the interval that AdmitLoginCheck reserved with one for the raised count.
    p->nextCheckMs = now + (p == &a ? AddressHoldMs(t, p->count) : NameHoldMs(t, p->count));
    f.count = std::max(f.count, p->count);
    f.holdUntilMs = std::max(f.holdUntilMs, p->nextCheckMs);
  }
  Count(t);
  return f;
}

void RecordLoginSuccess(LoginThrottle& t, const std::string& address, const std::string& name,
                        const LoginTicket& ticket) {
  std::lock_guard<std::mutex> g(t.lock);
  if (t.shape.byName) {
    RememberOwnAddress(t, name, address);
    t.byName.erase(name);
  }
  LoginPenalty* a = Find(t.byAddress, address);
  if (a) {
    if (!a->mixedNames && a->failedName == name) {
      t.byAddress.erase(address);
    } else if (ticket.addressReserved && a->nextCheckMs == ticket.addressReservation) {
      a->nextCheckMs = ticket.addressBefore;
    }
  }
  Count(t);
}

void ClearLoginThrottle(LoginThrottle& t) {
  std::lock_guard<std::mutex> g(t.lock);
  t.byAddress.clear();
  t.byName.clear();
  t.ownAddresses.clear();
  // Brings the number back to 0, so AdmitLoginCheck returns without the lock again. A success
  // recorded later for an older ticket finds no address entry and restores nothing.
  Count(t);
}

}  // namespace core
