// data_folder: what both programs check and register before anything else
// at start-up.
//
// Contract:
//  - DataFolderProblem(banner): makes the data folder ($VANTREL_HOME) when
//    missing; an empty text when it exists and this user may write it,
//    else the reason (naming VANTREL_HOME and the systemd unit's setting),
//    for standard error.
//  - RegisterIniFile(name, setter): registers <ProgramData><name> with the
//    settings library's setter and creates the file empty when missing.
//  - Main's thread only, before workers start.
#pragma once
#include <string>

namespace core {

std::string DataFolderProblem(const char* banner);
void RegisterIniFile(const char* name, void (*setter)(const char*));

}  // namespace core
