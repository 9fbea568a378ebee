// vasp_config: the VASP queue's bucket folders, the route threads' lock
// files and the service-provider account check that every room above
// reads.
//
// Contract:
//  - GetVASPQBucketDirectory: GetVASPQDirectory, plus "XXXXXXXX/" (eight
//    upper-case hex digits) when EnableBulkVASPQ of the settings snapshot
//    is on. The stamp is the shared VASP queue bucket counter
//    (core::NextQueueBucketStamp over the snapshot's MaxQDirEntries): time()
//    of the clock seam at the first message after start, one more after
//    every MaxQDirEntries messages; count and stamp change together under
//    the bucket lock. The folder is not created here. Any thread may call.
//  - GetVASPLockFileName(route, n): <ProgramData>VASPLOCK/<route>.LCK for
//    n 0, <route>#<n>.LCK for n above 0, each '#' of the route written
//    "##", so no two (route, n) share a name. VASPLOCK/ is made when
//    missing (the program folder may be read-only, so it lies in the data
//    folder). A route that is no folder name (IsAccountFolderName) gives
//    an empty text.
//  - OpenVASPRouteLock(route, n): opens and holds that file (exclusive
//    lock, deleted on close) for the thread's life; the File is not open
//    when another live holder has it or the path is empty. The lock goes
//    with the holder, so a killed process leaves no live lock behind.
//  - IsVASPRouteLockHeld(route, n): true while a live holder has the
//    lock; tested by trying the lock, never by deleting the file.
//    FreeVASPRouteSlots(route, threadCount): the indices 0 to
//    threadCount - 1 (0 counts as 1) whose lock nobody holds, in order:
//    the route threads the starter has to start.
//  - FindVASPAccount(name): Dravon's record of the account, if any.
//    VASPPasswordMatches(record, given): the given password equals the
//    record's exactly (letter case counts), in time that does not depend
//    on where they differ. Logins of service providers (MM7, SMTP, EAIF)
//    compare through it; a password is never logged.
//  - VASPAccountFolder(kind, account): "<root><kind>/<account>/" under
//    GetVASPConfigDirectory, kind "VASPIN" (provider accounts) or
//    "VASPOUT" (outbound routes); the kind folder and the account folder
//    are found without regard to case and written as given when missing.
//    Empty when account is no folder name (IsAccountFolderName), so a name
//    never leads out of the tree. Nothing is created.
//    VASPAccountConfigFile(account): VASPIN/<account>/VASP.INI (the file
//    name found without regard to case) of VASPAccountFolder, or empty as
//    it is. Its keys are read at the point of use; a missing file reads as
//    the defaults. Any thread may call both.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"

namespace mmsc {

std::string GetVASPQBucketDirectory();

std::string GetVASPLockFileName(std::string_view route, unsigned n);
osf::File OpenVASPRouteLock(std::string_view route, unsigned n);
bool IsVASPRouteLockHeld(std::string_view route, unsigned n);
std::vector<unsigned> FreeVASPRouteSlots(std::string_view route, unsigned threadCount);

std::optional<VASPUserRecord> FindVASPAccount(std::string_view name);
bool VASPPasswordMatches(const VASPUserRecord& record, std::string_view given);

std::string VASPAccountFolder(std::string_view kind, std::string_view account);
std::string VASPAccountConfigFile(std::string_view account);

// Forgets the bucket counter (tests only).
void ResetVASPQBucketForTests();

}  // namespace mmsc
