// admin_folders: the MMS centre's folders as the administration pages see
// them, and mmsc's shared status area.
//
// Contract:
//  - GetMMSCUsersDirectory: [MMSC] MMSCUsersDir of MMSC.INI, else
//    <ProgramData>MMSCUSERS/ (created); always ends in '/'.
//  - GetMMSCUserDirectory(number): <root><first 6, 'X'-padded>/<7th-9th,
//    'X'-padded to 3>/<number or "X">/, each level created. Empty (and
//    nothing created) for a number holding '/', '\' or ':' or beginning
//    with '.': the number is a folder name.
//  - GetVASPQDirectory: [MMSC] VASPQDir, else <ProgramData>VASPQ/
//    (created); ends in '/'.
//  - CountVASPQMessages: in the VASP queue folder and each folder directly
//    inside it, the *.MMS files that have a .INI file of the same name
//    beside them.
//  - OpenMMSCSharedStatusArea maps mmsc's area "/ORVO_MMSC_ShMem" for
//    reading (true when it exists); CloseMMSCSharedStatusArea unmaps it.
//  Settings are read at every call; any thread may call.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/shmarea.h"

namespace gw {

std::string GetMMSCUsersDirectory();
std::string GetMMSCUserDirectory(const std::string& number);
std::string GetVASPQDirectory();
uint32_t CountVASPQMessages();

bool OpenMMSCSharedStatusArea(SharedArea& area);
void CloseMMSCSharedStatusArea(SharedArea& area);

}  // namespace gw
