// stat_counters: the traffic counters per day of the year, and the thread
// that writes back the per-user quota and credit files.
//
// Contract:
//  - A counter file is exactly 1464 bytes: 366 little-endian uint32 counts;
//    slot k counts day-of-year k + 1 (DayOfYear, datetime_util.h). The
//    three queue-size counters keep one value in slot 0.
//  - Global counters live in <PrivateData>STATS/: "SMSSUBMIT-<year>.CTR"
//    and so on, "SMSQSIZE.CTR", "SMSINQSIZE.CTR", "SMSRCPTQSIZE.CTR".
//    A global file shorter than 1464 bytes is reset to zeros when opened.
//  - Per-name counters live in <PrivateData><name>-<year><suffix>.CTR with
//    ':', '/' and '\' of the name written as '-' and the suffix "",
//    "-RECEIVED", "-RETRY" or "-FAILED" for the kinds 0-3.
//  - Counting only changes memory (and opens a file on first use); the
//    disk is written by FlushStatCounters (main, every loop pass and at
//    shutdown) and CloseStatCounters, always 1464 bytes at offset 0.
//    Per-name files unused for over 300 s are closed by the flush.
//  - A new year writes every dirty counter back into its old file and
//    counting goes on in the new year's file; a count is never written
//    into another year's file.
//  - A file that cannot be opened makes its counter ignore additions until
//    a later call opens it. Write errors are ignored.
//  - Any thread may count; each global counter has its own lock, the
//    per-name list one lock of its own.
//  - The global counters are the gateway's set unless the program's main
//    chose another (UseStatCounterSet, before InitStatCounters and before
//    any thread counts): mmsc's six MMS counters are written through, four
//    bytes at the day's offset at every addition, and count no queues.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace core {

enum StatCounterType : int {
  STAT_SMSSUBMIT = 0,
  STAT_SMSSENT = 1,
  STAT_SMSRECEIVED = 2,
  STAT_SMSFAILED = 3,
  STAT_SMSRETRY = 4,
  STAT_MMSIN_MODEM = 5,
  STAT_SMSQSIZE = 6,
  STAT_SMSINQSIZE = 7,
  STAT_SMSRCPTQSIZE = 8,
};
inline constexpr int kStatCounterCount = 9;
inline constexpr int kCounterSlots = 366;
inline constexpr size_t kCounterFileSize = kCounterSlots * 4;  // 1464

// Kinds of per-name counters.
enum NamedCounterKind : int { NAMED_SENT = 0, NAMED_RECEIVED = 1, NAMED_RETRY = 2, NAMED_FAILED = 3 };

// The global counters of a program: names[0..count) (count at most
// kStatCounterCount); types from firstLevel on are level counters (one
// value in slot 0, no year in the name; count for none).
struct StatCounterSet {
  const char* const* names;
  int count;
  int firstLevel;
  bool writeThrough;  // every addition goes to the file at once
  bool countQueues;   // InitStatCounters recounts the queues
};
void UseStatCounterSet(const StatCounterSet& set);

// Deletes the queue-size counter files, resets every counter to "no file"
// and recounts the queues (CountQueuedMessages). Called once by main
// before any thread counts.
void InitStatCounters();
// Adds the queued outbound files (outside MMSQ__* folders) to SMSQSIZE,
// the inbound *.IN and *.REC files to SMSINQSIZE and *.RCT to SMSRCPTQSIZE.
void CountQueuedMessages();
void AddStatCounter(int type, uint32_t n);
// Stops at 0.
void SubtractStatCounter(int type, uint32_t n);
// Today's value of a global counter (slot 0 for the queue sizes); 0 while
// it has no file.
uint32_t GetStatCounter(int type);

// "<name>-<year><suffix>.CTR" in the private data folder.
std::string GetNamedCounterFileName(const char* name, int kind, unsigned year);
void AddNamedCounter(const char* name, int kind, uint32_t n);

struct NamedCounter;
// Finds or adds the cached entry for the path and opens its file; counts
// one user. Null when the file cannot be opened.
NamedCounter* OpenNamedCounter(const std::string& path);
void ReleaseNamedCounter(NamedCounter* entry);

void FlushStatCounters();
void FlushNamedCounters();
void CloseStatCounters();
void CloseNamedCounters();

// Set by the per-user quota and credit module to its FlushUserQuotaFiles
// and FlushUserCreditFiles; ThreadFlushCounters calls them.
extern std::atomic<void (*)()> FlushUserQuotaFilesHook;
extern std::atomic<void (*)()> FlushUserCreditFilesHook;
// Thread body (thread name "ThreadFlushCounters"): the two hooks and
// CloseIdleUserSMSLogs, then 500 ms sleep, until ShutdownFlag.
void ThreadFlushCounters();

}  // namespace core
