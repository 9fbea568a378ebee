// Tobrin: the SQL back end of both programs, on SQLite, built as the shared
// object "Tobrin.DLL" in the program folder and bound at run time (see
// bind.h). These are the exported C entry points (listed in
// tobrin_entries.h) and their function pointer types (<name>_t).
//
// Contract:
//  - Text outputs are NUL-terminated and cut to the sizes below; a null
//    output pointer is skipped. Results are non-zero on success / found.
//  - SMSC message-id store: one SQLite database per connection and day,
//    <tracking>/<connection>/yyyymmdd.DB, where <tracking> is [KORVEL]
//    MessageIDTrackingDir of KORVEL.INI or <ProgramData>/SMPPData/. An id
//    is stored in today's database and looked up in every day's database
//    of the connection, newest first, so it survives a restart and lasts
//    until the data retention deletes the day. Connection names compare
//    without regard to case; ids exactly.
//  - SAR ids (<PrivateData>/SARIDS.DB): the reference given to the
//    segments of one client message, keyed by account, recipient, client
//    reference and segment count. A group that already holds the asked
//    segment number belongs to an earlier message and is not returned.
//  - Short URLs (<PrivateData>/SHORTURL.DB): code -> request path; clean-up
//    drops links older than kShortURLKeepDays.
//  - E-mail tracking (<PrivateData>/EMAILTRACK.DB): (sender, recipient) ->
//    e-mail address, subject and the time it was recorded (latest wins).
//  - sqlTestDatabaseOK(path): 1 when the file opens as a SQLite database
//    and passes the integrity check, also while another connection writes
//    it; 0 when it is damaged, not a database or cannot be opened.
//  - MMS ids (<PrivateData>/MMSIDS.DB): a local message id -> the sender
//    address and route (or account) it came from; a route peer's remote
//    id -> the local id. Ids compare exactly; the latest add wins; entries
//    older than kMMSIdKeepDays are dropped; ids of kSqlTextSize bytes or
//    more are refused. sqlMMSRemoteIDGet leaves its buffer as it was when
//    the id is not known.
//  - The MMSC user database is Dravon's store (platform/dravon: the same
//    <PrivateData>MMSCUSERS.DB with its alias index), so the programs see
//    one set of accounts whether Tobrin is bound or not. sqlMMSCAddUser
//    adds only a number that has no account; sqlMMSCAddOrModifyUser adds
//    or replaces.
//  - sqlSMSCMessageIdCloseAll closes every open store (they reopen on use).
//  - Every entry point may be called from any thread of any process.
#pragma once
#include <cstddef>
#include <ctime>

#include "platform/base/entry_points.h"
#include "platform/tobrin/tobrin_entries.h"

inline constexpr size_t kSqlIdSize = 100;          // own message ids
inline constexpr size_t kSqlTextSize = 252;        // accounts, addresses, subjects
inline constexpr size_t kSqlShortURLPathSize = 2048;
inline constexpr int kShortURLKeepDays = 90;
inline constexpr int kMMSIdKeepDays = 90;

extern "C" {
TOBRIN_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}
TOBRIN_ENTRY_POINTS(ENTRY_POINT_TYPE)
