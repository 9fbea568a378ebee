// mmsc_logs: the MMS service centre's daily activity log, its debug log's
// options and the per-user SMS log.
//
// Contract:
//  - MMSC-yyyymmdd.LOG in the MMSC log folder: one line per event,
//    "y-mm-dd hh:mm:ss,<event>,<f1>,...,<f5>" (local time through the clock
//    seam), then ",<size>" when size is not 0, then CR LF. The line before
//    the size holds at most 1023 characters; control characters in the
//    fields become blanks, so a field can never start a line of its own.
//    The first line of a new day goes into that day's file. With the echo
//    on (OpenMMSCLog(true)) each line is also written to standard output,
//    unless that was closed or sent to /dev/null when the log was opened.
//    A log that cannot be opened drops lines (the echo still happens) and
//    is tried again with the next line.
//  - ApplyMMSCDebugLogOptions: the shared debug log (debug_log.h) writes
//    LOGS/MMSCDEBUG.LOG while Debug is on, rotating at DebugMaxSize, and
//    echoes every line to standard error whether Debug is on or off (not
//    while standard error goes to /dev/null: debug_log.h).
//  - WriteUserSMSLog is the gateway's per-user log (message_logs.h)
//    without a sender: nothing for an empty user or "localsystem".
//  - Any thread may log; lines of many threads are appended side by side
//    (one write each, the file opened for appending), never mixed.
#pragma once
#include <cstdint>
#include <string>

#include "mmsc/core/mmsc_settings.h"
#include "platform/base/sysclock.h"

namespace mmsc {

bool OpenMMSCLog(bool echo);
void CloseMMSCLog();
void AppendMMSCLogLine(const std::string& line);
void WriteMMSCLog(const char* event, const char* f1, const char* f2, const char* f3, const char* f4, const char* f5,
                  uint64_t size);
// The line WriteMMSCLog writes at the given local time (without the echo).
std::string FormatMMSCLogLine(const SystemTime& now, const char* event, const char* const fields[5], uint64_t size);

void ApplyMMSCDebugLogOptions(const MMSCSettings& settings);

void WriteUserSMSLog(const char* user, const char* eventType, const char* recipient, const char* field4,
                     const char* field5, const char* field6, int binary, int pid, int dcs, const char* udh,
                     const char* data);

}  // namespace mmsc
