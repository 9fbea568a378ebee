// paths: where the programs find their data and themselves.
//
// Contract: DataHome is $VANTREL_HOME (default /var/lib/vantrel), ending in
// '/'. ProgramDir is $VANTREL_PROGRAM_DIR when set, else the folder of the
// running executable, ending in '/'. Both are read on every call (cheap),
// so tests may change the environment between cases.
#pragma once
#include <string>

std::string DataHome();
std::string ProgramDir();
