// status_readers: the values of the status pages, read from the files that
// the sender threads, the counter writers of both programs and mmsc's route
// threads leave in the private data folder. Only reads; every call opens,
// reads and closes its files (shared for reading and writing, so no writer
// waits), and the values are those last written to disk.
//
// Contract:
//  - Names inside file names have ':', '/' and '\' written as '-'.
//  - GetConnectionErrorText / GetMMSCRouteErrorText: the first 250 bytes of
//    <PrivateData><connection>.ERR / MMSCROUTE--<route>.ERR; empty when
//    missing (no error).
//  - Totals: today, the last 7 and the last 30 days (today included) of a
//    yearly counter file (366 little-endian uint32 day slots; a short file
//    reads 0 beyond its end). Windows that reach before January 1 take the
//    rest from the last slots of the previous year's file (slot 365 last
//    in a year divisible by 4, else 364). A level counter (a name holding
//    both "SMS" and "QSIZE": SMSQSIZE, SMSINQSIZE, SMSRCPTQSIZE) is
//    STATS/NAME.CTR, all three totals its slot 0. Missing files read 0.
//  - Counter files: STATS/NAME-<year>.CTR (global), <connection>-<year>
//    <suffix>.CTR and MMSCROUTE--<route>-<year><suffix>.CTR with the
//    suffixes "", "-RECEIVED", "-RETRY", "-FAILED" for kinds 0-3.
//  - GetSMSQueueCount: slot 0 of SMSQSIZE plus the *.REQ files directly in
//    each outbound sub-queue folder whose name begins with "MMSQ__" (the
//    notifications mmsc queues for the gateway's users).
//  - The date is the local date through the clock seam (sysclock.h).
//  Any thread may call; no lock is taken.
#pragma once
#include <cstdint>
#include <string>

namespace gw {

struct CounterTotals {
  uint32_t today = 0;
  uint32_t last7 = 0;
  uint32_t last30 = 0;
  bool Any() const { return today || last7 || last30; }
};

std::string GetConnectionErrorText(const char* connection);
std::string GetMMSCRouteErrorText(const char* route);

CounterTotals GetStatCounterTotals(const char* name);
std::string GetConnectionCounterFileName(const char* connection, int kind, unsigned year);
CounterTotals GetConnectionCounterTotals(const char* connection, int kind);
std::string GetMMSCRouteCounterFileName(const char* route, int kind, unsigned year);
CounterTotals GetMMSCRouteCounterTotals(const char* route, int kind);

uint32_t GetSMSQueueCount();

}  // namespace gw
