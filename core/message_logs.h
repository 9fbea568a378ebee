// message_logs: the daily message logs SMSOUT, SMSIN and SMSWEB and the
// per-user SMS logs that operators and the administration pages read.
//
// Contract:
//  - Daily files: <log folder>SMSOUT-yyyymmdd.LOG, SMSIN-..., SMSWEB-...
//    (local date); per-user files: <user log folder>SMS-yyyymmdd.LOG.
//  - A daily line: "y-mm-dd hh:mm:ss", ",field" for each leading field,
//    then, when any extra exists, "," and the Key=Value extras joined by
//    ";" in the kind's order, then CR LF. An extra is written only when
//    its value is non-empty. With ExcludeSmsDetailsFromLog no Binary, PID,
//    DCS, UDH, Data or Text item is written.
//  - Message details of the daily logs: binary data whose DCS is GSM 7-bit
//    or UCS-2 is converted to UTF-8 text first; the text is cut to 1024
//    bytes and written as Text="..."; other binary data as Data=<hex>.
//    The per-user log writes the data unconverted and Text= without quotes.
//  - No outside value can start a new line: CR and LF in any field or
//    extra are written as the two-character escapes \r and \n.
//  - A per-user line is at most 2047 characters including its CR LF; a
//    longer one is cut before its line end, which is always written.
//  - A daily file changes at the first line of a new date (the line's own
//    time decides); a file that cannot be opened is skipped until the
//    next date. With Debug every daily line is echoed to standard output.
//  - Files stay open between lines. Per-user files are opened for
//    appending (they may be shared with mmsc), so a line is one write; each
//    account's file of the day stays open while the account writes lines
//    (CloseIdleUserSMSLogs closes those that got none since its last
//    call; ThreadFlushCounters calls it every 500 ms, and in a program
//    without that thread the first line a second after the last call
//    does), an eighth of the descriptor limit of them at most (16 at
//    least): a file opened past that is closed once its line is written.
//    On a shared volume ("//" path or a network file system, where other
//    hosts append too) a line is appended under an fcntl lock on byte 0
//    after seeking to the true end (SeekToSharedFileEnd).
//  - Each log has its own lock (owned by this module); lines are
//    built outside it. Write errors are ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace core {

// The program's switches for these logs; main sets them at start and at
// every reload (all off, every log written, until then).
struct MessageLogOptions {
  bool excludeSmsDetails = false;  // ExcludeSmsDetailsFromLog
  bool flushOutLog = false;        // FlushOutLog: SMSOUT forced to disk after each line
  bool disableOutLog = false;
  bool disableInLog = false;
  bool disableWebLog = false;
  bool disableUserLog = false;
};
void SetMessageLogOptions(const MessageLogOptions& options);
const MessageLogOptions& CurrentMessageLogOptions();

// Returns 0. Nothing when DisableOutLog is set.
int WriteSMSOutLog(const char* messageId, const char* submittedBy, const char* recipient, const char* resultText,
                   int binary, int pid, int dcs, const char* udh, const char* data, const char* submitUser,
                   const char* smscMsgId, const char* sender, const char* routeName);
// Nothing when DisableInLog is set.
void WriteSMSInLog(const char* sender, const char* connection, const char* recipient, int binary, int pid,
                   int dcs, const char* udh, const char* data, const char* receiptMsgId,
                   const char* firstReceiptMsgId);
// Nothing when DisableWebLog is set.
void WriteSMSWebLog(const char* clientAddress, const char* account, const char* messageId,
                    const char* requestKind, const char* recipient, int binary, int pid, int dcs, const char* udh,
                    const char* data, const char* sender);
// Nothing when DisableUserLog is set, the user is empty or "localsystem".
void WriteUserSMSLog(const char* user, const char* eventType, const char* recipient, const char* field4,
                     const char* field5, const char* field6, int binary, int pid, int dcs, const char* udh,
                     const char* data, const char* sender);

// Open today's file when none is open; true when a file is open.
bool OpenSMSOutLog();
bool OpenSMSInLog();
bool OpenSMSWebLog();
// Close the file and forget its date (the user log also its path).
void CloseSMSOutLog();
void CloseSMSInLog();
void CloseSMSWebLog();
// Closes every kept per-user file.
void CloseUserSMSLog();
// Closes the kept per-user files that got no line since the last call.
void CloseIdleUserSMSLogs();
// How many per-user files are kept open (tests).
size_t KeptUserSMSLogs();
// 0: an eighth of the descriptor limit again.
void SetKeptUserSMSLogsMaxForTests(size_t max);

// While one lives on a thread, that thread's SMSOUT lines are gathered and
// leave in one write when it ends or at Flush: each line whole, in the
// order written; a line of another date first sends what was gathered
// (every line goes to its own date's file). At most 64 KB wait. For a
// recorder of a run of results whose queue files are gone already, where
// a line written a moment later changes nothing a crash can leave
// behind. Batches nest; the innermost gathers.
class SMSOutLogBatch {
 public:
  SMSOutLogBatch();
  ~SMSOutLogBatch();
  SMSOutLogBatch(const SMSOutLogBatch&) = delete;
  SMSOutLogBatch& operator=(const SMSOutLogBatch&) = delete;
  void Flush();
  // For the writer: gathers one finished line of the time now.
  void Add(const std::string& line, const SystemTime& now);

 private:
  SMSOutLogBatch* outer_;
  std::string lines_;
  SystemTime time_{};  // of the last line gathered
};

// Write a finished line (with its CR LF) into today's file.
void AppendSMSInLogLine(const std::string& line);
void AppendSMSWebLogLine(const std::string& line);

// Positions the file at its true end on a shared network volume (reading
// past the reported end makes the volume show what other hosts appended);
// returns that position, -1 on error.
int64_t SeekToSharedFileEnd(osf::File& file);

}  // namespace core
