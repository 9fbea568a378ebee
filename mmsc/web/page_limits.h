// page_limits: how often the sign-up and password pages may send an SMS:
// sliding windows of requests per key (a client address, a phone number),
// and the sign-up codes kept per number.
//
// Contract:
//  - TakeRateSlot(table, key, windowMs, maxHits, nowMs): true (and the hit
//    recorded) when the key had fewer than maxHits hits in the window
//    before nowMs; false changes nothing. A table keeps at most
//    kRateTableKeys keys: making room drops keys whose hits are all older
//    than the window, then the least recently hit.
//  - Sign-up codes (one per number): IssueSignupCode gives the number's
//    live code (kStillValid: no new SMS) or a new one of four random
//    upper-case letters (kNewCode), valid kSignupCodeLifeMs and for
//    kSignupCodeTries wrong tries; a new code first takes a slot of the
//    client address (kSignupCodesPerAddress an hour, else kAddressLimit and
//    no code). CheckSignupCode compares without regard to case: kMatch, or
//    kWrong (a try counted), or kVoid (no live code: none, expired, or its
//    tries used up; a void code is forgotten). ForgetSignupCode ends it.
//    At most kRateTableKeys numbers are kept (expired codes go first).
//  - Any thread; each table has its own lock. Time is handed in (ms of
//    the monotonic clock), so tests need not wait.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mmsc {

inline constexpr size_t kRateTableKeys = 10000;
inline constexpr uint64_t kHourMs = 3600 * 1000;
inline constexpr uint64_t kSignupCodeLifeMs = 15 * 60 * 1000;
inline constexpr unsigned kSignupCodeTries = 5;
inline constexpr unsigned kSignupCodesPerAddress = 10;

struct RateTable {
  std::mutex lock;
  std::unordered_map<std::string, std::deque<uint64_t>> hits;
};

bool TakeRateSlot(RateTable& table, const std::string& key, uint64_t windowMs, unsigned maxHits, uint64_t nowMs);

enum class CodeIssue { kNewCode, kStillValid, kAddressLimit };
struct IssuedCode {
  CodeIssue result = CodeIssue::kNewCode;
  std::string code;
};
enum class CodeCheck { kMatch, kWrong, kVoid };

IssuedCode IssueSignupCode(const std::string& number, const std::string& address, uint64_t nowMs);
CodeCheck CheckSignupCode(const std::string& number, const std::string& typed, uint64_t nowMs);
void ForgetSignupCode(const std::string& number);
// Forgets every code and address count (tests).
void ClearSignupCodesForTests();

}  // namespace mmsc
