// mmsc_id_index: which local message id a peer's message id stands for
// (monthly indexes), and the display names of e-mail correspondents per
// gateway user, both in Dravon's indexed files.
//
// Contract:
//  - AddMM7MessageIDTracking(remoteId, localId): records the pair in this
//    month's index <VASP root>VASPOUT/ID<yyyy><mm> (local time of the clock
//    seam; VASPOUT made when missing, the index made when its file does
//    not exist, never made again over an existing file). A remote id that
//    was recorded before is replaced. Ids that are empty, longer than 255
//    bytes or hold a NUL are refused (false), never cut, so a cut id cannot
//    match another. False on any failure.
//  - At the first recording after start and at the first one of each new
//    month, the monthly index files (ID + six digits, ".DB" and SQLite's
//    files beside it) older than the previous month are removed.
//  - FindMM7MessageIDTracking(remoteId): the local id from this month's
//    index, else from the previous month's (January looks in December);
//    the look-up makes VASPOUT when missing and nothing else. Debug lines
//    (tag FindMM7MessageIDTracking) name the remote id and the local id
//    found.
//  - AddEMailDisplayName(user, address, name): records the name for the
//    address in <UsersDir><user>/EMNAME (the user's folder and the index
//    made when missing). FindEMailDisplayName(user, address): the name, if
//    recorded; it creates nothing. A user that is no folder name
//    (core::IsAccountFolderName) names no index: nothing is stored or found.
//    Addresses follow the id rules above; a name longer than 255 bytes is
//    cut at a character boundary (UTF-8).
//  - Each call opens and closes the index itself; any thread may call.
//    Failures are not logged: the caller goes on without the record.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mmsc {

bool AddMM7MessageIDTracking(std::string_view remoteId, std::string_view localId);
std::optional<std::string> FindMM7MessageIDTracking(std::string_view remoteId);

bool AddEMailDisplayName(std::string_view user, std::string_view address, std::string_view displayName);
std::optional<std::string> FindEMailDisplayName(std::string_view user, std::string_view address);

// Forgets the month of the last recording (tests only).
void ResetMessageIDTrackingMonthForTests();

}  // namespace mmsc
