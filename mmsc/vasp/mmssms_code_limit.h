// mmssms_code_limit: stops the guessing of retrieval codes. A code has four
// digits, so without a limit ten thousand requests would open anyone's
// message: wrong codes are counted per client address and per phone
// number (its view key, the last six characters, which is what names the
// files), and a key with kMMSSMSWrongCodeLimit wrong codes within
// kMMSSMSWrongCodeWindowMs is held for kMMSSMSCodeHoldMs: its requests get
// "Invalid Code" without any look-up.
//
// Contract:
//  - IsMMSSMSCodeHeld(address, key): true while either is held.
//  - RecordMMSSMSWrongCode(address, key): counts one wrong code for both;
//    the failure that reaches the limit within the window starts the hold.
//    Failures older than the window no longer count; a right code resets
//    nothing (a guesser who owns one message must not wipe his count).
//  - Time comes from TickCountMs (the test clock seam). The table keeps at
//    most kMMSSMSCodeLimitKeys keys; making room forgets keys neither held
//    nor failed within the window, then the oldest.
//  - ClearMMSSMSCodeLimits (tests) forgets everything.
//  - Any thread may call; one lock guards the table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mmsc {

inline constexpr unsigned kMMSSMSWrongCodeLimit = 5;
inline constexpr uint64_t kMMSSMSWrongCodeWindowMs = 15 * 60 * 1000;
inline constexpr uint64_t kMMSSMSCodeHoldMs = 15 * 60 * 1000;
inline constexpr size_t kMMSSMSCodeLimitKeys = 8192;

bool IsMMSSMSCodeHeld(const std::string& address, const std::string& key);
void RecordMMSSMSWrongCode(const std::string& address, const std::string& key);
void ClearMMSSMSCodeLimits();

}  // namespace mmsc
