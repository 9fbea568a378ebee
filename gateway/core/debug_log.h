// debug_log: the gateway's trace, SMSDEBUG.LOG in the debug-log folder.
//
// Contract: WriteDebugLog(tag, text) writes, only while Settings.Debug is
// on, "hh:mm:ss:mmm [n] tag:  text\r\n" to the file (n = thread number)
// and "tag: text\n" to standard error. The first line of a run, a new day
// and passing DebugMaxSize rotate the file to SMSDEBUG.BAK (one backup).
// The tag is the caller's own function name.
#pragma once
#include <cstddef>

namespace gw {

void WriteDebugLog(const char* tag, const char* text);
// printf-style convenience over WriteDebugLog.
void WriteDebugLogF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool OpenDebugLog();
void CloseDebugLog();
void DebugLogHexDump(const char* tag, const void* buffer, size_t length);

// Length of each of the two pauses of a rotation (1000 ms); tests shorten it.
extern unsigned DebugLogRotatePauseMs;
// Closes the file and forgets its day, as at process start (for tests).
void ResetDebugLog();

}  // namespace gw
