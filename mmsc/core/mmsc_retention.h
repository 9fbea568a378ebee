// mmsc_retention: the MMS service centre's hourly removal of old data and
// its start-up maintenance threads.
//
// Contract:
//  - Settings ([MMSC] of MMSC.INI) are read at every run: DataRetainDays
//    (0, empty or no number: 30 for the store, 15 for the web-view copies),
//    LogRetainDays (90).
//  - DeleteOldMMSCData: each folder directly in the MMSC data folder whose
//    name is exactly eight digits yyyymmdd (month 00 counts as 1) is
//    removed with its contents when more than DataRetainDays calendar days
//    lie between its date and today (local time through the clock seam):
//    with 30 days a folder of 31 days ago goes, one of 30 days stays.
//    Folders dated after today, other names and symbolic links are never
//    touched.
//  - DeleteOldMMSCLogs: MMSC-yyyymmdd*.LOG in the MMSC log folder, by the
//    same rule with LogRetainDays.
//  - DeleteOldMMSSMSData: files older than DataRetainDays days (by their
//    last-write time) in the folders of the web-view root whose names hold
//    no '.', and the folders left empty.
//  - DeleteOrphanVASPQRecords: a *.INI directly in the VASP queue folder
//    without its .MMS is removed.
//  - Every removal walks without following symbolic links and leaves a
//    file another opener holds under the share lock (it is tried again at
//    the next run).
//  - MoveMMSCUsersFiles (a worker thread at start-up): <number>-*.QTA and
//    *.ERR of the old <ProgramData>MMSCUsers/ folder move into the
//    number's own user folder; a quota file whose target exists is merged
//    into it slot by slot (the larger count of each day) and then removed.
//    It stops early on shutdown.
//  - MMSCMigrateUserDBThread: brings the MMSC user store to its current
//    layout (idempotent).
//  - The hourly tasks run on main's thread; they share nothing.
#pragma once

namespace mmsc {

void DeleteOldMMSCData();
void DeleteOldMMSCLogs();
void DeleteOldMMSSMSData();
void DeleteOrphanVASPQRecords();
void MoveMMSCUsersFiles();
void MMSCMigrateUserDBThread();

// The date of an eight-digit yyyymmdd name in days since 1970 (month 00 as
// 1); -1 when the text does not begin with eight digits or the date is no
// calendar date.
long DayOfDateName(const char* digits);

}  // namespace mmsc
