// mmsc_paths: folders of the MMS service centre that the gateway uses too
// (its inbound MMS routing, its administration pages).
//
// Contract:
//  - Every folder returned ends in '/'. Settings are read from [MMSC] of
//    MMSC.INI at every call; a configured folder is used as written (a
//    '\' or '/' at its end counts as the separator), a default one is
//    created when missing.
//  - GetVASPQDirectory: VASPQDir, else <ProgramData>VASPQ/.
//  - GetVASPConfigDirectory: VASPConfigDir, else <ProgramData> (not
//    created); the outbound MMS routes are its VASPOUT/<route>/VASP.INI.
//  - GetMMSCUsersDirectory: MMSCUsersDir, else <ProgramData>MMSCUSERS/.
//  - GetMMSCUserDirectory(number): the users folder + the first six
//    characters of the number padded with 'X' to six + '/' + characters
//    seven to nine padded with 'X' to three + '/' + the number ("X" when
//    empty) + '/'; each level is created when missing. A number that could
//    leave its folder (holding '/', '\', ':' or a control character, or
//    beginning with '.') gives an empty text: the caller skips its file
//    operation.
//  - Any thread may call.
#pragma once
#include <string>

namespace core {

std::string GetVASPQDirectory();
std::string GetVASPConfigDirectory();
std::string GetMMSCUsersDirectory();
std::string GetMMSCUserDirectory(const std::string& number);

}  // namespace core
