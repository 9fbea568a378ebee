// retention: the hourly removal of old data and the repair of damaged
// message-id databases.
//
// Contract:
//  - Settings ([KORVEL], kRetentionKeys) are read at every call.
//    LogRetainDays (0, empty or no number: 90), SMPPDataRetainDays (15),
//    ErrorQRetainDays (empty or no number: 3; an explicit 0 removes every
//    failed message at the next pass), MessageIDTrackingDir.
//  - DeleteExpiredLogFiles(folder, days) removes the daily logs "SMS-",
//    "SMSIN-", "SMSOUT-" or "SMSWEB-" + yyyymmdd + anything + ".LOG" that
//    are more than days days old by their name's date against today (local
//    time through the clock seam): SMSOUT-20240101.LOG with 30 days goes on
//    1 February. Names whose date does not parse (not eight digits, month
//    outside 1-12, day outside 1-31) and dates after today are never
//    deleted.
//  - ApplyLogRetention: the log folder and every folder of the users folder.
//  - DeleteFilesOlderThan(folder, pattern, cutOff) removes, in folder and
//    its subfolders, the files matching pattern (null: all) last written
//    before cutOff (seconds since the epoch). Symbolic links are never
//    followed (a link is removed as an entry of its own, its target never
//    touched), the walk never leaves the start folder, and a file another
//    opener holds under the share lock (osfile.h) stays. With no pattern
//    (null, "", "*" or "*.*") the emptied folders are removed as well, the
//    start folder included. A file that stays is named in the debug log.
//  - ApplyDataRetention: stale SMPP session flags (<PrivateData>SMPPDATA/
//    ActiveUsers/*.FLG whose lock nobody holds: a live session keeps its
//    flag locked), message-id tracking data and MMS notification indexes
//    (*.D2? in <PrivateData>MMSINQ) older than SMPPDataRetainDays, failed
//    messages (*.ERR in the outbound queue tree) older than
//    ErrorQRetainDays, and queue locks (*.LCK), <PrivateData>TEMP and
//    *.TMP files of the private data tree older than four hours.
//  - GetMessageIDTrackingDirectory: MessageIDTrackingDir with '/', else
//    <ProgramData>SMPPData/ (the message-id store's own spelling, found
//    without regard to case), created when missing.
//  - CheckDatabaseIntegrity(startUp) tests, in the tracking folder and its
//    direct subfolders, today's yyyymmdd.DB (startUp true) or every *.DB,
//    with Tobrin's sqlTestDatabaseOK. A damaged file (also one that is no
//    SQLite database at all) is renamed to <path>yyyymmddhhmmss.damaged
//    (with its -wal and -shm files) and rebuilt from what can still be read:
//    sqlite3 (from the program folder when placed there, else from PATH)
//    dumps it to <path>.tmp and loads that into <path>, each run started
//    with an argument vector and allowed kSqliteRunMs; a run still going
//    then is killed with its process group. A dump that ends in
//    "ROLLBACK; -- due to errors" is made to end in "COMMIT;", so every row
//    that could be read is kept. The .tmp file is always removed.
//  - Retention runs on main's thread, the integrity check on main's at
//    start-up and on ThreadScanAlerts; the functions share nothing.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "core/key_table.h"

namespace core {

inline constexpr int kSqliteRunMs = 300000;

struct RetentionSettings {
  int32_t LogRetainDays;
  int32_t SMPPDataRetainDays;
  char ErrorQRetainDays[16];
  char MessageIDTrackingDir[261];
};
extern const KeySpec kRetentionKeys[4];
RetentionSettings ReadRetentionSettings();
// ErrorQRetainDays as days: 3 when empty or no number.
int ErrorQueueRetainDays(const RetentionSettings& settings);

void DeleteExpiredLogFiles(const std::string& folder, int days);
void ApplyLogRetention();
void DeleteFilesOlderThan(const std::string& folder, const char* pattern, time_t cutOff);
void ApplyDataRetention();
std::string GetMessageIDTrackingDirectory();
void CheckDatabaseIntegrity(bool startUp);

// Turns a dump's closing "ROLLBACK; -- due to errors" into "COMMIT;";
// true when the file was changed.
bool CommitPartialDump(const std::string& dumpPath);

}  // namespace core
