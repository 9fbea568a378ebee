// debug_log: the gateway's trace, SMSDEBUG.LOG in the debug-log folder.
//
// Contract: WriteDebugLog(tag, text) writes, only while the debug option is
// on, "hh:mm:ss:mmm [n] tag:  text\r\n" to the file (n = thread number)
// and "tag: text\n" to standard error. The first line of a run, a new day
// and passing the size limit rotate the file to its .BAK (one backup).
// The tag is the caller's own function name. With echoAlways (mmsc) the
// standard-error line is written even while the debug option is off,
// unless standard error was closed or sent to /dev/null when the options
// were set (then DebugLogWanted() stays false while the option is off).
// The options come from the program's main (its settings), never read
// here: the log rests on nothing but the process frame and the folders.
// Any thread may log or ask whether the options are on; main sets them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

struct DebugLogOptions {
  bool debug = false;   // write the log at all
  bool debug2 = false;  // the extra lines (thread registration, helpers' detail)
  int64_t maxSize = 0;  // bytes past which the file rotates; 0 = no limit
  std::string fileName = "SMSDEBUG.LOG";  // in the debug-log folder
  bool echoAlways = false;  // "tag: text" on standard error even with debug off
};
void SetDebugLogOptions(const DebugLogOptions& options);
// The debug and debug2 options now (async-signal-safe).
bool DebugLogOn();
bool DebugLogVerbose();
// True when a debug line goes anywhere (the file or the echo).
bool DebugLogWanted();

void WriteDebugLog(const char* tag, const char* text);
// printf-style convenience over WriteDebugLog.
void WriteDebugLogF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool OpenDebugLog();
void CloseDebugLog();
void DebugLogHexDump(const char* tag, const void* buffer, size_t length);

// Closes the file and forgets its day, as at process start (for tests).
void ResetDebugLog();

}  // namespace core
