// login_throttle: slows password guessing, keyed by client address and by
// account name; one throttle for every login of both programs (the
// gateway's web and administration pages and SMPP binds; the centre's
// pages, MM1, MM7, SMTP AUTH and POP3), each caller with its own table
// and limits.
//
// Contract:
//  - Nothing waits here and no caller sleeps: a login that may not be
//    checked now is refused at once, told when to ask again.
//  - The n-th failed login in a row of an address (n capped at
//    shape.maxUnits) holds that address for n delay units (*shape.unitMs
//    each, read at every use). The n-th failure of an account name, from
//    any address, holds the name for min(n, shape.nameMaxUnits) units: a
//    bound of seconds, so guessing across addresses is slowed, never
//    locked out for minutes. A throttle of shape.byName false keys by
//    address alone (its callers pass an empty name).
//  - AdmitLoginCheck: 0 when a password check may run now, else the
//    monotonic time (ms) from which to ask again. A held address is
//    refused. A held name refuses only addresses that have failed
//    themselves, for at most shape.nameMaxUnits units. Of the addresses
//    that have not failed, the name's own (the last few that logged in to
//    it) are always checked; any other is checked too, but while the name
//    has failures only one such check runs per name hold (at most
//    shape.nameMaxUnits units), the rest refused at once with the time the
//    next may run: guessing from rotating addresses gets no free check
//    per address, and the owner's right password from a new address waits
//    for one name hold at most while no guesser takes that check first.
//    A check that runs for a failed address reserves the next interval of
//    the address and of the name (the ticket notes them), so guesses sent
//    in parallel are checked one interval apart.
//  - RecordLoginFailure counts a failure for both keys and gives the count
//    (the greater of the two) and the time until which the address is
//    held (its own hold and the name's).
//  - RecordLoginSuccess remembers the address as one of the name's own,
//    forgets the failures of the name, and those of the
//    address only when all of them were for that same name (the owner's
//    typing errors): another account's success from the same address
//    keeps the address's count, and gives back the interval its check
//    reserved.
//  - Counts live in the table, not in a connection: a dropped connection
//    neither resets nor escapes them.
//  - Bounded: each table keeps at most shape.maxKeys keys; making room
//    forgets the keys quiet for shape.forgetAfterMs, then the one quiet for
//    longest. The names' own addresses are kept for shape.maxOwnNames
//    names (only logins that passed add one: as many as a host's busy
//    accounts, so that one account's own address is not forgotten because
//    thousands of others logged in since); past that one is forgotten.
//  - Any thread may call; each throttle has its own lock. A check on a
//    throttle holding no failures does not take it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace core {

struct LoginThrottleShape {
  unsigned maxUnits = 100;     // an address's hold, in units, at most
  unsigned nameMaxUnits = 5;   // a name's hold, in units, at most
  size_t maxKeys = 4096;
  size_t maxOwnNames = 65536;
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
  uint64_t strangerNextMs = 0;  // name entries: next check of an unknown address
};

// The addresses that last logged in to a name, newest last.
inline constexpr size_t kOwnAddressesPerName = 4;

struct LoginThrottle {
  explicit LoginThrottle(const LoginThrottleShape& s) : shape(s) {}
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  const LoginThrottleShape shape;
  std::mutex lock;
  std::unordered_map<std::string, LoginPenalty> byAddress;
  std::unordered_map<std::string, LoginPenalty> byName;
  std::unordered_map<std::string, std::vector<std::string>> ownAddresses;  // by name, at most maxOwnNames names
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
// Whole seconds from now until atMs, at least 1 (a Retry-After value); 0
// when atMs has passed.
unsigned SecondsUntil(uint64_t atMs);
// The HTTP header line telling a refused client when to ask again:
// "Retry-After: <seconds>\r\n", empty for 0.
std::string RetryAfterLine(unsigned seconds);
uint64_t AdmitLoginCheck(LoginThrottle& t, const std::string& address, const std::string& name, LoginTicket& ticket);
LoginFailure RecordLoginFailure(LoginThrottle& t, const std::string& address, const std::string& name);
void RecordLoginSuccess(LoginThrottle& t, const std::string& address, const std::string& name,
                        const LoginTicket& ticket);
void ClearLoginThrottle(LoginThrottle& t);

}  // namespace core
