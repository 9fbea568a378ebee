// login_throttle: slows password guessing, keyed by client address and by
// account name; one throttle for the web server's logins (web pages,
// administration pages) and the SMPP server's binds, each caller with its
// own table and limits.
//
// Contract:
//  - The n-th failed login in a row (n capped at shape.maxUnits) penalises
//    its address and its name for n delay units (*shape.unitMs each, read
//    at every use). A throttle of shape.byName false keys by address alone
//    (its callers pass an empty name).
//  - AdmitLoginCheck: 0 when a password check may run now, else the
//    monotonic time (ms) to ask again: while the address or the name is
//    penalised no check runs. A check that runs while a key is penalised
//    reserves the next interval of every penalised key (the ticket notes
//    the address's), so guesses sent in parallel are checked one interval
//    apart.
//  - RecordLoginFailure counts a failure for both keys and gives the count
//    (the greater of the two) and the time until which its refusal is held.
//  - RecordLoginSuccess forgets the failures of the name, and those of the
//    address only when all of them were for that same name: another account's success from the same address
//    keeps the address's count, and gives back the interval its check
//    reserved.
//  - Bounded: each table keeps at most shape.maxKeys keys; making room
//    forgets the keys quiet for shape.forgetAfterMs, then the one quiet for
//    longest.
//  - Any thread may call; each throttle has its own lock, and a throttle
//    holding no failures is looked at without taking it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace gw {

struct LoginThrottleShape {
  unsigned maxUnits = 100;
  size_t maxKeys = 4096;
  uint64_t forgetAfterMs = 3600 * 1000;
  const unsigned* unitMs = nullptr;  // the delay unit; null: 1000 ms
  bool byName = true;                // false: the address is the only key
};

struct LoginPenalty {
  unsigned count = 0;        // failures in a row, at most maxUnits
  uint64_t nextCheckMs = 0;  // no check for this key before then
  uint64_t lastMs = 0;
  std::string failedName;    // address entries: the name of the failures
  bool mixedNames = false;   // address entries: failures for several names
};

struct LoginThrottle {
  explicit LoginThrottle(const LoginThrottleShape& s) : shape(s) {}
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  const LoginThrottleShape shape;
  std::mutex lock;
  std::unordered_map<std::string, LoginPenalty> byAddress;
  std::unordered_map<std::string, LoginPenalty> byName;
  std::atomic<size_t> entries{0};  // keys in both tables, kept under the lock
};

struct LoginTicket {
  bool addressReserved = false;
  uint64_t addressBefore = 0;
  uint64_t addressReservation = 0;
};

struct LoginFailure {
  unsigned count = 0;
  uint64_t holdUntilMs = 0;
};

// The name key of an account name (lower case).
std::string LoginThrottleName(const char* name);
uint64_t AdmitLoginCheck(LoginThrottle& t, const std::string& address, const std::string& name, LoginTicket& ticket);
LoginFailure RecordLoginFailure(LoginThrottle& t, const std::string& address, const std::string& name);
void RecordLoginSuccess(LoginThrottle& t, const std::string& address, const std::string& name,
                        const LoginTicket& ticket);
void ClearLoginThrottle(LoginThrottle& t);

}  // namespace gw
