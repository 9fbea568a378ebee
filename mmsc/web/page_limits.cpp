// page_limits: request windows and sign-up codes (see page_limits.h).
#include "mmsc/web/page_limits.h"

#include <strings.h>

#include "core/message_id.h"
#include "core/passwords.h"

namespace mmsc {

namespace {

// Hits are appended in order of arrival, so the oldest is in front and the loop can stop at the
// first one still inside the window. With a window of 1000, a hit at 5000 is gone at 6000.
void DropOld(std::deque<uint64_t>& hits, uint64_t windowMs, uint64_t nowMs) {
  while (!hits.empty() && nowMs - hits.front() >= windowMs) hits.pop_front();
}

// The caller holds table.lock. The first pass also erases keys left without hits, so back() in the
// second pass has an element to read.
void MakeRoom(RateTable& table, uint64_t windowMs, uint64_t nowMs) {
  for (auto it = table.hits.begin(); it != table.hits.end();) {
    DropOld(it->second, windowMs, nowMs);
    it = it->second.empty() ? table.hits.erase(it) : std::next(it);
  }
  if (table.hits.size() < kRateTableKeys) return;
  auto oldest = table.hits.begin();
  for (auto it = table.hits.begin(); it != table.hits.end(); ++it) {
    // The key whose latest hit is oldest goes: with hits at 10 and 90 for one key and 50 for
    // another, the second is dropped.
    if (it->second.back() < oldest->second.back()) oldest = it;
  }
  table.hits.erase(oldest);
}

struct SignupCode {
  std::string code;
  uint64_t issuedMs = 0;
  unsigned wrongTries = 0;
};

struct CodeTable {
  std::mutex lock;
  std::unordered_map<std::string, SignupCode> byNumber;
  RateTable byAddress;
};

CodeTable& Codes() {
  static CodeTable* t = new CodeTable;
  return *t;
}

bool Live(const SignupCode& c, uint64_t nowMs) {
  // Both limits apply: a code dies of age or of wrong tries, whichever comes first.
  return nowMs - c.issuedMs < kSignupCodeLifeMs && c.wrongTries < kSignupCodeTries;
}

std::string RandomLetters() {
  std::string code;
  while (code.size() < 4) {
    uint32_t r = core::GetSecureRandomID();
    // 26 * 165191049 fits 32 bits: values past it are drawn again, so
    // every letter is equally likely.
    if (r >= 26u * 165191049u) continue;
    code += static_cast<char>('A' + r % 26);
  }
  return code;
}

// The caller holds t.lock. Dead codes go first; if the table is still full, the code issued
// longest ago is given up although it is live.
void MakeCodeRoom(CodeTable& t, uint64_t nowMs) {
  for (auto it = t.byNumber.begin(); it != t.byNumber.end();)
    it = Live(it->second, nowMs) ? std::next(it) : t.byNumber.erase(it);
  if (t.byNumber.size() < kRateTableKeys) return;
  auto oldest = t.byNumber.begin();
  for (auto it = t.byNumber.begin(); it != t.byNumber.end(); ++it) {
    if (it->second.issuedMs < oldest->second.issuedMs) oldest = it;
  }
  t.byNumber.erase(oldest);
}

}  // namespace

bool TakeRateSlot(RateTable& table, const std::string& key, uint64_t windowMs, unsigned maxHits, uint64_t nowMs) {
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.hits.find(key);
  if (it == table.hits.end()) {
    // Only a new key needs room; a known one reuses its entry even when the table is full.
    if (table.hits.size() >= kRateTableKeys) MakeRoom(table, windowMs, nowMs);
    it = table.hits.emplace(key, std::deque<uint64_t>{}).first;
  }
  DropOld(it->second, windowMs, nowMs);
  // A refused attempt is not recorded, so asking again does not lengthen the wait.
  if (it->second.size() >= maxHits) return false;
  it->second.push_back(nowMs);
  return true;
}

IssuedCode IssueSignupCode(const std::string& number, const std::string& address, uint64_t nowMs) {
  CodeTable& t = Codes();
  {
    // Held for this lookup only and released before TakeRateSlot takes the address table's lock. A
    // code that is still live is handed out again without using a slot.
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byNumber.find(number);
    if (it != t.byNumber.end() && Live(it->second, nowMs)) return {CodeIssue::kStillValid, it->second.code};
  }
  if (!TakeRateSlot(t.byAddress, address, kHourMs, kSignupCodesPerAddress, nowMs)) return {CodeIssue::kAddressLimit, ""};
  std::lock_guard<std::mutex> hold(t.lock);
  // Looked up afresh, because another thread may have issued a code for this number while the lock
  // was free; that code is returned, not replaced.
  auto it = t.byNumber.find(number);
  if (it != t.byNumber.end() && Live(it->second, nowMs)) return {CodeIssue::kStillValid, it->second.code};
  if (it == t.byNumber.end() && t.byNumber.size() >= kRateTableKeys) MakeCodeRoom(t, nowMs);
  SignupCode& c = t.byNumber[number];
  // Overwrites a dead entry too, which starts its age and its wrong tries anew.
  c = SignupCode{RandomLetters(), nowMs, 0};
  return {CodeIssue::kNewCode, c.code};
}

CodeCheck CheckSignupCode(const std::string& number, const std::string& typed, uint64_t nowMs) {
  CodeTable& t = Codes();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byNumber.find(number);
  if (it == t.byNumber.end()) return CodeCheck::kVoid;
  if (!Live(it->second, nowMs)) {
    t.byNumber.erase(it);
    return CodeCheck::kVoid;
  }
  std::string upper = typed;
  // Codes are made of capitals, so "abcd" typed matches "ABCD".
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // A match leaves the code in place, and it keeps matching while live until ForgetSignupCode
  // removes it.
  if (core::PasswordEquals(upper, it->second.code)) return CodeCheck::kMatch;
  // The try that reaches kSignupCodeTries is still answered kWrong; the next call finds the code
  // dead and answers kVoid, even for the right letters.
  ++it->second.wrongTries;
  return CodeCheck::kWrong;
}

void ForgetSignupCode(const std::string& number) {
  CodeTable& t = Codes();
  std::lock_guard<std::mutex> hold(t.lock);
  t.byNumber.erase(number);
}

void ClearSignupCodesForTests() {
  CodeTable& t = Codes();
  std::lock_guard<std::mutex> hold(t.lock);
  t.byNumber.clear();
  // The address counts have their own lock, since TakeRateSlot works on them without t.lock.
  std::lock_guard<std::mutex> hold2(t.byAddress.lock);
  t.byAddress.hits.clear();
}

}  // namespace mmsc
