// gateway_main: start-up, the one-second main loop and shutdown of the
// gateway process.
//
// Contract: GatewayMain returns the process exit code: 0 after an orderly
// shutdown, -1 when another copy runs, when the shared status area cannot
// be made, or when the web listener thread cannot be started. The shared
// status area "ORVO_KORVEL_ShMem" (512 bytes): byte 0 asks for a stop,
// bytes 1-4 are set by the listeners (SetSharedStatusByte).
#pragma once
#include <cstdint>
#include <string>

namespace gw {

int GatewayMain();

// Sets one byte of the shared status area (no-op before it exists).
void SetSharedStatusByte(int index, uint8_t value);

// Compares two restart-trigger texts case-insensitively in word-sort order
// (hyphens and apostrophes weigh only when all else is equal): < 0, 0, > 0.
int CompareWordSort(const std::string& a, const std::string& b);

// Reads [IPNotify] of MMSC.INI straight from the file (at most 16384
// bytes); true when it holds an entry.
bool ReadIPNotifySection();

// Turns a comma/semicolon separated list into NUL-separated names ending
// in a second NUL, cut to the buffer (ExtraHttpArgList).
void BuildExtraHttpArgList(const char* text, char* out, size_t outSize);

}  // namespace gw
